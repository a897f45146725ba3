// Keep-awake: which way keeps this session from counting as idle. A pure
// rule, so that the whole choice can be checked as a table.
//
// The nudge moves the pointer, but a move reaches the desktop's idle timer
// only where the desktop sees it as input:
//   - in an X11 session, XTest motion does (the server counts it as input);
//   - in a Wayland session the program is a client of Xwayland, whose XTest never
//     reaches the compositor. There a wlroots compositor offers a virtual
//     pointer (zwlr_virtual_pointer_manager_v1), whose motion it counts as
//     input; GNOME and KDE offer none, but take an idle inhibition over the
//     session bus: from the desktop portal, from GNOME's session manager, or
//     from org.freedesktop.ScreenSaver, asked in that order.
//
// The Wayland ways are asked one after the other, and their answers come
// back from the loop at their own pace; ChooseAwakeWay looks at what is known
// so far and says what to do next: ask one way, wait for its answer, use it,
// or give up (nothing works). A way that has been taken is kept until it is
// lost; then the next one is asked. That makes a change of way while running
// a plain step of the same rule, never two ways at once.
#pragma once

#include <array>
#include <cstddef>

namespace kit::lnx {

// In the order they are tried in a Wayland session.
enum class AwakeWay {
    VirtualPointer,       // zwlr_virtual_pointer_manager_v1
    PortalInhibit,        // org.freedesktop.portal.Inhibit, flag 8 (idle)
    GnomeInhibit,         // org.gnome.SessionManager.Inhibit, flag 8 (idle)
    ScreenSaverInhibit,   // org.freedesktop.ScreenSaver.Inhibit
    XTest,                // X11 sessions only
    Nothing,              // a Wayland session that offers none of the above
};
inline constexpr std::size_t kWaylandWays = 4;

// What became of asking one way.
enum class AwakeAnswer {
    NotAsked,
    Waiting,     // asked; no answer yet
    Accepted,    // the way works and is held
    Refused,     // not offered, refused, an error, or lost after it worked
    NoAnswer,    // asked, and no answer came in time
};

struct AwakeFacts {
    // WAYLAND_DISPLAY names a compositor: XTest cannot reach its idle timer.
    bool wayland = false;
    // One answer per Wayland way, indexed by AwakeWay (VirtualPointer first).
    std::array<AwakeAnswer, kWaylandWays> answers{};
};

enum class AwakeStep {
    Use,    // `way` is the one: keep it (XTest, an accepted way, or Nothing)
    Ask,    // ask `way` now
    Wait,   // `way` has been asked; wait for its answer
};

struct AwakeChoice {
    AwakeStep step;
    AwakeWay way;
    friend bool operator==(const AwakeChoice&, const AwakeChoice&) = default;
};

AwakeChoice ChooseAwakeWay(const AwakeFacts& facts);

// "virtual pointer", "portal Inhibit", ...: for messages and tests.
const char* AwakeWayName(AwakeWay way);

}  // namespace kit::lnx
