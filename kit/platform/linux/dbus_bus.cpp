// The session bus connection and its place in the loop (see dbus_bus.h).
#include "dbus_bus.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lazy_libs.h"

namespace kit::lnx {

namespace {

constexpr const char* kDBus = "org.freedesktop.DBus";
constexpr const char* kDBusPath = "/org/freedesktop/DBus";

// Messages handled per wake before the loop serves X and the timers again;
// whatever is left makes the next sleep a mere look.
constexpr int kBatch = 64;

// How long the bus has to accept us and answer the Hello. A daemon that is
// alive does it in milliseconds even on a loaded machine.
constexpr uint64_t kLoginUs = 10'000'000;

uint64_t NowUs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1'000'000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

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
    // Where no address is given and no socket waits at the usual place,
    // sd-bus could only say so (ENOMEDIUM, ENOENT, which are no errors to
    // report): it is not loaded for that.
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!(address && *address)) {
        struct stat socket {};
        if (!(runtime && *runtime) || stat((std::string(runtime) + "/bus").c_str(), &socket) != 0) return nullptr;
    }
    std::string why;
    if (!LoadLazy(LazyLib::SdBus, why)) {
        std::fprintf(stderr, "%s: cannot use the session bus without libsystemd: %s\n", x_.Program().name.c_str(),
                     why.c_str());
        return nullptr;
    }
    sd_bus* bus = nullptr;
    // Connects without blocking; the handshake runs from the loop. A local
    // socket that refuses fails here and now; one over TCP fails later.
    int r = sd_bus_open_user_with_description(&bus, x_.Program().name.c_str());
    if (r < 0) {
        // No session bus is an ordinary session, not an error to report;
        // an address that was given and does not work is.
        const char* given = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        if ((given && *given) || (r != -ENOENT && r != -ENOMEDIUM))
            std::fprintf(stderr, "%s: cannot connect to the session bus at %s: %s\n", x_.Program().name.c_str(),
                         given && *given ? given : "$XDG_RUNTIME_DIR/bus", std::strerror(-r));
        return nullptr;
    }
    bus_ = bus;
    loginDeadlineUs_ = NowUs() + kLoginUs;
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
    // Inside a callback of ours sd-bus processes nothing (its process call
    // says EBUSY), so a nested loop that waited on the bus's descriptor
    // would find it readable on every pass and spin. It waits without it;
    // what comes keeps until the callback returns.
    if (!bus_ || processing_) return wait;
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
    if (!ready_ && (!wait.deadlineUs || loginDeadlineUs_ < *wait.deadlineUs)) wait.deadlineUs = loginDeadlineUs_;
    return wait;
}

void SessionBus::Dispatch(short revents) {
    if (!bus_ || processing_) return;
    if (!established_) {
        // How far the connection got is what tells a refused connection
        // from a refused login, which sd-bus reports alike. A connect that
        // failed shows as an error on the socket: read it before sd-bus
        // does (it then goes by the hang-up, which stays).
        int fd = sd_bus_get_fd(bus_);
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        if (fd >= 0 && getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0) {
            established_ = true;
        } else if (fd >= 0 && (revents & (POLLERR | POLLHUP))) {
            int error = 0;
            socklen_t size = sizeof error;
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error) connectError_ = error;
        }
    }
    // sd-bus knows better than poll() what is due (a read message still
    // queued, a timed-out call), so it is asked after every sleep; with
    // nothing to do it returns at once without a system call that blocks.
    for (int i = 0; bus_ && i < kBatch; ++i) {
        processing_ = true;
        int r = sd_bus_process(bus_, nullptr);
        processing_ = false;
        if (r == -EBUSY) return;  // called from inside a callback: later
        if (r < 0) {
            Lost(Failure(-r));
            return;
        }
        if (!ready_ && sd_bus_is_ready(bus_) > 0) ready_ = established_ = true;
        if (r == 0) break;
    }
    if (bus_ && !ready_ && NowUs() >= loginDeadlineUs_) {
        char why[160];
        std::snprintf(why, sizeof why, "did not %s within %u s",
                      established_ ? "finish the login" : "accept the connection",
                      static_cast<unsigned>(kLoginUs / 1'000'000));
        Lost("the session bus at " + Address() + " " + why);
    }
}

std::string SessionBus::Address() const {
    const char* address = nullptr;
    if (bus_ && sd_bus_get_address(bus_, &address) >= 0 && address && *address) return address;
    return "(unknown address)";
}

