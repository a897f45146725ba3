// The seam between the component layer and the system beneath it.
//
// The component classes (kit/core) know nothing of X11 or Win32: everything
// they need from a desktop goes through the one abstract class below, which a
// backend implements once (linux/, win32/, fake/). A backend knows nothing of
// components either: it deals in windows, timers, the pointer, screens, a tray
// icon, popup menus and message boxes, and it reports what happens through
// the small client interfaces at the end of this file.
//
// Rules every backend keeps:
//   - Single thread. Every callback runs on the thread that called RunLoop(),
//     from the loop, one at a time, and runs to its end before the next.
//   - Callbacks may throw; the core catches around every call it hands in, so
//     a backend only has to be exception-neutral (RAII, no half-done state).
//   - Results that the program ignores (pointer moves, tray removal) come back
//     as void; results the core decides on (timer start, pointer read, tray
//     add) come back as values.
//   - Nothing here reads or writes files.
//
// Start reading at class Platform.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kit::platform {

struct Point {
    int32_t x = 0;
    int32_t y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
    int width = 0;
    int height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

// Half-open: [left, right) x [top, bottom).
struct Rect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    friend bool operator==(const Rect&, const Rect&) = default;
};

// 0xAARRGGBB, straight (not premultiplied) alpha.
using Argb = uint32_t;

// The pixel with each colour scaled by its alpha, rounded: what compositing
// (XRender, AlphaBlend) takes.
constexpr Argb Premultiplied(Argb p) {
    uint32_t a = p >> 24;
    auto scale = [a](uint32_t c) { return (c * a + 127) / 255; };
    return a << 24 | scale((p >> 16) & 0xFF) << 16 | scale((p >> 8) & 0xFF) << 8 | scale(p & 0xFF);
}

// A length laid out at 96 dpi, at `dpi`, rounded to the nearest pixel: the
// one way lengths follow the resolution on every side of the seam.
constexpr int ScaleForDpi(int value, int dpi) { return (value * dpi + 48) / 96; }

// A decoded picture: rows top-down, width * height pixels.
struct Bitmap {
    int width = 0;
    int height = 0;
    std::vector<Argb> pixels;
    bool Empty() const { return width <= 0 || height <= 0; }
};

struct FontSpec {
    std::string family;      // "Tahoma"
    int pixelHeight = 11;    // character height in pixels (no leading)
    bool bold = false;
    bool italic = false;
    friend bool operator==(const FontSpec&, const FontSpec&) = default;
};

// What the screen looks like around a rectangle of the desktop.
struct ScreenInfo {
    Rect monitor;          // bounds of the monitor nearest the rectangle
    Rect workArea;         // that monitor less panels and taskbars
    int dpi = 96;          // its effective resolution
};

// Drawing surface handed to WindowClient::OnPaint. Coordinates are relative
// to the window's client area; drawing outside it is clipped.
class Canvas {
public:
    virtual ~Canvas() = default;
    virtual void FillRect(const Rect& r, Argb colour) = 0;
    // Draws one line of text with its top-left corner at `at`, clipped to `clip`.
    virtual void DrawText(Point at, const std::string& utf8, const FontSpec& font, Argb colour,
                          const Rect& clip) = 0;
    // Draws the bitmap at its own size, blending its alpha over what is there.
    virtual void DrawBitmap(Point at, const Bitmap& bitmap) = 0;
};

// Who the program is, as far as the desktop is told: the backend names its
// windows, window classes and messages after it. The program gives it and
// the backend's entry point hands it to the platform it makes, so that a
// backend names no program of its own and serves any program unchanged.
struct Identity {
    std::string name;       // lower case: messages, X resource name, fallback file name
    std::string className;  // capitalised: X resource class, prefix of Windows class names
    // Why the program keeps the desktop from counting as idle, in the user's
    // language: where a desktop takes an idle inhibition instead of the
    // nudge's moves (GNOME, KDE), the reason it shows for it.
    std::string keepAwakeReason = {};
    // The name of its desktop entry, without ".desktop" (a reverse-DNS id):
    // what a desktop looks the program up by, e.g. to name and show it in
    // its list of idle inhibitors. Empty when it has none.
    std::string desktopId = {};
};

// ---------------------------------------------------------------------------
// Top-level windows (the form).

enum class ShowMode { Normal, Maximized, MinimizedNoActivate };

struct WindowSpec {
    std::string title;            // taskbar caption
    Rect bounds;                  // screen coordinates of the client area
    bool borderless = true;
    bool stayOnTop = false;
    bool taskbarButton = true;    // the window carries the program's taskbar button
    Argb background = 0xFFF0F0F0;
    std::vector<Bitmap> icons;    // window / taskbar icon, any sizes
};

class WindowClient {
public:
    virtual ~WindowClient() = default;
    virtual void OnPaint(Canvas& canvas) = 0;
    // The user or another client asked the window to close.
    virtual void OnCloseRequest() = 0;
    // The window's resolution changed; `proposed` is where the system would
    // like the window to be, when it has an opinion.
    virtual void OnDpiChanged(int newDpi, std::optional<Rect> proposed) = 0;
};

class NativeWindow {
public:
    virtual ~NativeWindow() = default;
    virtual void SetBounds(const Rect& screenClientRect) = 0;
    virtual void Show(ShowMode mode) = 0;
    virtual void Hide() = 0;
    virtual void Invalidate() = 0;
    // Windows that are disabled take no input (used while a modal box is up).
    virtual void SetEnabled(bool enabled) = 0;
};

