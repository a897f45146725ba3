// A top-level window of the layer (the form), over a window of the
// platform's form class.
#pragma once

#include "win32_platform.h"

namespace kit::win32 {

class Win32Window final : public NativeWindow {
public:
    // Throws std::runtime_error when the system refuses the window.
    Win32Window(Win32Platform& platform, const WindowSpec& wanted, WindowClient& client);
    ~Win32Window() override;
    Win32Window(const Win32Window&) = delete;
    Win32Window& operator=(const Win32Window&) = delete;

    void SetBounds(const Rect& screenClientRect) override;
    void Show(ShowMode mode) override;
    void Hide() override;
    void Invalidate() override;
    void SetEnabled(bool enabled) override;

    HWND Handle() const { return hwnd_; }
    void RequestClose() { client_.OnCloseRequest(); }
    LRESULT HandleMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

private:
    void Paint(HWND hwnd);
    RECT OuterRect(const Rect& client) const;

    Win32Platform& platform_;
    WindowClient& client_;
    Argb background_;
    DWORD style_ = 0;
    DWORD exStyle_ = 0;
    HWND hwnd_ = nullptr;
};

}  // namespace kit::win32
