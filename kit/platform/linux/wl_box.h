// The error box and the fatal report as a Wayland window: an xdg_toplevel
// with the caption as its title, the same box as on X11 (box_rules.h), an
// OK button that the pointer presses and Enter, Escape or Space that
// dismiss it, as does the compositor's close request.
//
// Frames: the box asks for server-side decorations (xdg-decoration, which
// sway and KWin offer) and draws its own border and title bar where the
// compositor offers none or declines (GNOME's Mutter): a press in that
// title bar moves the box (xdg_toplevel.move), its close button dismisses
// it. libdecor would draw such a frame too, but through its cairo plugin,
// which brings cairo, pango and GLib into a program that otherwise loads
// none of them, for one box.
//
// Placement is the compositor's: the box's size is fixed (its minimum and
// maximum size are the same), which makes sway float it, centred, and
// Mutter places a new window centred on a clear work area.
//
// It needs only the connection's globals and a loop to run in, so it can
// be shown before any other window exists.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

struct wl_compositor;
struct wl_display;
struct wl_shm;
struct xdg_wm_base;
struct zxdg_decoration_manager_v1;

namespace kit::lnx {

class WlFonts;
class WlSeat;

struct WlBoxPlace {
    wl_display* display = nullptr;
    wl_compositor* compositor = nullptr;
    wl_shm* shm = nullptr;
    xdg_wm_base* wmBase = nullptr;
    zxdg_decoration_manager_v1* decorations = nullptr;   // null: none offered
    WlSeat* seat = nullptr;                              // null: no input at all
    int scale = 1;                                       // the outputs' largest
    std::string appId;                                   // the desktop entry's id
    std::string program;                                 // for lines on stderr
};

// What the box needs of the loop it runs in: to run it until a condition
// holds, and one timer.
struct WlBoxLoop {
    std::function<void(const std::function<bool()>& done)> runUntil;
    std::function<uint32_t(uint32_t ms, std::function<void()> elapse)> startTimer;
    std::function<void(uint32_t id)> stopTimer;
};

// Shows the box and returns once it has been dismissed, or at once (false)
// when the compositor cannot show one. A compositor that never configures
// the window within 5 s gets a line on stderr and the box is given up: the
// text is on stderr already, and the program must not hang on it.
bool RunWlErrorBox(const WlBoxPlace& place, WlFonts& fonts, const WlBoxLoop& loop, const std::string& caption,
                   const std::string& text);

}  // namespace kit::lnx
