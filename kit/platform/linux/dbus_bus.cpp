// The session bus connection and its place in the loop (see dbus_bus.h).
#include "dbus_bus.h"

#include <poll.h>
#include <systemd/sd-bus.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kit::lnx {

namespace {

// Messages handled per wake before the loop serves X and the timers again;
// whatever is left makes the next sleep a mere look.
constexpr int kBatch = 64;

}  // namespace

SessionBus::~SessionBus() {
    x_.RemoveSource(this);
    // Closed without flushing: a flush waits on the daemon, and the exit
    // must not. Closing the socket is what takes our names off the bus.
    if (bus_) sd_bus_close_unref(bus_);
}

sd_bus* SessionBus::Get() {
    if (tried_) return bus_;
    tried_ = true;
    sd_bus* bus = nullptr;
    // Connects without blocking; the handshake runs from the loop.
    int r = sd_bus_open_user_with_description(&bus, x_.Program().name.c_str());
    if (r < 0) {
        // No session bus is an ordinary session, not an error to report.
        return nullptr;
    }
    bus_ = bus;
    x_.AddSource(this);
    return bus_;
}

void SessionBus::OnLost(const void* owner, std::function<void()> onLost) {
    listeners_.push_back({owner, std::move(onLost)});
}

void SessionBus::Forget(const void* owner) {
    std::erase_if(listeners_, [owner](const Listener& l) { return l.owner == owner; });
}

LoopSource::Wait SessionBus::Prepare() {
    Wait wait;
    if (!bus_) return wait;
    int fd = sd_bus_get_fd(bus_);
    int events = sd_bus_get_events(bus_);
    if (fd < 0 || events < 0) {
        // Closed under us: look at once, and Dispatch will find out.
        wait.deadlineUs = 0;
        return wait;
    }
    wait.fd = fd;
    wait.events = static_cast<short>(events);
    uint64_t until = 0;
    if (sd_bus_get_timeout(bus_, &until) > 0 && until != UINT64_MAX) wait.deadlineUs = until;
    return wait;
}

void SessionBus::Dispatch(short /*revents*/) {
    // sd-bus knows better than poll() what is due (a read message still
    // queued, a timed-out call), so it is asked after every sleep; with
    // nothing to do it returns at once without a system call that blocks.
    for (int i = 0; bus_ && i < kBatch; ++i) {
        int r = sd_bus_process(bus_, nullptr);
        if (r == 0) return;
        if (r == -EBUSY) return;  // called from inside a callback: later
        if (r < 0) {
            std::fprintf(stderr, "%s: session bus lost: %s\n", x_.Program().name.c_str(), std::strerror(-r));
            Lost();
            return;
        }
    }
}

void SessionBus::Lost() {
    x_.RemoveSource(this);
    sd_bus_close_unref(bus_);
    bus_ = nullptr;
    // A listener may Forget itself (or another) while it runs.
    std::vector<Listener> listeners = listeners_;
    for (Listener& l : listeners) {
        auto still = std::find_if(listeners_.begin(), listeners_.end(),
                                  [&](const Listener& m) { return m.owner == l.owner; });
        if (still != listeners_.end()) l.onLost();
    }
}

}  // namespace kit::lnx
