// Keep-awake on GNOME Wayland: real pointer input, through a session of
// Mutter's own remote desktop (org.gnome.Mutter.RemoteDesktop), so that the
// compositor's idle time starts again at every nudge and every app that asks
// it (org.gnome.Mutter.IdleMonitor, idle-notify) sees a user at work. An
// idle inhibition keeps only the screen from locking; this is what makes the
// user count as active.
//
//   CreateSession() -> o              on /org/gnome/Mutter/RemoteDesktop
//   Start()                           on the session (its interface,
//                                     org.gnome.Mutter.RemoteDesktop.Session,
//                                     is exported a moment after the path is
//                                     handed out: Start is asked again while
//                                     the object says it has no such thing)
//   NotifyPointerMotionRelative(dd)   a nudge's move, +1 or -1 px
//   Stop()                            at the end of the run
//   Closed                            the session's signal: the user pressed
//                                     the × of GNOME's remote-control
//                                     indicator, or Mutter ended it
//
// Any ordinary client of the session bus may open one (no unsafe mode, no
// dialog). The cost is visible: while the session is open GNOME Shell shows
// its yellow remote-control indicator in the top bar, and its × ends the
// session. A session the user closed stays closed for the rest of the run:
// the program says so once and keeps only its idle inhibition (the screen
// still does not lock; apps then see the user go idle). A session lost with
// Mutter itself (its process leaving the bus) was not the user's doing: a
// new owner of the name gets a new session.
//
// Everything is asked through PeerCall (dbus_bus.h) and answered from the
// loop. Moves and Stop want no reply. Mutter also closes a session by itself
// when our connection to the bus closes, so a kill or a lost bus leaves none
// behind; Stop is sent on every orderly way out.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "dbus_bus.h"

namespace kit::lnx {

class RemoteDesktop final {
public:
    enum class End {
        ClosedByUser,   // the indicator's ×, or Mutter closed it
        Lost,           // its Mutter left the bus
        Refused,        // none could be opened or started
    };
    struct Events {
        // The session is started: moves reach the compositor as input.
        std::function<void()> started;
        // A started session is gone, or one could not be opened; `why`
        // says what happened, in words.
        std::function<void(End end, const std::string& why)> ended;
    };

    static constexpr const char* kService = "org.gnome.Mutter.RemoteDesktop";
    // How long a session's Start is asked again while its object is not
    // exported yet.
    static constexpr uint32_t kStartWaitMs = 5000;

    RemoteDesktop(SessionBus& bus, Events events);
    ~RemoteDesktop();
    RemoteDesktop(const RemoteDesktop&) = delete;
    RemoteDesktop& operator=(const RemoteDesktop&) = delete;

    // Mutter's remote desktop has a new owner ("" when none): a session is
    // opened with it, unless the user closed ours this run.
    void OwnerChanged(const std::string& owner);

    bool Ready() const { return state_ == State::Started; }
    // The user (or Mutter) closed our session: none is opened again.
    bool ClosedByUser() const { return closedByUser_; }

    // One relative motion by (dx, dy) pixels; nothing unless Ready().
    void Nudge(int dx, int dy);

private:
    enum class State { Off, Creating, Starting, Started, Failed };

    void Open();
    // One PeerCall to Mutter's owner; `then` takes its answer.
    void Ask(const std::string& path, const char* interface, const char* member,
             void (RemoteDesktop::*then)(sd_bus_message*), const char* failure);
    void Created(sd_bus_message* answer);
    void AskStart();
    void Started(sd_bus_message* answer);
    void Fail(const std::string& why);
    // Forgets the session; Stop is sent to it first when `stop`.
    void Drop(bool stop);
    // Sends `member` to the session, wanting no reply.
    int Tell(const char* member, const char* signature = nullptr, double dx = 0, double dy = 0);
    static int OnClosed(sd_bus_message* m, void* self, sd_bus_error* error);

    SessionBus& bus_;
    Events events_;
    State state_ = State::Off;
    bool closedByUser_ = false;
    std::string owner_;     // Mutter's unique name, while it has one
    std::string session_;   // the session's object path, once handed out
    std::unique_ptr<PeerCall> call_;
    sd_bus_slot* closedMatch_ = nullptr;
    uint64_t startUntilMs_ = 0;
    TimerId retry_ = 0;
};

}  // namespace kit::lnx
