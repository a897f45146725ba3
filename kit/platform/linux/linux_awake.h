// Keep-awake: what the backend's pointer moves mean in each kind of Linux
// session. KeepAwake is the one place that chooses between the ways, and it
// owns them all; the rule itself is ChooseAwakeWay (awake_rules.h). The
// platform's ReadPointer and MovePointer (defined in linux_awake.cpp) hand
// every reading and every move to it.
//
//   X11 session            XTest absolute motion (x11_pointer.h).
//   wlroots (Wayland)      each move becomes a relative motion of the
//                          virtual pointer (wl_pointer.h) by the distance
//                          from the reading just taken to the target, then
//                          a frame: the nudge's two moves are +1 and -1, and
//                          the pointer ends where it began.
//   GNOME, KDE (Wayland)   the same relative motion, as real input through
//                          what the desktop sanctions: KWin's fake input
//                          where KWin offers it to us (wl_fake_input.h),
//                          else a session of Mutter's remote desktop
//                          (dbus_remote.h); and beneath it, for the whole
//                          run, an idle inhibition (dbus_inhibit.h):
//                          GNOME's session manager, else
//                          org.freedesktop.ScreenSaver, else the portal,
//                          each kept only once the session confirms it.
//                          The inhibition is what holds the screen while
//                          no input way is ready, where none is offered, or
//                          once the user has closed GNOME's session.
//   nothing works          one line on stderr; a move does nothing. The
//                          program runs on: its tray and menu still work.
// In a Wayland session XTest moves are never sent: they cannot reach the
// compositor, and newer Xwayland versions would ask the user for remote
// control at every nudge. Readings are X readings in an X11 session; in a
// native Wayland session, where no client can read the pointer, they are
// KeepAwake's own: where the last move went.
//
// The chooser takes the display server from the display choice (the
// connection it made, not WAYLAND_DISPLAY: a compositor that did not answer
// leaves an X11 session, and WAYLAND_SOCKET names none), and reads the
// rest itself: XDG_CURRENT_DESKTOP, and who is on the session bus (a NameWatch on each
// inhibiting service and on the services that confirm a grant). No
// inhibition is asked for before the bus has said who is on it, since how a
// grant is confirmed depends on it.
//
// The choice starts with the platform and goes on from the loop; nothing
// waits on the compositor or the bus, so the splash is never held up. Until
// a way has been found (a few milliseconds, at most some seconds; the first
// nudge is a minute away) a move does nothing.
//
// Change while running: a way that breaks (the compositor ends our
// connection with a protocol error, the inhibiting service leaves the bus,
// the bus goes) counts as refused, and the rule picks the next. A new
// owner of an inhibiting service, however the change arrives (a late
// start, a restart read as two changes in one batch, a hand-over from one
// process to another in one signal), is not held to its old owner's
// answer: a refusal or a silence from the old owner says nothing of the
// new one. The holder's new owner is asked at once. Another service's new
// owner is asked when the rule next comes to it: at once while nothing
// holds and no way it prefers is still out (a way the rule prefers is
// asked even while a lesser one is), and while a way holds only once that
// one is lost, since a way that works is kept.
// A new owner of the service that confirms a grant (powerdevil restarted)
// has the grant checked again, and asked for afresh if it does not hold
// it (dbus_inhibit.h). A grant that comes after its wait was over is kept
// if nothing else holds by then. A way taken is never doubled: the one
// before is gone, or given back, before the next one is held. The
// inhibition is given back when this object goes, which is on every way
// out of the program (the platform destroys it first, while the bus is
// still there). A compositor that hangs up is not a broken way but the end
// of the Wayland session, as the X connection going is of an X11 one: the
// program ends as at a log-off.
//
// What stderr says: when nothing works, one line that says so and what
// each way answered (a refusal worded as a refusal, a silence as a
// silence). At start it comes as soon as that is known. Later in a run
// (the holder left) it comes only once nothing has worked for
// kNothingGraceMs: a service restarting comes back within that, and at
// the end of a session the desktop's services go a moment before the
// display does, which would make the line false. Once said, the line is
// not repeated until a way has worked again, which gets a line of its own.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "awake_rules.h"
#include "dbus_remote.h"
#include "kit/platform/platform.h"

namespace kit::lnx {

class LinuxPlatform;
class X11Pointer;
class WaylandPointer;
class IdleInhibitor;
class NameWatch;
class KwinFakeInput;

class KeepAwake {
public:
    explicit KeepAwake(LinuxPlatform& platform);
    ~KeepAwake();
    KeepAwake(const KeepAwake&) = delete;
    KeepAwake& operator=(const KeepAwake&) = delete;

    // Reads the session's facts and starts the choice.
    void Start();

    // A reading of the pointer (an X reading in every session); false when
    // it is refused (the nudge then works from (0, 0)).
    bool Read(platform::Point& out);
    // A pointer move to `to`, made in the way chosen (or not at all).
    void Move(platform::Point to);

    // The way in use; Nothing while a choice is still under way.
    AwakeWay Way() const;

private:
    // The names watched on the session bus.
    enum Watched { kGnomeSession, kScreenSaver, kPortal, kPolicyAgent, kMutterRemote, kWatched };

    static constexpr uint32_t kNothingGraceMs = 5000;

    void WatchNames();
    void OwnerChanged(Watched which, const std::string& owner);
    void Step();
    void Ask(AwakeWay way);
    void Answered(AwakeWay way, AwakeAnswer answer, const std::string& why);
    void Lost(AwakeWay way, const std::string& why);
    bool LateGrant(AwakeWay way);
    void SayNothingWorks();
    void StopGrace();
    // Where the compositor offers no virtual pointer: real input through
    // KWin's fake input where KWin offers it to us, else through Mutter's
    // remote desktop where the session has one.
    void UpdateInput();
    void RemoteEnded(RemoteDesktop::End end, const std::string& why);
    // The real input beside the inhibition works; its name for messages.
    bool InputReady() const;
    const char* InputName() const;

    LinuxPlatform& platform_;
    AwakeFacts facts_;
    AwakeChoice choice_{AwakeStep::Wait, AwakeWay::Nothing};
    bool started_ = false;
    std::array<std::string, kWaylandWays> why_;   // what each way answered, in words
    bool told_ = false;                            // the "nothing works" line is out
    bool used_ = false;                            // a way has worked this run
    platform::TimerId grace_ = 0;                  // until the line is said
    platform::Point reading_;
    platform::Point own_;    // where the last move went: the reading where none can be taken
    bool haveReading_ = false;
    std::array<std::unique_ptr<NameWatch>, kWatched> watches_;
    std::array<std::string, kWatched> owners_;
    std::unique_ptr<X11Pointer> x11_;
    std::unique_ptr<WaylandPointer> pointer_;
    std::unique_ptr<IdleInhibitor> inhibitor_;
    std::unique_ptr<RemoteDesktop> remote_;
    std::unique_ptr<KwinFakeInput> fakeInput_;
    bool remoteTold_ = false;   // the remote desktop's end or refusal is out
};

}  // namespace kit::lnx
