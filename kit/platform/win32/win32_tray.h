// The notification-area icon, over a hidden window of its own that receives
// the icon's callback messages and the shell's "TaskbarCreated" broadcast.
#pragma once

#include "win32_platform.h"

namespace kit::win32 {

class Win32Tray final : public NativeTray {
public:
    Win32Tray(Win32Platform& platform, TrayClient& client);
    ~Win32Tray() override;
    Win32Tray(const Win32Tray&) = delete;
    Win32Tray& operator=(const Win32Tray&) = delete;

    bool Add(const Bitmap& image, const std::string& tooltip) override;
    void Remove() override;

    bool Created() const { return hwnd_ != nullptr; }
    LRESULT HandleMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

    // The callback message the shell sends with mouse events on the icon.
    static constexpr UINT kCallbackMessage = WM_USER + 1;

private:
    Win32Platform& platform_;
    TrayClient& client_;
    HWND hwnd_ = nullptr;
    HICON icon_ = nullptr;
    bool added_ = false;
    UINT taskbarCreated_ = 0;
};

}  // namespace kit::win32
