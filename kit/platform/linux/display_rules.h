// The display server: which one the program speaks to, and how a Wayland
// output's scale stands for a resolution. Pure rules, so that both can be
// checked as tables.
//
// The choice is made once, at start-up, the way the tray and the keep-awake
// ways are chosen. A session whose compositor answers at WAYLAND_DISPLAY
// gets native Wayland windows and no X connection at all, whether or not it
// also names an X display: an Xwayland that GNOME or sway starts on its
// first client's connect would stay for the rest of the session, many
// times the program's own size, for a splash of a second and a half. A
// session that names no compositor, or whose compositor does not answer,
// gets X11 windows, as it always did. Where neither answers the program
// cannot start. WAYLAND_DISPLAY is the only word a session gives that it
// is a Wayland one: libwayland would otherwise try "wayland-0", a socket
// that can be left over from another session.
//
// ChooseDisplay says what to do next from what is known so far, so that the
// order is part of the rule and the table shows it.
#pragma once

#include <cstdint>
#include <optional>

namespace kit::lnx {

enum class DisplayWay { Wayland, X11, Neither };

// What became of trying one display server.
enum class DisplayAnswer { NotTried, Answered, Refused };

struct DisplayFacts {
    // WAYLAND_DISPLAY (or WAYLAND_SOCKET, from a launcher that made the
    // connection for us) is set and not empty.
    bool waylandNamed = false;
    // DISPLAY is set and not empty.
    bool x11Named = false;
    DisplayAnswer wayland = DisplayAnswer::NotTried;
    DisplayAnswer x11 = DisplayAnswer::NotTried;
};

enum class DisplayStep {
    Try,   // try `way` now
    Use,   // `way` answered: it is the session's, for the whole run
    Fail,  // nothing answered (`way` is Neither)
};

struct DisplayChoice {
    DisplayStep step;
    DisplayWay way;
    friend bool operator==(const DisplayChoice&, const DisplayChoice&) = default;
};

DisplayChoice ChooseDisplay(const DisplayFacts& facts);

const char* DisplayWayName(DisplayWay way);

// --- Wayland scales -----------------------------------------------------------

// A scale as wp_fractional_scale_v1 gives it: the factor times 120.
inline constexpr int kScaleDenominator = 120;

// The resolution a scale stands for: 1 is 96 dpi, 2 is 192 dpi, 1.5 is
// 144 dpi; rounded to the nearest dpi. Nonsense (zero, negative, beyond 16)
// stands for 96 dpi: a compositor's bad figure must not blow the layout up.
int DpiForScale120(int64_t scale120);

// An output's scale when the compositor offers no fractional scale: its
// integer wl_output scale, or, where xdg-output gives its logical size, the
// mode's width over the logical width (what a fractional scale makes of it).
int Scale120ForOutput(int integerScale, int modeWidth, int logicalWidth);

// The size in surface coordinates for a buffer of `pixels` at `scale120`:
// the buffer divided by the scale, rounded, so that the compositor's scaling
// of it back lands on the buffer's own pixels (never a blurred stretch).
// At least 1.
int SurfaceLength(int pixels, int scale120);

// A configure's size, in surface coordinates, against what the window
// wants: 0 means "choose yourself" and gets the wanted size; a size the
// program cannot paint (beyond kMaxSurface in either direction) is refused
// (nullopt), and the window keeps its own.
inline constexpr int kMaxSurface = 16384;
struct SurfaceSize {
    int width;
    int height;
    friend bool operator==(const SurfaceSize&, const SurfaceSize&) = default;
};
std::optional<SurfaceSize> SizeFromConfigure(int width, int height, SurfaceSize wanted);

}  // namespace kit::lnx
