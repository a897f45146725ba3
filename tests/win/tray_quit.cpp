// tray_quit.exe: the Win32 backend's tray icon across a terminate request.
// The layer takes the icon away last, when it destroys the tray icon after
// the form and its members; the terminate request itself (Quit) must leave
// the icon where it is. This adds an icon through the backend, makes the
// request, asks the shell whether the icon is still there, destroys the tray
// icon and asks again. The shell is asked directly (NIM_MODIFY fails for an
// icon the notification area does not hold), so no answer depends on timing.
// Exit code 0 when the icon was there after the request and gone after the
// tray icon was destroyed.
#include "kit/platform/win32/win32_platform.h"

#include <shellapi.h>

#include <cstdio>
#include <memory>

namespace {

using namespace kit::platform;

struct Client final : TrayClient {
    void OnRightButtonUp(Point) override {}
    void OnTrayCreated() override {}
    std::vector<Bitmap> IconImages() override { return {}; }
    std::vector<MenuEntry> MenuEntries() override { return {}; }
    void OnMenuChoice(int) override {}
};

// Whether the notification area holds the icon of the tray icon's window
// (the backend gives its one icon the id 1).
bool Shown(HWND hwnd) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = hwnd;
    data.uID = 1;
    return Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

}  // namespace

int main() {
    kit::win32::Win32Platform platform(GetModuleHandleW(nullptr), {"trayquit", "TrayQuit"});
    Client client;
    std::unique_ptr<NativeTray> tray = platform.CreateTray(client);
    Bitmap image{16, 16, std::vector<Argb>(16 * 16, 0xFF385D8Au)};
    if (!tray->Add(image, "tray quit")) {
        std::printf("no notification area took the icon\n");
        return 1;
    }
    HWND hwnd = FindWindowW(L"TrayQuitTray", nullptr);
    bool added = hwnd && Shown(hwnd);
    platform.Quit();
    bool afterQuit = hwnd && Shown(hwnd);
    tray.reset();
    bool afterDestroy = hwnd && Shown(hwnd);
    std::printf("icon %s when added, %s after the terminate request, %s once the tray icon was destroyed\n",
                added ? "shown" : "MISSING", afterQuit ? "still shown" : "GONE",
                afterDestroy ? "STILL SHOWN" : "gone");
    std::fflush(stdout);
    return added && afterQuit && !afterDestroy ? 0 : 1;
}
