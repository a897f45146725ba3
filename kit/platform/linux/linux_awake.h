// Keep-awake: what the backend's pointer move means in each kind of Linux
// session. This is the one place that chooses between the ways; the rule
// itself is ChooseAwakeWay (awake_rules.h).
//
//   X11 session            XTest absolute motion, as the platform's
//                          MovePointer has always made it.
//   wlroots (Wayland)      each move becomes a relative motion of the
//                          virtual pointer (wl_pointer.h) by the distance
//                          from the reading just taken to the target, then
//                          a frame: the nudge's two moves are +1 and -1, and
//                          the pointer ends where it began.
//   GNOME, KDE (Wayland)   an idle inhibition held for the whole run
//                          (dbus_inhibit.h); a move does nothing at all.
//   nothing works          one line on stderr; a move does nothing. The
//                          program runs on: its tray and menu still work.
// In a Wayland session XTest moves are never sent: they cannot reach the
// compositor, and newer Xwayland versions would ask the user for remote
// control at every nudge. Readings stay X readings (from Xwayland), which
// are harmless.
//
// The choice starts with the platform and goes on from the loop; nothing
// waits on the compositor or the bus, so the splash is never held up. Until
// a way has been found (a few milliseconds, at most some seconds; the first
// nudge is a minute away) a move does nothing.
//
// Change while running: a way that breaks (the compositor ends our
// connection with a protocol error, the inhibiting service leaves the bus,
// the bus goes) counts as refused, and the rule picks the next; a service that comes onto the
// bus after nothing worked is asked again. A way taken is never doubled:
// the one before is gone, or given back, before the next one is held. The
// inhibition is given back when this object goes, which is on every way
// out of the program (the platform destroys it first, while the bus is
// still there). A compositor that hangs up is not a broken way but the end
// of the Wayland session, as the X connection going is of an X11 one: the
// program ends as at a log-off.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>

#include "awake_rules.h"
#include "kit/platform/platform.h"

namespace kit::lnx {

class LinuxPlatform;
class WaylandPointer;
class IdleInhibitor;

class KeepAwake {
public:
    explicit KeepAwake(LinuxPlatform& platform);
    ~KeepAwake();
    KeepAwake(const KeepAwake&) = delete;
    KeepAwake& operator=(const KeepAwake&) = delete;

    // Starts the choice. `wayland`: the session has a Wayland compositor.
    // `appId` (the program's title: its class name, as its windows carry
    // it) and `reason` go with an idle inhibition; `program` begins the line
    // that says nothing works.
    void Start(bool wayland, std::string appId, std::string reason, std::string program);

    // The pointer reading the platform just took, or nullopt when it was
    // refused (the nudge then works from (0, 0)).
    void NoteReading(std::optional<platform::Point> reading);
    // A pointer move to `to`. True when the caller is to make it with XTest;
    // false when this way has dealt with it (or nothing is to be done).
    bool Move(platform::Point to);

    // The way in use; Nothing while a choice is still under way.
    AwakeWay Way() const;

private:
    void Step();
    void Ask(AwakeWay way);
    void Answered(AwakeWay way, AwakeAnswer answer);
    void Lost(AwakeWay way);
    void Appeared(AwakeWay way);

    LinuxPlatform& platform_;
    AwakeFacts facts_;
    AwakeChoice choice_{AwakeStep::Wait, AwakeWay::Nothing};
    bool started_ = false;
    std::string appId_, reason_, program_;
    std::array<bool, kWaylandWays> again_{};   // came onto the bus since refused
    bool told_ = false;                         // the "nothing works" line is out
    platform::Point reading_;
    bool haveReading_ = false;
    std::unique_ptr<WaylandPointer> pointer_;
    std::unique_ptr<IdleInhibitor> inhibitor_;
};

}  // namespace kit::lnx
