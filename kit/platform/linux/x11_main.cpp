// The program's entry point on X11: open the display, hand the platform to
// the layer, run the program's block. Command-line arguments are not used.
#include <unistd.h>

#include <climits>
#include <string>

#include "kit/core/program.h"
#include "x11_platform.h"

int main(int /*argc*/, char** argv) {
    auto platform = kit::x11::X11Platform::Open(nullptr);
    if (!platform) return 1;

    std::string exePath;
    char buffer[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n > 0)
        exePath.assign(buffer, static_cast<std::size_t>(n));
    else if (argv && argv[0])
        exePath = argv[0];
    return kit::RunProgram(*platform, exePath, &ProgramBlock);
}
