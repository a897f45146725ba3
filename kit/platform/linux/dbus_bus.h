// The session bus: one sd-bus connection for the backend's D-Bus parts (the
// StatusNotifierItem tray, the notification that stands in for it, idle
// inhibition), served by the one loop; NameWatch, the one way they follow
// who owns a service's name; and PeerCall, the one way they ask a desktop
// service and wait for its answer.
//
// Nothing is connected until a part first asks for the bus, and nothing ever
// waits for the daemon: sd-bus connects without blocking, and the
// authentication and the Hello run from the loop like every later message,
// so the splash is never held up by the bus. Calls made before the Hello's
// answer are queued by sd-bus and go out once the connection is up. A bus
// that has not let us in within 10 s (it never accepts, never answers, or
// answers nonsense) is given up, with a line that says which:
// sd-bus itself would wait a minute and a half, and its call timeouts only
// start counting once the login is over.
//
// The connection joins the loop as a LoopSource: sd-bus says which events its
// descriptor waits for (POLLOUT only while something is queued) and when its
// nearest call times out; with nothing in flight it names no deadline, so an
// idle bus never wakes the program.
//
// A session without a bus (no DBUS_SESSION_BUS_ADDRESS, no
// $XDG_RUNTIME_DIR/bus) gets nullptr from Get(), and its parts do what they
// did before there was a bus. A bus that dies is closed and stays closed:
// the parts hear it through OnLost and carry on without it. Every way of
// failing gets one stderr line that says what happened, at which address.
//
// Use: call Get(); if it gives a bus, ask desktop services through a
// PeerCall (below), whose answers come from the loop. Add
// matches through AddMatch, never sd-bus's own async match calls without an
// install callback: a daemon that refuses one would otherwise take the whole
// connection down. To follow who owns a well-known name, use a NameWatch.
// Never make a synchronous call: it would stall the program on a slow peer;
// nor an asynchronous one with sd-bus's own timeout, which throws away an
// answer that is merely late.
// A callback should not open a nested loop (a menu, a box): sd-bus does not
// process while a callback runs, so Post that work instead. Should one open
// anyway (an error box), the bus drops out of the nested loop's wait and
// its messages keep until the callback returns.
#pragma once

#include <systemd/sd-bus.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "linux_platform.h"


namespace kit::lnx {

class SessionBus final : public LoopSource {
public:
    explicit SessionBus(LinuxPlatform& x) : x_(x) {}
    ~SessionBus() override;
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

    // The connection, opened on the first call. nullptr when the session
    // has no bus, or once the bus has gone.
    sd_bus* Get();

    // `onLost` runs from the loop once, when an open connection is lost.
    // `owner` is a key to Forget it by; each part forgets before it goes.
    void OnLost(const void* owner, std::function<void()> onLost);
    void Forget(const void* owner);

    LinuxPlatform& Platform() const { return x_; }

    // Adds a match rule asynchronously, as sd_bus_add_match_async does, with
    // `slot` as there (nullptr: the match lives as long as the connection).
    // A daemon that refuses the rule costs that rule only: one line on
    // stderr names its `purpose` ("the tray watcher's comings and goings"),
    // and the connection stays up. A negative errno when it cannot even be
    // sent (no bus, out of memory, a malformed rule).
    int AddMatch(sd_bus_slot** slot, const char* rule, sd_bus_message_handler_t handler, void* userdata,
                 const char* purpose);

    // Whether the well-known `name` has a new owner: one that took it (or
    // was first learnt) less than kSettleMs ago, as the NameWatches on that
    // name saw it. A service that has just taken its name may not have its
    // objects up yet. False for a name nobody owns or nobody watches.
    bool Settling(const std::string& name) const;
    static constexpr uint64_t kSettleMs = 5000;

    // --- LoopSource ---
    Wait Prepare() override;
    void Dispatch(short revents) override;

private:
    // Closes the connection and tells the parts, after `why` (if any) on
    // stderr.
    void Lost(const std::string& why);
    // What went wrong, said as what a user would want to know, from sd-bus's
    // error and how far the connection had got.
    std::string Failure(int error) const;
    std::string Address() const;
    static int OnMatchInstalled(sd_bus_message* m, void* userdata, sd_bus_error* error);

    LinuxPlatform& x_;
    sd_bus* bus_ = nullptr;
    bool tried_ = false;
    // The login: the connection is established (the peer accepted it), the
    // Hello is answered (ready), and the time by which both must be.
    bool established_ = false;
    bool ready_ = false;
    int connectError_ = 0;
    uint64_t loginDeadlineUs_ = 0;
    // sd-bus is inside sd_bus_process (a callback of ours runs).
    bool processing_ = false;
    struct Listener {
        const void* owner;
        std::function<void()> onLost;
    };
    std::vector<Listener> listeners_;
    // What the NameWatches learnt: each watched name's owner, and since
    // when (CLOCK_MONOTONIC ms).
    struct Owned {
        std::string owner;
        uint64_t sinceMs;
    };
    std::vector<std::pair<std::string, Owned>> owners_;
    friend class NameWatch;
    void NoteOwner(const std::string& name, const std::string& owner);
};

// Who owns a well-known name on the session bus, kept up to date: the
// answer to GetNameOwner first, then each NameOwnerChanged that the bus
// daemon itself sends for that name (anyone else's is ignored). The match
// goes out before the question, so no change falls between the two.
//
// `changed` runs from the loop, never from inside the constructor, with the
// owner's unique name, or "" when the name has none: once for the first
// answer (or its failure), then whenever the owner changes. When the bus is
// lost, or the session has none, it runs once with "". It may destroy the
// watch.
class NameWatch {
public:
    NameWatch(SessionBus& bus, std::string name, std::function<void(const std::string& owner)> changed);
    ~NameWatch();
    NameWatch(const NameWatch&) = delete;
    NameWatch& operator=(const NameWatch&) = delete;

