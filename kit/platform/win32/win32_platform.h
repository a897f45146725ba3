// The Win32 backend: what the component layer needs from a desktop, built on
// user32, gdi32 (with msimg32 for alpha blending) and shell32, for a static
// MinGW-w64 build that needs no DLL beyond the system's own.
//
// Start at win32_main.cpp, which makes the platform under the program's
// identity and runs the program. All state lives in Win32Platform; its
// methods are spread over one file per concern, mirrored on the Linux side:
//
//   the loop      win32_loop.cpp: the window classes, the application's
//                 hidden window, the message loop, posted calls, timers,
//                 session end
//   the nudge     win32_pointer.cpp: MovePointer, SendInput then
//                 SetCursorPos
//   the splash    win32_window.*: the form's window and its messages,
//                 painted through win32_draw.* (the Canvas over GDI and the
//                 off-screen canvas); win32_font.cpp: fonts and text
//                 metrics; win32_screen.cpp: monitors, work areas,
//                 resolution (per-monitor v2), system colours
//   the tray      win32_tray.*: the notification-area icon
//                 (Shell_NotifyIconW)
//   menus         win32_menu.cpp: popup menus (TrackPopupMenu)
//   boxes         win32_box.cpp: the error box and the fatal report
//   rules         win32_rules.*: the pure parts (text conversion, menu
//                 captions, SendInput coordinates, pixel formats), where the
//                 Linux build's tests reach them
//   the entry     win32_main.cpp: wWinMain, the descriptions from the
//                 resources, then the program
//
// The application window is a hidden, title-less tool window. It is never
// shown, so it has no taskbar button (the form carries that itself), but as
// a top-level window it hears the session's end, owns popup menus, and
// routes timers and posted calls. Quitting removes the notification-area
// icons before it posts the quit message: removed only afterwards, an icon
// was seen to linger for seconds (under Wine).
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// Names the layer uses for its own members, which <windows.h> would turn
// into their wide-character API functions.
#undef CreateWindow
#undef DrawText
#undef FindResource

#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kit/platform/platform.h"
#include "win32_rules.h"

namespace kit::win32 {

using namespace kit::platform;

class Win32Tray;
class Win32Window;

// Resource ids and atoms as the API's pointer-typed parameters carry them
// (what MAKEINTRESOURCE and MAKEINTATOM spell with a C cast).
inline LPCWSTR IntResource(ULONG_PTR id) { return reinterpret_cast<LPCWSTR>(id); }

// Text for the wide-character API.
inline std::wstring Wide(const std::string& utf8) {
    std::u16string units = Utf8ToUtf16(utf8);
    return std::wstring(units.begin(), units.end());
}

inline int LowWord(LPARAM v) { return static_cast<int>(static_cast<DWORD_PTR>(v) & 0xFFFF); }
inline int LowWord(WPARAM v) { return static_cast<int>(v & 0xFFFF); }

// A system function that may be missing (newer than the oldest system the
// program runs on, or not in every Wine): looked up by name, null if absent.
template <class Fn>
Fn LoadFunction(const wchar_t* module, const char* name) {
    HMODULE handle = GetModuleHandleW(module);
    // From the system folder only, never from beside the program.
    if (!handle) handle = LoadLibraryExW(module, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!handle) return nullptr;
    // Through the generic function pointer type, which every function
    // pointer converts to and from.
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(handle, name)));
}

// The window procedure of a class whose every window belongs to one object
// of type T, handed over as CreateWindowExW's creation parameter: it keeps
// the object in the window's user data and passes it every message. A window
// whose object has let go of it (user data 0) gets the default handling.
template <class T>
LRESULT CALLBACK ObjectProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<T*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self) return DefWindowProcW(hwnd, msg, wParam, lParam);
    return self->HandleMessage(hwnd, msg, wParam, lParam);
}

class Win32Platform final : public Platform {
public:
    // Window classes are named after `identity`.
    Win32Platform(HINSTANCE instance, const Identity& identity);
    ~Win32Platform() override;
    Win32Platform(const Win32Platform&) = delete;
    Win32Platform& operator=(const Win32Platform&) = delete;

    // --- Platform ---
    void RunLoop(LoopClient& client) override;
    void Quit() override;
    void Post(std::function<void()> call) override;
    TimerId StartTimer(uint32_t intervalMs, std::function<void()> onElapse) override;
    void StopTimer(TimerId id) override;
    bool ReadPointer(Point& out) override;
    void MovePointer(Point to) override;
    ScreenInfo ScreenNear(const Rect& r) override;
    int SystemDpi() override;
    int ColourDepth() override;
    std::optional<Argb> SystemColour(int index) override;
    ShowMode StartupShowMode() override;
    Size MeasureText(const std::string& utf8, const FontSpec& font) override;
    std::unique_ptr<NativeWindow> CreateWindow(const WindowSpec& wanted, WindowClient& client) override;
    std::unique_ptr<NativeTray> CreateTray(TrayClient& client) override;
    int PopupMenu(const std::vector<MenuEntry>& entries, Point at, const FontSpec& font) override;
    void ErrorBox(const std::string& caption, const std::string& text) override;
    void FatalError(const std::string& text) override;

    // --- shared by the backend's files ---
    HINSTANCE Instance() const { return instance_; }
    HWND AppWindow() const { return appWindow_; }
    bool Quitting() const { return quitting_; }
    // Fonts are created once and kept until the platform goes.
    HFONT FontFor(const FontSpec& font);
    // The program's icon at the given size, from the MAINICON resource.
    HICON ProgramIcon(int size);

    // Runs a handler from a window procedure. An exception must not unwind
    // through the system's frames: it is kept and thrown again from the
    // loop, once the system has returned (and from there reaches the layer,
    // which ends the program with its report).
    template <class F>
    LRESULT Guard(F&& handler, LRESULT onError) noexcept {
        try {
            return handler();
        } catch (...) {
            if (!pending_) pending_ = std::current_exception();
            return onError;
        }
    }

    void AddWindow(Win32Window* window);
    void RemoveWindow(Win32Window* window);
    void AddTray(Win32Tray* tray);
    void RemoveTray(Win32Tray* tray);

    const wchar_t* FormClass() const { return formClass_.c_str(); }
    const wchar_t* TrayClass() const { return trayClass_.c_str(); }
    // The application window's messages.
    LRESULT HandleMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

private:
    LRESULT HandleAppMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    void RegisterClasses();
    void RunPosted();
    void OnTimer(UINT_PTR id);
    void EnableDpiAwareness();
    void RethrowPending();

    HINSTANCE instance_;
    std::wstring appClass_;
    std::wstring formClass_;
    std::wstring trayClass_;
    HWND appWindow_ = nullptr;
    LoopClient* client_ = nullptr;
    std::exception_ptr pending_;
    bool quitting_ = false;
    bool inMenu_ = false;
    bool inBox_ = false;   // an error box's own loop is running
    std::deque<std::function<void()>> posted_;
    std::map<UINT_PTR, std::function<void()>> timers_;
    UINT_PTR nextTimer_ = 1;
    std::map<std::wstring, HFONT> fonts_;
    std::vector<Win32Window*> windows_;
    std::vector<Win32Tray*> trays_;
};

}  // namespace kit::win32
