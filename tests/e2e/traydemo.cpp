// traydemo: the backend's tray on its own, driven from standard input, for
// the end-to-end tests of what the program itself never does (it never
// changes its icon): whatever way the tray takes, an icon that the layer
// adds again with another picture must reach it.
//
//   traydemo        adds a 32 px icon of #C6D8F1 (its set: 16 and 32 px of
//                   that colour), with a two-entry menu ("Demo v1"
//                   disabled and default, "Esci")
//   stdin lines     "icon RRGGBB": Add() again with a 32 px square of that
//                   colour (not in the set); "quit" (or the end of input):
//                   removes the icon and exits 0
//   stdout lines    "choice <index>" for a menu choice, "popup <x> <y>" for
//                   a right click (a ContextMenu)
//
// Exits 1 without a display.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "kit/platform/linux/linux_platform.h"

using namespace kit::platform;

namespace {

Bitmap Square(int side, Argb colour) {
    return Bitmap{side, side, std::vector<Argb>(static_cast<std::size_t>(side * side), colour)};
}

constexpr Argb kBody = 0xFFC6D8F1u;

class Demo final : public TrayClient, public LoopClient, public kit::lnx::LoopSource {
public:
    explicit Demo(kit::lnx::LinuxPlatform& x) : x_(x) {}

    void Start() {
        tray_ = x_.CreateTray(*this);
        tray_->Add(Square(32, kBody), "traydemo");
        fcntl(0, F_SETFL, fcntl(0, F_GETFL) | O_NONBLOCK);
        x_.AddSource(this);
    }
    void Stop() {
        x_.RemoveSource(this);
        if (tray_) tray_->Remove();
        tray_.reset();
    }

    // --- TrayClient
    void OnRightButtonUp(Point at) override { Say("popup " + std::to_string(at.x) + " " + std::to_string(at.y)); }
    void OnTrayCreated() override { tray_->Add(last_, "traydemo"); }
    std::vector<Bitmap> IconImages() override { return {Square(16, kBody), Square(32, kBody)}; }
    std::vector<MenuEntry> MenuEntries() override { return {{"Demo v1", 0, true, false}, {"Esci", 0, false, true}}; }
    void OnMenuChoice(int index) override { Say("choice " + std::to_string(index)); }

    // --- LoopClient
    void OnSessionEnd() override { x_.Quit(); }
    void OnSessionEndNow() override { x_.Quit(); }

    // --- LoopSource: standard input
    Wait Prepare() override { return Wait{0, POLLIN, std::nullopt}; }
    void Dispatch(short revents) override {
        if (!revents) return;
        char chunk[256];
        ssize_t n = read(0, chunk, sizeof chunk);
        if (n <= 0) {
            if (n == 0) Quit();
            return;
        }
        input_.append(chunk, static_cast<std::size_t>(n));
        std::size_t end;
        while ((end = input_.find('\n')) != std::string::npos) {
            std::string line = input_.substr(0, end);
            input_.erase(0, end + 1);
            Command(line);
        }
    }

private:
    void Command(const std::string& line) {
        if (line.rfind("icon ", 0) == 0 && line.size() == 11) {
            last_ = Square(32, 0xFF000000u | static_cast<Argb>(std::strtoul(line.c_str() + 5, nullptr, 16)));
            tray_->Add(last_, "traydemo");
        } else if (line == "quit") {
            Quit();
        }
    }
    void Quit() {
        x_.RemoveSource(this);
        x_.Quit();
    }
    static void Say(const std::string& line) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    }

    kit::lnx::LinuxPlatform& x_;
    std::unique_ptr<NativeTray> tray_;
    Bitmap last_ = Square(32, kBody);
    std::string input_;
};

}  // namespace

int main() {
    auto platform = kit::lnx::LinuxPlatform::Open({"traydemo", "Traydemo"});
    if (!platform) return 1;
    Demo demo(*platform);
    demo.Start();
    platform->RunLoop(demo);
    demo.Stop();
    return 0;
}
