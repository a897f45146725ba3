// Message boxes. The error box is owned by the program's visible window, if
// there is one, so that it stands over it; the layer has disabled the
// program's windows meanwhile. The fatal report is the program's last word:
// it also goes to the debugger, and it is shown only where a user can see
// it, since a box on an invisible window station would wait for ever.
#include "win32_platform.h"
#include "win32_window.h"

namespace kit::win32 {

namespace {

bool InteractiveDesktop() {
    HWINSTA station = GetProcessWindowStation();
    if (!station) return false;
    USEROBJECTFLAGS flags{};
    DWORD needed = 0;
    if (!GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, &needed)) return true;
    return (flags.dwFlags & WSF_VISIBLE) != 0;
}

}  // namespace

void Win32Platform::ErrorBox(const std::string& caption, const std::string& text) {
    HWND owner = nullptr;
    for (Win32Window* window : windows_)
        if (IsWindowVisible(window->Handle())) {
            owner = window->Handle();
            break;
        }
    std::wstring wideCaption = Wide(caption), wideText = Wide(text);
    inBox_ = true;
    MessageBoxW(owner, wideText.c_str(), wideCaption.c_str(), MB_ICONERROR | MB_OK);
    inBox_ = false;
}

void Win32Platform::FatalError(const std::string& text) {
    std::wstring wideText = Wide(text);
    OutputDebugStringW((wideText + L"\n").c_str());
    if (InteractiveDesktop())
        MessageBoxW(nullptr, wideText.c_str(), L"Application Error",
                    MB_ICONERROR | MB_OK | MB_TASKMODAL);
}

}  // namespace kit::win32
