// x11boxdemo: the backend's error box on its own, for the end-to-end tests.
//
//   x11boxdemo error <caption> <text>   ErrorBox
//   x11boxdemo fatal <text>             FatalError
//
// Prints "dismissed" once the box has been dismissed and exits 0; 1 without
// a display, 2 on bad usage.
#include <cstdio>
#include <string>

#include "kit/platform/linux/linux_platform.h"

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (!((mode == "error" && argc == 4) || (mode == "fatal" && argc == 3))) {
        std::fprintf(stderr, "usage: x11boxdemo error <caption> <text> | fatal <text>\n");
        return 2;
    }
    auto platform = kit::lnx::LinuxPlatform::Open({"x11boxdemo", "X11boxdemo"});
    if (!platform) return 1;
    if (mode == "error")
        platform->ErrorBox(argv[2], argv[3]);
    else
        platform->FatalError(argv[2]);
    std::printf("dismissed\n");
    return 0;
}
