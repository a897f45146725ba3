// The program's entry point on Linux: open the platform under the program's
// identity, hand it to the layer, run the program's block. Command-line
// arguments are not used. What the platform does, and in which file, is in
// the header map at the top of linux_platform.h.
//
// Before anything opens a file, closed standard streams are opened on
// /dev/null: otherwise the X connection or the signal pipe would take fd 0,
// 1 or 2, and a library's warning written to "stderr" would land in the X
// stream. SIGPIPE is ignored, so that a write to a lost X connection takes
// Xlib's orderly path instead of ending the process.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

#include "kit/core/program.h"
#include "linux_platform.h"

namespace {

void OpenClosedStandardStreams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // open() returns the lowest free descriptor, which is this one.
        int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) close(opened);
    }
}

}  // namespace

// In a sanitizer build (the debug preset), LeakSanitizer reports what
// fontconfig keeps for the life of the process (its configuration, a few
// hundred bytes, never freed by design). That one library's leaks are
// suppressed so that a sanitizer run fails on the program's own leaks only.
#if defined(__SANITIZE_ADDRESS__)
#define SVEGLO_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SVEGLO_LSAN 1
#endif
#endif
#ifdef SVEGLO_LSAN
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif

int main(int /*argc*/, char** argv) {
    OpenClosedStandardStreams();
    signal(SIGPIPE, SIG_IGN);
    // A signal before any display server answered ends the program as a
    // log-off does, with 0.
    bool ended = false;
    auto platform = kit::lnx::LinuxPlatform::Open(ProgramIdentity(), &ended);
    if (!platform) return ended ? 0 : 1;

    std::string exePath;
    char buffer[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n > 0)
        exePath.assign(buffer, static_cast<std::size_t>(n));
    else if (argv && argv[0])
        exePath = argv[0];
    return kit::RunProgram(*platform, exePath, &ProgramBlock);
}
