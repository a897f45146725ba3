// Keep-awake on GNOME Wayland: a session of Mutter's remote desktop, its
// moves and its end (see dbus_remote.h).
#include "dbus_remote.h"

#include <cstdio>
#include <cstring>

namespace kit::lnx {

namespace {

constexpr const char* kPath = "/org/gnome/Mutter/RemoteDesktop";
constexpr const char* kInterface = "org.gnome.Mutter.RemoteDesktop";
constexpr const char* kSessionInterface = "org.gnome.Mutter.RemoteDesktop.Session";
constexpr uint32_t kRetryMs = 100;

// What an error reply says, in words.
std::string ErrorText(sd_bus_message* m) {
    const sd_bus_error* e = sd_bus_message_get_error(m);
    if (!e) return "an error";
    std::string text = e->name ? e->name : "an error";
    if (e->message && *e->message) text += std::string(": ") + e->message;
    return text;
}

}  // namespace

RemoteDesktop::RemoteDesktop(SessionBus& bus, Events events) : bus_(bus), events_(std::move(events)) {}

RemoteDesktop::~RemoteDesktop() { Drop(true); }

void RemoteDesktop::OwnerChanged(const std::string& owner) {
    if (owner == owner_) return;
    bool was = state_ == State::Started;
    // A session belongs to the process that made it: a new owner knows
    // nothing of ours, and the old one took it along when it went.
    Drop(!owner_.empty() && !owner.empty());
    owner_ = owner;
    if (was && events_.ended) events_.ended(End::Lost, "Mutter's remote desktop left the session bus");
    if (!owner_.empty() && !closedByUser_) Open();
}

void RemoteDesktop::Open() {
    state_ = State::Creating;
    Ask(kPath, kInterface, "CreateSession", &RemoteDesktop::Created, "could not be asked for a session");
}

void RemoteDesktop::Ask(const std::string& path, const char* interface, const char* member,
                        void (RemoteDesktop::*then)(sd_bus_message*), const char* failure) {
    // To Mutter's process itself: a session is its own.
    PeerCall::Target target{kService, path, interface, member, owner_};
    target.autoStart = false;
    PeerCall::Events events;
    events.answered = [this, then](sd_bus_message* m, bool) { (this->*then)(m); };
    call_ = std::make_unique<PeerCall>(bus_, std::move(target), nullptr, 0, std::move(events));
    if (int r = call_->Send(); r < 0) Fail(std::string(failure) + " (" + std::strerror(-r) + ")");
}

void RemoteDesktop::Created(sd_bus_message* answer) {
    if (sd_bus_message_is_method_error(answer, nullptr)) {
        Fail("refused a session (" + ErrorText(answer) + ")");
        return;
    }
    const char* path = nullptr;
    if (sd_bus_message_read(answer, "o", &path) <= 0 || !path) {
        const char* signature = sd_bus_message_get_signature(answer, 1);
        Fail(std::string("answered CreateSession with \"") + (signature ? signature : "") + "\" where \"o\" was due");
        return;
    }
    session_ = path;
    // Heard before Start, so that a session closed at once is known.
    std::string rule = "type='signal',sender='" + owner_ + "',path='" + session_ + "',interface='" +
                       kSessionInterface + "',member='Closed'";
    int r = bus_.AddMatch(&closedMatch_, rule.c_str(), &RemoteDesktop::OnClosed, this,
                          "the end of GNOME's remote desktop session");
    if (r < 0) {
        Fail(std::string("session could not be watched (") + std::strerror(-r) + ")");
        return;
    }
    state_ = State::Starting;
    startUntilMs_ = LinuxPlatform::NowMs() + kStartWaitMs;
    AskStart();
}

void RemoteDesktop::AskStart() {
    Ask(session_, kSessionInterface, "Start", &RemoteDesktop::Started, "session could not be started");
}

void RemoteDesktop::Started(sd_bus_message* answer) {
    if (sd_bus_message_is_method_error(answer, nullptr)) {
        // The session's object is exported a moment after its path was
        // handed out.
        if (PeerCall::NotReady(sd_bus_message_get_error(answer)) && LinuxPlatform::NowMs() < startUntilMs_) {
            retry_ = bus_.Platform().StartTimer(kRetryMs, [this] {
                bus_.Platform().StopTimer(retry_);
                retry_ = 0;
                AskStart();
            });
            if (retry_) return;
        }
        Fail("did not start our session (" + ErrorText(answer) + ")");
        return;
    }
    call_.reset();
    state_ = State::Started;
    if (events_.started) events_.started();
}

void RemoteDesktop::Fail(const std::string& why) {
    // A session made but not started is ended too.
    Drop(true);
    state_ = State::Failed;
    if (events_.ended) events_.ended(End::Refused, why);
}

int RemoteDesktop::OnClosed(sd_bus_message* m, void* self, sd_bus_error*) {
    auto* remote = static_cast<RemoteDesktop*>(self);
    // Only Mutter's own word counts (the match names its unique name; the
    // daemon checks the sender).
    const char* sender = sd_bus_message_get_sender(m);
    if (!sender || remote->owner_ != sender || remote->session_.empty()) return 0;
    bool was = remote->state_ == State::Started || remote->state_ == State::Starting;
    remote->closedByUser_ = true;
    remote->Drop(false);
    remote->state_ = State::Off;
    if (was && remote->events_.ended)
        remote->events_.ended(End::ClosedByUser, "GNOME's remote desktop session was closed (the × of its indicator, or Mutter)");
    return 0;
}

void RemoteDesktop::Nudge(int dx, int dy) {
    if (state_ != State::Started) return;
    Tell("NotifyPointerMotionRelative", "dd", dx, dy);
}

int RemoteDesktop::Tell(const char* member, const char* signature, double dx, double dy) {
    sd_bus* bus = bus_.Get();
    if (!bus || session_.empty() || owner_.empty()) return -ENOTCONN;
    sd_bus_message* m = nullptr;
    int r = sd_bus_message_new_method_call(bus, &m, owner_.c_str(), session_.c_str(), kSessionInterface, member);
    if (r >= 0 && signature) r = sd_bus_message_append(m, signature, dx, dy);
    if (r >= 0) r = sd_bus_message_set_expect_reply(m, 0);
    if (r >= 0) r = sd_bus_send(bus, m, nullptr);
    sd_bus_message_unref(m);
    return r;
}

void RemoteDesktop::Drop(bool stop) {
    if (retry_) bus_.Platform().StopTimer(retry_);
    retry_ = 0;
    call_.reset();
    if (stop && !session_.empty()) Tell("Stop");
    if (closedMatch_) sd_bus_slot_unref(closedMatch_);
    closedMatch_ = nullptr;
    session_.clear();
    if (state_ != State::Failed) state_ = State::Off;
}

}  // namespace kit::lnx
