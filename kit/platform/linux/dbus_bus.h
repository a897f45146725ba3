// The session bus: one sd-bus connection for the backend's D-Bus parts (the
// StatusNotifierItem tray, idle inhibition), served by the one loop.
//
// Nothing is connected until a part first asks for the bus, and nothing ever
// waits for the daemon: sd-bus connects without blocking, and the
// authentication and the Hello run from the loop like every later message,
// so the splash is never held up by the bus. Calls made before the Hello's
// answer are queued by sd-bus and go out once the connection is up.
//
// The connection joins the loop as a LoopSource: sd-bus says which events its
// descriptor waits for (POLLOUT only while something is queued) and when its
// nearest call times out; with nothing in flight it names no deadline, so an
// idle bus never wakes the program.
//
// A session without a bus (no DBUS_SESSION_BUS_ADDRESS, no
// $XDG_RUNTIME_DIR/bus) gets nullptr from Get(), and its parts do what they
// did before there was a bus. A bus that dies is closed and stays closed:
// the parts hear it through OnLost and carry on without it.
//
// Use: call Get(); if it gives a bus, make asynchronous calls on it
// (sd_bus_call_method_async, sd_bus_match_signal_async, ...) whose
// callbacks run from the loop. Never make a synchronous call: it would stall
// the program on a slow peer. A callback must not open a nested loop (a
// menu, a box): sd-bus does not process while a callback runs, so Post that
// work instead.
#pragma once

#include <functional>
#include <vector>

#include "linux_platform.h"

typedef struct sd_bus sd_bus;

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

    // --- LoopSource ---
    Wait Prepare() override;
    void Dispatch(short revents) override;

private:
    void Lost();

    LinuxPlatform& x_;
    sd_bus* bus_ = nullptr;
    bool tried_ = false;
    struct Listener {
        const void* owner;
        std::function<void()> onLost;
    };
    std::vector<Listener> listeners_;
};

}  // namespace kit::lnx
