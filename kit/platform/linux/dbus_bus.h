// The session bus: one sd-bus connection for the backend's D-Bus parts (the
// StatusNotifierItem tray, the notification that stands in for it, idle
// inhibition), served by the one loop.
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
// Use: call Get(); if it gives a bus, make asynchronous calls on it
// (sd_bus_call_method_async, ...) whose callbacks run from the loop. Add
// matches through AddMatch, never sd-bus's own async match calls without an
// install callback: a daemon that refuses one would otherwise take the whole
// connection down. To follow who owns a well-known name, use a NameWatch.
// Never make a synchronous call: it would stall the program on a slow peer.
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
    // Lets a posted call find out that the watch has gone meanwhile.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace kit::lnx