std::string SessionBus::Failure(int error) const {
    // sd-bus turns most failures into a reset connection by the time it
    // gives up, so what it says counts for less than how far we had got.
    bool hangUp = error == ECONNRESET || error == EPIPE || error == ENOTCONN || error == ECONNABORTED ||
                  error == ESHUTDOWN || error == ECONNREFUSED;
    if (!established_) {
        int why = connectError_ ? connectError_ : (hangUp && error != ECONNREFUSED ? 0 : error);
        return "cannot connect to the session bus at " + Address() + (why ? std::string(": ") + std::strerror(why) : "");
    }
    if (!ready_) {
        if (hangUp) return "the session bus at " + Address() + " closed the connection during the login";
        // What sd-bus says of any answer to the login other than "OK".
        if (error == EPERM)
            return "the session bus at " + Address() + " refused the login or answered it with something that is not D-Bus";
        return "the login to the session bus at " + Address() + " failed: " + std::strerror(error);
    }
    if (hangUp) return "the session bus closed the connection";
    return std::string("lost the session bus: ") + std::strerror(error);
}

void SessionBus::Lost(const std::string& why) {
    if (!why.empty()) std::fprintf(stderr, "%s: %s\n", x_.Program().name.c_str(), why.c_str());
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

int SessionBus::AddMatch(sd_bus_slot** slot, const char* rule, sd_bus_message_handler_t handler, void* userdata,
                         const char* purpose) {
    sd_bus* bus = Get();
    if (!bus) return -ENOTCONN;
    sd_bus_slot* made = nullptr;
    // With an install callback sd-bus leaves a refusal to us; without one it
    // would close the connection, and every other part's work with it.
    int r = sd_bus_add_match_async(bus, &made, rule, handler, &SessionBus::OnMatchInstalled, userdata);
    if (r < 0) return r;
    // The callback finds the purpose on the slot, the only thing it is
    // handed besides the caller's userdata.
    sd_bus_slot_set_description(made, purpose);
    if (slot) {
        *slot = made;
    } else {
        // The bus keeps it for as long as the connection lives.
        sd_bus_slot_set_floating(made, 1);
        sd_bus_slot_unref(made);
    }
    return r;
}

int SessionBus::OnMatchInstalled(sd_bus_message* m, void* /*userdata*/, sd_bus_error* /*error*/) {
    const sd_bus_error* refusal = sd_bus_message_get_error(m);
    if (!refusal) return 0;
    sd_bus* bus = sd_bus_message_get_bus(m);
    // A connection going down answers every call in flight with an error
    // of its own making; the loss itself is reported once, elsewhere.
    if (sd_bus_is_open(bus) <= 0) return 0;
    const char* program = nullptr;
    const char* purpose = nullptr;
    sd_bus_get_description(bus, &program);
    if (sd_bus_slot* slot = sd_bus_get_current_slot(bus)) sd_bus_slot_get_description(slot, &purpose);
    // The error's name only: a daemon's message can run to a whole policy
    // dump with our command line in it.
    std::fprintf(stderr, "%s: the session bus refused to let us watch %s (%s); going on without it\n",
                 program ? program : "session bus", purpose ? purpose : "a signal",
                 refusal->name ? refusal->name : "no reason given");
    return 0;
}

void SessionBus::NoteOwner(const std::string& name, const std::string& owner) {
    auto it = std::find_if(owners_.begin(), owners_.end(), [&](const auto& o) { return o.first == name; });
    if (it == owners_.end()) {
        owners_.push_back({name, {owner, LinuxPlatform::NowMs()}});
        return;
    }
    // Another watch on the same name learning the same owner changes
    // nothing.
    if (it->second.owner == owner) return;
    it->second = {owner, LinuxPlatform::NowMs()};
}

bool SessionBus::Settling(const std::string& name) const {
    auto it = std::find_if(owners_.begin(), owners_.end(), [&](const auto& o) { return o.first == name; });
    // The first answer counts as news too: at a login, a name found owned
    // may have been taken a moment before. A name nobody owns has nothing
    // to settle: its next owner is news the watch tells.
    return it != owners_.end() && !it->second.owner.empty() && LinuxPlatform::NowMs() - it->second.sinceMs < kSettleMs;
}

// --- NameWatch ------------------------------------------------------------------

NameWatch::NameWatch(SessionBus& bus, std::string name, std::function<void(const std::string& owner)> changed)
    : bus_(bus), name_(std::move(name)), changed_(std::move(changed)) {
    sd_bus* b = bus_.Get();
    int r = -ENOTCONN;
    if (b) {
        // Keyed by our own key, not by `this`: an owner's first member
        // shares its owner's address, and the owner's Forget must not
        // reach us.
        bus_.OnLost(posts_.Key(), [this] {
            Drop();
            Learn("", true);
        });
        std::string rule = std::string("type='signal',sender='") + kDBus + "',path='" + kDBusPath +
                           "',interface='" + kDBus + "',member='NameOwnerChanged',arg0='" + name_ + "'";
        std::string purpose = "who owns " + name_;
        r = bus_.AddMatch(&match_, rule.c_str(), &NameWatch::OnOwnerChanged, this, purpose.c_str());
        if (r >= 0)
            r = sd_bus_call_method_async(b, &ask_, kDBus, kDBusPath, kDBus, "GetNameOwner", &NameWatch::OnAnswer,
                                         this, "s", name_.c_str());
        if (r < 0)
            std::fprintf(stderr, "%s: cannot ask the session bus who owns %s: %s\n",
                         bus_.Platform().Program().name.c_str(), name_.c_str(), std::strerror(-r));
    }
    if (r < 0) {
        // Told from the loop like any answer, never from in here.
        Drop();
        posts_.Post([this] { Learn("", true); });
    }
}

NameWatch::~NameWatch() {
    bus_.Forget(posts_.Key());
    Drop();
}

void NameWatch::Drop() {
    match_ = sd_bus_slot_unref(match_);
    ask_ = sd_bus_slot_unref(ask_);
}

void NameWatch::Learn(const std::string& owner, bool always) {
    bool first = !answered_;
    answered_ = true;
    if (!always && !first && owner == owner_) return;
    owner_ = owner;
    bus_.NoteOwner(name_, owner_);
    // `changed` may destroy the watch, and itself with it.
    std::function<void(const std::string&)> changed = changed_;
    std::string told = owner_;
    if (changed) changed(told);
}

int NameWatch::OnOwnerChanged(sd_bus_message* m, void* self, sd_bus_error* /*error*/) {
    NameWatch& w = *static_cast<NameWatch*>(self);
    // Only the bus itself speaks for names.
    const char* sender = sd_bus_message_get_sender(m);
    if (!sender || std::strcmp(sender, kDBus) != 0) return 0;
    const char *name = nullptr, *before = nullptr, *after = nullptr;
    if (sd_bus_message_read(m, "sss", &name, &before, &after) < 0 || !name || w.name_ != name) return 0;
    if (!w.answered_) {
        // Older than the answer still to come, which the bus sends after
        // it; kept only in case that answer fails.
        w.owner_ = after ? after : "";
        return 0;
    }
    w.Learn(after ? after : "", false);
    return 0;
}

int NameWatch::OnAnswer(sd_bus_message* m, void* self, sd_bus_error* /*error*/) {
    NameWatch& w = *static_cast<NameWatch*>(self);
    w.ask_ = sd_bus_slot_unref(w.ask_);
    const sd_bus_error* error = sd_bus_message_get_error(m);
    if (error) {
        // The connection going down: its loss tells the watcher.
        if (sd_bus_is_open(sd_bus_message_get_bus(m)) <= 0) return 0;
        // NameHasNoOwner is the ordinary "nobody"; any other failure
        // leaves what the signals said, if anything.
        w.Learn(sd_bus_error_has_name(error, "org.freedesktop.DBus.Error.NameHasNoOwner") ? "" : w.owner_, true);
        return 0;
    }
    const char* owner = nullptr;
    if (sd_bus_message_read(m, "s", &owner) < 0 || !owner) owner = "";
    w.Learn(owner, true);
    return 0;
}

// --- PeerCall ---------------------------------------------------------------------

namespace {

// The first retry's delay, doubled for each one after it up to the last.
constexpr uint32_t kFirstRetryMs = 100;
constexpr uint32_t kLastRetryMs = 1000;

// sd-bus's "no timeout".
constexpr uint64_t kNoTimeout = UINT64_MAX;

}  // namespace

PeerCall::PeerCall(SessionBus& bus, Target target, Arguments arguments, uint32_t waitMs, Events events)
    : bus_(bus), target_(std::move(target)), arguments_(std::move(arguments)), waitMs_(waitMs),
      events_(std::move(events)) {}

PeerCall::~PeerCall() {
    StopTimers();
    slot_ = sd_bus_slot_unref(slot_);
    lastError_ = sd_bus_message_unref(lastError_);
}

void PeerCall::StopTimers() {
    if (waitTimer_) bus_.Platform().StopTimer(waitTimer_);
    if (retryTimer_) bus_.Platform().StopTimer(retryTimer_);
    waitTimer_ = retryTimer_ = 0;
}

bool PeerCall::NotReady(const sd_bus_error* error) {
    if (!error || !error->name) return false;
    static constexpr const char* kNotReady[] = {
        "org.freedesktop.DBus.Error.UnknownObject",    "org.freedesktop.DBus.Error.UnknownMethod",
        "org.freedesktop.DBus.Error.UnknownInterface", "org.freedesktop.DBus.Error.ServiceUnknown",
        "org.freedesktop.DBus.Error.NameHasNoOwner",   "org.freedesktop.DBus.Error.NoReply",
        "org.freedesktop.DBus.Error.Timeout",          "org.freedesktop.DBus.Error.TimedOut",
    };
    for (const char* name : kNotReady)
        if (std::strcmp(error->name, name) == 0) return true;
    return false;
}

int PeerCall::Send() {
    if (sent_) return -EALREADY;
    int r = Attempt();
    if (r < 0) return r;
    sent_ = true;
    if (waitMs_) {
        waitTimer_ = bus_.Platform().StartTimer(waitMs_, [this] { GiveUp(); });
        // Without a timer the answer decides, whenever it comes.
    }
    return 0;
}

int PeerCall::Attempt() {
    sd_bus* bus = bus_.Get();
    if (!bus) return -ENOTCONN;
    const std::string& to = target_.destination.empty() ? target_.service : target_.destination;
    sd_bus_message* m = nullptr;
    int r = sd_bus_message_new_method_call(bus, &m, to.c_str(), target_.path.c_str(), target_.interface.c_str(),
                                           target_.member.c_str());
    if (r >= 0 && !target_.autoStart) r = sd_bus_message_set_auto_start(m, 0);
    if (r >= 0 && arguments_) r = arguments_(m);
    sd_bus_slot* slot = nullptr;
    if (r >= 0) r = sd_bus_call_async(bus, &slot, m, &PeerCall::OnReply, this, kNoTimeout);
    sd_bus_message_unref(m);
    if (r < 0) return r;
    sd_bus_slot_unref(slot_);
    slot_ = slot;
    ++attempts_;
    return 0;
}

int PeerCall::OnReply(sd_bus_message* m, void* self, sd_bus_error* /*error*/) {
    PeerCall& c = *static_cast<PeerCall*>(self);
    // sd-bus holds its own reference while the callback runs.
    c.slot_ = sd_bus_slot_unref(c.slot_);
    const sd_bus_error* error = sd_bus_message_get_error(m);
    if (error) {
        // The connection going down answers every call in flight with an
        // error of its own making; the loss itself is told through OnLost.
        if (sd_bus_is_open(sd_bus_message_get_bus(m)) <= 0) return 0;
        if (NotReady(error) && c.bus_.Settling(c.target_.service)) {
            sd_bus_message_unref(c.lastError_);
            c.lastError_ = sd_bus_message_ref(m);
            c.Retry();
            return 0;
        }
    }
    c.Finish(m);
    return 0;
}

void PeerCall::Retry() {
    backoffMs_ = backoffMs_ ? std::min(backoffMs_ * 2, kLastRetryMs) : kFirstRetryMs;
    retryTimer_ = bus_.Platform().StartTimer(backoffMs_, [this] {
        bus_.Platform().StopTimer(retryTimer_);
        retryTimer_ = 0;
        if (Attempt() < 0) Finish(lastError_);
    });
    // No timer to wait by: the error stands.
    if (!retryTimer_) Finish(lastError_);
}

void PeerCall::GiveUp() {
    if (waitTimer_) bus_.Platform().StopTimer(waitTimer_);
    waitTimer_ = 0;
    if (done_ || late_) return;
    late_ = true;
    // `gaveUp` may destroy the call, and itself with it.
    std::function<void()> gaveUp = events_.gaveUp;
    if (gaveUp) gaveUp();
}

void PeerCall::Finish(sd_bus_message* answer) {
    StopTimers();
    done_ = true;
    // Held across the callback, which may destroy the call (and with it
    // lastError_, which may be the answer).
    sd_bus_message_ref(answer);
    std::function<void(sd_bus_message*, bool)> answered = events_.answered;
    bool late = late_;
    if (answered) answered(answer, late);
    sd_bus_message_unref(answer);
}

}  // namespace kit::lnx