// ---------------------------------------------------------------------------
// Popup menus (the tray icon's, wherever they are drawn).

struct MenuEntry {
    std::string caption;   // plain text, UTF-8
    int keyIndex = -1;     // byte index into caption of the key letter, or -1
    bool isDefault = false; // drawn bold
    bool enabled = true;    // disabled entries are greyed and cannot be chosen
};

// ---------------------------------------------------------------------------
// The notification-area icon.

class TrayClient {
public:
    virtual ~TrayClient() = default;
    // The right button was released over the icon; `at` is the pointer then.
    virtual void OnRightButtonUp(Point at) = 0;
    // A (new) notification area has announced itself: the icon, if it should
    // be shown, must be added again.
    virtual void OnTrayCreated() = 0;

    // For hosts that draw the icon and its menu themselves (a
    // StatusNotifierItem host over D-Bus), asked whenever they want them:
    // every image of the icon set, and the menu's entries as the menu would
    // show them if it opened now.
    virtual std::vector<Bitmap> IconImages() = 0;
    virtual std::vector<MenuEntry> MenuEntries() = 0;
    // Such a host's menu chose entries[index], an index into what
    // MenuEntries() gave last. The entry's command runs from the loop, as
    // after a popup menu; an index out of range or a disabled entry does
    // nothing.
    virtual void OnMenuChoice(int index) = 0;
};

class NativeTray {
public:
    virtual ~NativeTray() = default;
    // Adds or replaces the icon. Returns false when no notification area is
    // there to take it. An empty tooltip means no tooltip.
    virtual bool Add(const Bitmap& image, const std::string& tooltip) = 0;
    virtual void Remove() = 0;
};

// ---------------------------------------------------------------------------

// Receives the loop-level events that belong to the application as a whole.
class LoopClient {
public:
    virtual ~LoopClient() = default;
    // The user's session is ending (log-off, shut-down, a terminating signal,
    // the display going away). The application ends at once.
    virtual void OnSessionEnd() = 0;
    // The session ends and the system may end the process as soon as this
    // returns (Windows' WM_ENDSESSION): the application makes its terminate
    // request and runs its whole orderly shutdown before it returns.
    virtual void OnSessionEndNow() = 0;
};

using TimerId = uint32_t;   // 0 is never a valid id

class Platform {
public:
    virtual ~Platform() = default;

    // --- the loop ---------------------------------------------------------
    // Takes and dispatches events until Quit() has been called; Quit() called
    // before RunLoop() makes it return at once. Sleeps until the next event or
    // timer deadline: an idle program does not wake.
    virtual void RunLoop(LoopClient& client) = 0;
    virtual void Quit() = 0;
    // Runs `call` from the loop, after the current handler has returned.
    virtual void Post(std::function<void()> call) = 0;

    // --- timers ------------------------------------------------------------
    // A repeating timer. Returns 0 when the system has no timer left. The
    // first elapse is `intervalMs` after the call; elapses that fall due while
    // the loop is busy are delivered as one.
    virtual TimerId StartTimer(uint32_t intervalMs, std::function<void()> onElapse) = 0;
    virtual void StopTimer(TimerId id) = 0;

    // --- pointer -----------------------------------------------------------
    // False when the system refuses to tell.
    virtual bool ReadPointer(Point& out) = 0;
    // Absolute move in desktop coordinates, made as user input so that idle
    // watchers see it. The system clamps it to the desktop.
    virtual void MovePointer(Point to) = 0;

    // --- screens -----------------------------------------------------------
    virtual ScreenInfo ScreenNear(const Rect& r) = 0;
    // The system-wide resolution and the bits per pixel of the screen.
    virtual int SystemDpi() = 0;
    virtual int ColourDepth() = 0;
    // A system colour by its Windows colour index (5 window, 8 window text,
    // 15 button face); nullopt lets the layer use the usual defaults.
    virtual std::optional<Argb> SystemColour(int /*index*/) { return std::nullopt; }
    // How whoever launched the program asked for its first window.
    virtual ShowMode StartupShowMode() { return ShowMode::Normal; }
    // Text metrics for laying out labels: width and line height in pixels.
    virtual Size MeasureText(const std::string& utf8, const FontSpec& font) = 0;

    // --- windows, tray, menus, boxes ----------------------------------------
    virtual std::unique_ptr<NativeWindow> CreateWindow(const WindowSpec& spec,
                                                       WindowClient& client) = 0;
    virtual std::unique_ptr<NativeTray> CreateTray(TrayClient& client) = 0;
    // Shows a popup menu with its top-left corner at `at` and returns when it
    // closes: the index of the chosen entry, or -1 when it was dismissed.
    // Timers keep running while it is open.
    virtual int PopupMenu(const std::vector<MenuEntry>& entries, Point at,
                          const FontSpec& font) = 0;
    // A modal error box: caption, text, error icon and an OK button. Returns
    // when the user has dismissed it.
    virtual void ErrorBox(const std::string& caption, const std::string& text) = 0;
    // The last words of a program that could not start ("Application Error").
    virtual void FatalError(const std::string& text) = 0;
};

}  // namespace kit::platform