    const std::string& Name() const { return name_; }
    // "" while unknown or unowned.
    const std::string& Owner() const { return owner_; }
    // The first answer (or a failure) has come.
    bool Answered() const { return answered_; }

private:
    static int OnOwnerChanged(sd_bus_message* m, void* self, sd_bus_error* error);
    static int OnAnswer(sd_bus_message* m, void* self, sd_bus_error* error);
    // Takes `owner` as the news; tells `changed_` when it is news.
    void Learn(const std::string& owner, bool always);
    void Drop();

    SessionBus& bus_;
    std::string name_;
    std::function<void(const std::string&)> changed_;
    std::string owner_;
    bool answered_ = false;
    sd_bus_slot* match_ = nullptr;
    sd_bus_slot* ask_ = nullptr;
    PostedCalls posts_{bus_.Platform()};
};

}  // namespace kit::lnx

namespace kit::lnx {

// One call to a desktop service, waited on as every call to one is: the one
// way the backend's parts wait on a slow peer.
//
// A desktop service may be slow (GNOME Shell busy at login answers after
// seconds) or not ready (a gjs service owns its name a moment before its
// object exists; a restarted powerdevil takes its name before its
// PolicyAgent is up). So:
//   - sd-bus's own timeout is off: the answer is taken whenever it comes,
//     a minute or an hour late;
//   - a loop timer ends the waiting after `waitMs` (0: never): `gaveUp`
//     runs, and the caller goes on without the answer; the call stays out;
//   - an answer that comes after that is handed to `answered` all the
//     same, marked late, and the caller decides by what it wants now: a
//     grant or an id still wanted is kept, one no longer wanted is given
//     back or closed;
//   - an error that says the peer is not there or not ready
//     (UnknownObject, UnknownMethod, UnknownInterface, ServiceUnknown,
//     NameHasNoOwner, a NoReply or Timeout the peer passes on) is not the
//     last word while the service's name has a new owner
//     (SessionBus::Settling): the call is made again after 100, 200,
//     400 ... ms (at most 1 s apart), and only an error once the owner has
//     settled is answered. A name that nobody owns has its error answered
//     at once: its next owner is news the caller's NameWatch brings, and
//     the caller asks again then. The rule needs that NameWatch; every
//     caller has one, since it asks again whenever the owner changes.
// An error the peer means (AccessDenied, a refusal of its own) is answered
// at once, and so is every reply.
//
// Everything runs from the loop, never from inside Send(). The bus going
// away answers nothing: SessionBus::OnLost tells the caller. Destroying the
// call forgets it (no callback runs after that); a callback may destroy it.
//
//     auto call = std::make_unique<PeerCall>(bus,
//         PeerCall::Target{"org.gnome.SessionManager", "/org/gnome/SessionManager",
//                          "org.gnome.SessionManager", "IsInhibited"},
//         [](sd_bus_message* m) { return sd_bus_message_append(m, "u", 8u); },
//         5000, PeerCall::Events{answered, gaveUp});
//     if (int r = call->Send(); r < 0) ...   // could not even be sent
class PeerCall {
public:
    struct Target {
        std::string service;     // the well-known name
        std::string path;
        std::string interface;
        std::string member;
        // Where the call goes: "" for the service's name, or its owner's
        // unique name (what an earlier answer came from).
        std::string destination = {};
        // Whether the bus may start a service that is installed but not
        // running.
        bool autoStart = true;
    };
    // Appends the call's arguments; a negative errno when it cannot. Runs
    // for every attempt.
    using Arguments = std::function<int(sd_bus_message*)>;
    struct Events {
        // The reply, or the error that ends the call; `late` once gaveUp
        // has run. Runs once.
        std::function<void(sd_bus_message* answer, bool late)> answered;
        // The wait is over; the answer may still come (as late).
        std::function<void()> gaveUp;
    };

    PeerCall(SessionBus& bus, Target target, Arguments arguments, uint32_t waitMs, Events events);
    ~PeerCall();
    PeerCall(const PeerCall&) = delete;
    PeerCall& operator=(const PeerCall&) = delete;

    // Sends it: 0, or a negative errno when it cannot even be sent (no bus,
    // out of memory, arguments refused), after which nothing runs.
    int Send();
    const Target& Where() const { return target_; }
    // gaveUp has run.
    bool Late() const { return late_; }
    // Sent, and not answered yet.
    bool Pending() const { return sent_ && !done_; }
    // How many times it went out.
    int Attempts() const { return attempts_; }

    // Whether an error says only that the peer is not there, or not ready.
    static bool NotReady(const sd_bus_error* error);

private:
    static int OnReply(sd_bus_message* m, void* self, sd_bus_error* error);
    int Attempt();
    void Retry();
    void GiveUp();
    void Finish(sd_bus_message* answer);
    void StopTimers();

    SessionBus& bus_;
    Target target_;
    Arguments arguments_;
    uint32_t waitMs_;
    Events events_;
    sd_bus_slot* slot_ = nullptr;
    TimerId waitTimer_ = 0;
    TimerId retryTimer_ = 0;
    sd_bus_message* lastError_ = nullptr;   // answered if a retry cannot go
    uint32_t backoffMs_ = 0;
    int attempts_ = 0;
    bool sent_ = false;
    bool late_ = false;
    bool done_ = false;
};

}  // namespace kit::lnx
