// connectlog: a record of every local socket a program connects to,
// preloaded (LD_PRELOAD) by end-to-end tests that must know whether it ever
// spoke to an X server, even for a moment.
//
// With CONNECTLOG_FILE naming a file, each connect() to an AF_UNIX address
// appends one line to it: the socket's path, or "@" and the name of an
// abstract one (libxcb tries the abstract X socket first). Failed attempts
// count too: an attempt on a lazily started Xwayland's socket is what starts
// it. The call itself is the real one, untouched.
//
// A preload rather than strace: the sanitizer builds run these tests too,
// and LeakSanitizer cannot work in a process that is being traced.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>

namespace {

using Connect = int (*)(int, const sockaddr*, socklen_t);

void Record(const sockaddr* address, socklen_t length) {
    static const char* file = std::getenv("CONNECTLOG_FILE");
    constexpr socklen_t kPathAt = offsetof(sockaddr_un, sun_path);
    if (!file || !address || address->sa_family != AF_UNIX || length <= kPathAt) return;
    const auto* local = reinterpret_cast<const sockaddr_un*>(address);
    std::size_t size = length - kPathAt;
    if (size > sizeof local->sun_path) size = sizeof local->sun_path;
    char line[sizeof local->sun_path + 2];
    std::size_t n = 0;
    std::size_t from = 0;
    if (local->sun_path[0] == '\0') {
        // Abstract: the name is every byte the length gives, after the NUL.
        line[n++] = '@';
        from = 1;
    }
    for (std::size_t i = from; i < size && (from || local->sun_path[i] != '\0'); ++i) line[n++] = local->sun_path[i];
    line[n++] = '\n';
    int out = open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (out < 0) return;
    // One write of one short line: appended whole.
    ssize_t written = write(out, line, n);
    (void)written;
    close(out);
}

}  // namespace

extern "C" int connect(int fd, const sockaddr* address, socklen_t length) {
    static auto real = reinterpret_cast<Connect>(dlsym(RTLD_NEXT, "connect"));
    int result = real(fd, address, length);
    int saved = errno;
    Record(address, length);
    errno = saved;
    return result;
}
