// Keep-awake: which way keeps this session from counting as idle, and how
// to learn whether an idle inhibition really holds. Pure rules, so that the
// whole choice can be checked as a table.
//
// The nudge moves the pointer, but a move reaches the desktop's idle timer
// only where the desktop sees it as input:
//   - in an X11 session, XTest motion does (the server counts it as input);
//   - in a Wayland session the program is the compositor's own client, and
//     XTest (through Xwayland) would never reach it. There a wlroots
//     compositor offers a
//     virtual pointer (zwlr_virtual_pointer_manager_v1), whose motion it
//     counts as input; GNOME and KDE offer none, but take an idle inhibition
//     over the session bus.
//
// The inhibitions are asked in this order: the desktop's own services first,
// GNOME's session manager (with the program's real app id) and then
// org.freedesktop.ScreenSaver (KDE's, or GNOME's proxy to its session
// manager); the desktop portal last. For a program that is not sandboxed the
// portal's answer is hollow on both desktops: GNOME's portal passes an empty
// app id on, which its session manager refuses, and KDE's turns the idle
// flag into a suspend-only inhibition, so the screen still locks. The portal
// is there for a sandbox (flatpak) whose bus proxy keeps the other two
// closed. The order stays the same in a sandbox: the proxy refuses a closed
// service at once, an open one holds as it does outside, and the portal,
// which knows a sandboxed program's app id, comes right after.
//
// A grant counts where the session confirms it (ConfirmationFor): GNOME's
// session manager says whether anything inhibits idleness, KDE's power
// manager (PolicyAgent) whether anything inhibits the screen's dimming and
// locking. A grant the session does not confirm counts as a refusal.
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
#include <cstdint>
#include <string>

namespace kit::lnx {

// In the order they are tried in a Wayland session.
enum class AwakeWay {
    VirtualPointer,       // zwlr_virtual_pointer_manager_v1
    GnomeInhibit,         // org.gnome.SessionManager.Inhibit, flag 8 (idle)
    ScreenSaverInhibit,   // org.freedesktop.ScreenSaver.Inhibit
    PortalInhibit,        // org.freedesktop.portal.Inhibit, flag 8 (idle)
    XTest,                // X11 sessions only
    Nothing,              // a Wayland session that offers none of the above
};
inline constexpr std::size_t kWaylandWays = 4;

bool IsInhibition(AwakeWay way);

// What became of asking one way.
enum class AwakeAnswer {
    NotAsked,
    Waiting,     // asked; no answer yet (or a grant not yet confirmed)
    Accepted,    // the way works and is held
    Refused,     // not offered, refused, an error, a grant that did not
                 // hold, or lost after it worked
    NoAnswer,    // asked, and no answer came in time
};

struct AwakeFacts {
    // The display choice connected to a Wayland compositor (however it was
    // reached): XTest cannot reach its idle timer.
    bool wayland = false;
    // XDG_CURRENT_DESKTOP, as the session set it ("GNOME", "KDE", ...).
    std::string desktop;
    // Who is on the session bus; `namesKnown` once the bus has said (or
    // there is no bus).
    bool namesKnown = false;
    bool gnomeSession = false;     // org.gnome.SessionManager
    bool kdePolicyAgent = false;   // org.kde.Solid.PowerManagement.PolicyAgent
    // One answer per Wayland way, indexed by AwakeWay (VirtualPointer first).
    std::array<AwakeAnswer, kWaylandWays> answers{};
};

enum class AwakeStep {
    Use,    // `way` is the one: keep it (XTest, an accepted way, or Nothing)
    Ask,    // ask `way` now
    Wait,   // `way` has been asked, or is next but the bus has not said who
            // is on it yet; wait
};

struct AwakeChoice {
    AwakeStep step;
    AwakeWay way;
    friend bool operator==(const AwakeChoice&, const AwakeChoice&) = default;
};

AwakeChoice ChooseAwakeWay(const AwakeFacts& facts);

// How a granted inhibition is confirmed.
enum class AwakeCheck {
    NoCheck,            // the session offers no way to ask: the grant counts
    GnomeIsInhibited,   // org.gnome.SessionManager.IsInhibited(8)
    KdeHasInhibition,   // org.kde.Solid.PowerManagement.PolicyAgent.HasInhibition(4)
};

struct AwakeConfirmation {
    AwakeCheck check;
    // How long the session has to confirm it: the question is asked again
    // until it says yes or this time is over.
    uint32_t withinMs;
    friend bool operator==(const AwakeConfirmation&, const AwakeConfirmation&) = default;
};

// gnome-session records an inhibitor before it answers Inhibit (GNOME's
// ScreenSaver proxy waits for it too), so its first answer stands; the
// margin is for a slow bus. powerdevil enforces an inhibition 5 s after it
// was asked for (it ignores short-lived ones), so KDE has longer.
inline constexpr uint32_t kGnomeConfirmMs = 2000;
inline constexpr uint32_t kKdeConfirmMs = 10000;

// The check for a grant of `way` in this session.
AwakeConfirmation ConfirmationFor(AwakeWay way, const AwakeFacts& facts);

// "virtual pointer", "GNOME SessionManager Inhibit", ...: for messages and
// tests.
const char* AwakeWayName(AwakeWay way);

}  // namespace kit::lnx
