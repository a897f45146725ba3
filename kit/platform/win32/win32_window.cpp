// Top-level windows. A borderless form is a WS_POPUP window; stay-on-top
// makes it WS_EX_TOPMOST. The taskbar button comes from WS_EX_APPWINDOW on an
// unowned window; a form that should not have one is owned by the hidden
// application window instead, since owned windows never get a button. The
// layer paints the whole client area itself, so painting goes through an
// off-screen bitmap and the background is never erased separately: no
// flicker. A close request (WM_CLOSE, from the user, the task list or
// another program) is handed to the layer rather than destroying the window.
#include "win32_window.h"

#include <stdexcept>

#include "win32_draw.h"

namespace kit::win32 {

Win32Window::Win32Window(Win32Platform& platform, const WindowSpec& wanted, WindowClient& client)
    : platform_(platform), client_(client), background_(wanted.background) {
    style_ = (wanted.borderless ? WS_POPUP : WS_OVERLAPPEDWINDOW) | WS_CLIPCHILDREN;
    exStyle_ = (wanted.stayOnTop ? WS_EX_TOPMOST : 0) | (wanted.taskbarButton ? WS_EX_APPWINDOW : 0);
    HWND owner = wanted.taskbarButton ? nullptr : platform_.AppWindow();
    RECT outer = OuterRect(wanted.bounds);
    std::wstring title = Wide(wanted.title);
    hwnd_ = CreateWindowExW(exStyle_, platform_.FormClass(), title.c_str(), style_, outer.left,
                            outer.top, outer.right - outer.left, outer.bottom - outer.top, owner,
                            nullptr, platform_.Instance(), this);
    if (!hwnd_)
        throw std::runtime_error("Error creating window (system error " +
                                 std::to_string(GetLastError()) + ")");
    platform_.AddWindow(this);
}

Win32Window::~Win32Window() {
    platform_.RemoveWindow(this);
    if (hwnd_) {
        SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
        DestroyWindow(hwnd_);
    }
}

RECT Win32Window::OuterRect(const Rect& client) const {
    RECT r{client.left, client.top, client.right, client.bottom};
    if (!(style_ & WS_POPUP)) AdjustWindowRectEx(&r, style_, FALSE, exStyle_);
    return r;
}

void Win32Window::SetBounds(const Rect& screenClientRect) {
    RECT r = OuterRect(screenClientRect);
    SetWindowPos(hwnd_, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

void Win32Window::Show(ShowMode mode) {
    int command = mode == ShowMode::Maximized             ? SW_SHOWMAXIMIZED
                  : mode == ShowMode::MinimizedNoActivate ? SW_SHOWMINNOACTIVE
                                                          : SW_SHOWNORMAL;
    ShowWindow(hwnd_, command);
    UpdateWindow(hwnd_);
}

void Win32Window::Hide() { ShowWindow(hwnd_, SW_HIDE); }

void Win32Window::Invalidate() { InvalidateRect(hwnd_, nullptr, FALSE); }

void Win32Window::SetEnabled(bool enabled) { EnableWindow(hwnd_, enabled ? TRUE : FALSE); }

// `hwnd` rather than hwnd_: the messages of creation come before
// CreateWindowExW has returned the handle.
LRESULT Win32Window::HandleMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_PAINT:
            return platform_.Guard([&] { return Paint(hwnd), LRESULT{0}; }, 0);
        case WM_ERASEBKGND:
            return 1;
        case WM_CLOSE:
            return platform_.Guard([&] { return client_.OnCloseRequest(), LRESULT{0}; }, 0);
        case WM_DPICHANGED: {
            int dpi = LowWord(wParam);
            if (dpi < 24 || dpi > 9600) return 0;
            // The suggested rectangle is a pointer: trusted only from the
            // system, never from another thread, where it could point
            // anywhere.
            std::optional<Rect> proposed;
            const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
            if (suggested && !(InSendMessageEx(nullptr) & ISMEX_SEND)) {
                // The system suggests the outer rectangle; the layer places
                // the client area, which for a framed window sits inside
                // the frame.
                RECT outer{};
                GetWindowRect(hwnd, &outer);
                POINT origin{0, 0};
                ClientToScreen(hwnd, &origin);
                int left = suggested->left + (origin.x - outer.left);
                int top = suggested->top + (origin.y - outer.top);
                proposed = Rect{left, top, left + (suggested->right - suggested->left),
                                top + (suggested->bottom - suggested->top)};
            }
            return platform_.Guard(
                [&] { return client_.OnDpiChanged(dpi, proposed), LRESULT{0}; }, 0);
        }
        default:
            return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
}

void Win32Window::Paint(HWND hwnd) {
    PAINTSTRUCT ps;
    HDC screen = BeginPaint(hwnd, &ps);
    struct End {
        HWND hwnd;
        PAINTSTRUCT* ps;
        ~End() { EndPaint(hwnd, ps); }
    } end{hwnd, &ps};
    if (!screen) return;
    RECT client;
    GetClientRect(hwnd, &client);
    if (client.right <= 0 || client.bottom <= 0) return;

    OffscreenCanvas canvas(platform_, screen, client.right, client.bottom, background_);
    if (!canvas.Ready()) {
        // No memory for the buffer: paint straight onto the window.
        GdiCanvas direct(platform_, screen);
        client_.OnPaint(direct);
        return;
    }
    client_.OnPaint(canvas);
    canvas.CopyTo(screen);
}

std::unique_ptr<NativeWindow> Win32Platform::CreateWindow(const WindowSpec& wanted, WindowClient& client) {
    return std::make_unique<Win32Window>(*this, wanted, client);
}

}  // namespace kit::win32
