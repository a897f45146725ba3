// The idle inhibitors on the session bus (see dbus_inhibit.h).
#include "dbus_inhibit.h"

#include <poll.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstring>
#include <string_view>

#include "dbus_bus.h"

namespace kit::lnx {

namespace {

struct Service {
    const char* name;
    const char* path;
    const char* interface;
};

// Indexed by way - PortalInhibit.
constexpr std::array<Service, 3> kServices = {{
    {"org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Inhibit"},
    {"org.gnome.SessionManager", "/org/gnome/SessionManager", "org.gnome.SessionManager"},
    {"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver"},
}};

constexpr uint32_t kIdleFlag = 8;
constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";

// sd-bus's own limit for an answer. Longer than the give-up time on purpose:
// a grant that comes after the chooser has moved on must still arrive, so
// that it can be given back.
constexpr uint64_t kCallTimeoutUs = 60'000'000;

std::size_t Index(AwakeWay way) {
    return static_cast<std::size_t>(way) - static_cast<std::size_t>(AwakeWay::PortalInhibit);
}

bool IsInhibit(AwakeWay way) {
    return way == AwakeWay::PortalInhibit || way == AwakeWay::GnomeInhibit || way == AwakeWay::ScreenSaverInhibit;
}

bool EndsWithElement(std::string_view path, std::string_view element) {
    return path.size() > element.size() && path.substr(path.size() - element.size()) == element &&
           path[path.size() - element.size() - 1] == '/';
}

}  // namespace

struct IdleInhibitor::Call {
    IdleInhibitor* owner;
    AwakeWay way;
    std::string token;           // the portal's handle_token
    sd_bus_slot* slot = nullptr;
    bool failed = false;         // the portal said so before its reply came
    // A call given up on stays here until its answer comes (or sd-bus's
    // own time runs out), so that a late grant can be given back.
};

struct IdleInhibitor::Handlers {
    static int OnReply(sd_bus_message* m, void* data, sd_bus_error* error);
    static int OnPortalResponse(sd_bus_message* m, void* data, sd_bus_error* error);
    static int OnNameOwnerChanged(sd_bus_message* m, void* data, sd_bus_error* error);
};

IdleInhibitor::IdleInhibitor(LinuxPlatform& platform, SessionBus& bus, std::string appId, std::string reason,
                             Events events)
    : platform_(platform), bus_(bus), appId_(std::move(appId)), reason_(std::move(reason)),
      events_(std::move(events)) {
    bus_.OnLost(this, [this] {
        // The connection is gone, and every inhibition of ours with it.
        if (giveUp_) platform_.StopTimer(giveUp_);
        giveUp_ = 0;
        AwakeWay asked = asking_ ? asking_->way : AwakeWay::Nothing;
        AwakeWay held = heldWay_;
        asking_ = nullptr;
        heldWay_ = AwakeWay::Nothing;
        for (auto& call : calls_) sd_bus_slot_unref(call->slot);
        calls_.clear();
        for (sd_bus_slot*& slot : watches_) slot = sd_bus_slot_unref(slot);
        portalResponses_ = sd_bus_slot_unref(portalResponses_);
        if (asked != AwakeWay::Nothing) Report(asked, AwakeAnswer::Refused);
        if (held != AwakeWay::Nothing)
            platform_.Post([this, alive = std::weak_ptr<int>(alive_), held] {
                if (!alive.expired() && events_.lost) events_.lost(held);
            });
    });
}

IdleInhibitor::~IdleInhibitor() {
    Release();
    bus_.Forget(this);
    if (giveUp_) platform_.StopTimer(giveUp_);
    for (auto& call : calls_) sd_bus_slot_unref(call->slot);
    for (sd_bus_slot* slot : watches_) sd_bus_slot_unref(slot);
    sd_bus_slot_unref(portalResponses_);
}

void IdleInhibitor::Report(AwakeWay way, AwakeAnswer answer) {
    platform_.Post([this, alive = std::weak_ptr<int>(alive_), way, answer] {
        if (!alive.expired() && events_.answered) events_.answered(way, answer);
    });
}

void IdleInhibitor::Watch() {
    sd_bus* bus = bus_.Get();
    if (!bus) return;
    for (std::size_t i = 0; i < kServices.size(); ++i) {
        if (watches_[i]) continue;
        std::string rule = std::string("type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
                                       "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='") +
                           kServices[i].name + "'";
        sd_bus_add_match_async(bus, &watches_[i], rule.c_str(), &Handlers::OnNameOwnerChanged, nullptr, this);
    }
    // The portal tells of a failed request only through a Response on the
    // request's path; the sender is checked against the portal's owner in
    // the handler, since sd-bus matches a sender by its unique name only.
    if (!portalResponses_)
        sd_bus_match_signal_async(bus, &portalResponses_, nullptr, nullptr, kRequestInterface, "Response",
                                  &Handlers::OnPortalResponse, nullptr, this);
}

void IdleInhibitor::Ask(AwakeWay way) {
    sd_bus* bus = bus_.Get();
    if (!bus || !IsInhibit(way) || asking_) {
        Report(way, AwakeAnswer::Refused);
        return;
    }
    Watch();
    const Service& service = kServices[Index(way)];
    auto call = std::make_unique<Call>(Call{this, way, {}, nullptr, false});

    sd_bus_message* m = nullptr;
    int r = sd_bus_message_new_method_call(bus, &m, service.name, service.path, service.interface, "Inhibit");
    if (r >= 0) {
        switch (way) {
        case AwakeWay::PortalInhibit:
            call->token = "kit_awake_" + std::to_string(getpid()) + "_" + std::to_string(++tokens_);
            r = sd_bus_message_append(m, "su", "", kIdleFlag);
            if (r >= 0)
                r = sd_bus_message_append(m, "a{sv}", 2, "handle_token", "s", call->token.c_str(), "reason", "s",
                                          reason_.c_str());
            break;
        case AwakeWay::GnomeInhibit:
            r = sd_bus_message_append(m, "susu", appId_.c_str(), 0u, reason_.c_str(), kIdleFlag);
            break;
        default:
            r = sd_bus_message_append(m, "ss", appId_.c_str(), reason_.c_str());
            break;
        }
    }
    if (r >= 0) r = sd_bus_call_async(bus, &call->slot, m, &Handlers::OnReply, call.get(), kCallTimeoutUs);
    sd_bus_message_unref(m);
    if (r < 0) {
        Report(way, AwakeAnswer::Refused);
        return;
    }
    asking_ = call.get();
    calls_.push_back(std::move(call));
    giveUp_ = platform_.StartTimer(kGiveUpMs, [this] { GiveUp(); });
}

void IdleInhibitor::GiveUp() {
    if (giveUp_) platform_.StopTimer(giveUp_);
    giveUp_ = 0;
    if (!asking_) return;
    AwakeWay way = asking_->way;
    asking_ = nullptr;
    Report(way, AwakeAnswer::NoAnswer);
}

int IdleInhibitor::Handlers::OnReply(sd_bus_message* m, void* data, sd_bus_error* /*error*/) {
    auto* call = static_cast<Call*>(data);
    call->owner->Reply(*call, m);
    return 0;
}

void IdleInhibitor::Reply(Call& call, sd_bus_message* m) {
    bool current = &call == asking_;
    if (current) {
        if (giveUp_) platform_.StopTimer(giveUp_);
        giveUp_ = 0;
        asking_ = nullptr;
    }
    AwakeWay way = call.way;

    uint32_t cookie = 0;
    std::string handle;
    bool granted = false;
    if (!sd_bus_message_is_method_error(m, nullptr)) {
        if (way == AwakeWay::PortalInhibit) {
            const char* path = nullptr;
            // The handle names the request, which is what Close ends.
            granted = sd_bus_message_read(m, "o", &path) > 0 && path;
            if (granted) handle = path;
        } else {
            granted = sd_bus_message_read(m, "u", &cookie) > 0;
        }
    }
    const char* sender = sd_bus_message_get_sender(m);
    bool failed = call.failed;
    Drop(&call);

    if (granted && (!current || failed || heldWay_ != AwakeWay::Nothing)) {
        // Too late, already failed, or a second one: given back at once.
        SendRelease(way, cookie, handle);
        granted = false;
    }
    if (granted) {
        heldWay_ = way;
        heldCookie_ = cookie;
        heldHandle_ = handle;
        heldSender_ = sender ? sender : "";
        Report(way, AwakeAnswer::Accepted);
    } else if (current) {
        Report(way, AwakeAnswer::Refused);
    }
}

void IdleInhibitor::Drop(Call* call) {
    for (auto it = calls_.begin(); it != calls_.end(); ++it) {
        if (it->get() != call) continue;
        // sd-bus holds its own reference while the reply callback runs.
        sd_bus_slot_unref(call->slot);
        calls_.erase(it);
        return;
    }
}

int IdleInhibitor::Handlers::OnPortalResponse(sd_bus_message* m, void* data, sd_bus_error* /*error*/) {
    auto* self = static_cast<IdleInhibitor*>(data);
    const char* path = sd_bus_message_get_path(m);
    const char* sender = sd_bus_message_get_sender(m);
    uint32_t response = 0;
    if (!path || sd_bus_message_read(m, "u", &response) <= 0 || response == 0) return 0;

    if (self->heldWay_ == AwakeWay::PortalInhibit && self->heldHandle_ == path && sender &&
        self->heldSender_ == sender) {
        self->heldWay_ = AwakeWay::Nothing;
        self->platform_.Post([self, alive = std::weak_ptr<int>(self->alive_)] {
            if (!alive.expired() && self->events_.lost) self->events_.lost(AwakeWay::PortalInhibit);
        });
        return 0;
    }
    // A failure that overtakes the request's own reply.
    for (auto& call : self->calls_)
        if (call->way == AwakeWay::PortalInhibit && EndsWithElement(path, call->token)) call->failed = true;
    return 0;
}

int IdleInhibitor::Handlers::OnNameOwnerChanged(sd_bus_message* m, void* data, sd_bus_error* /*error*/) {
    auto* self = static_cast<IdleInhibitor*>(data);
    const char *name = nullptr, *oldOwner = nullptr, *newOwner = nullptr;
    if (sd_bus_message_read(m, "sss", &name, &oldOwner, &newOwner) <= 0) return 0;
    for (std::size_t i = 0; i < kServices.size(); ++i) {
        if (std::strcmp(name, kServices[i].name) != 0) continue;
        auto way = static_cast<AwakeWay>(static_cast<std::size_t>(AwakeWay::PortalInhibit) + i);
        bool lost = self->heldWay_ == way && *oldOwner && self->heldSender_ == oldOwner;
        bool appeared = *newOwner != '\0';
        if (lost) self->heldWay_ = AwakeWay::Nothing;
        self->platform_.Post([self, alive = std::weak_ptr<int>(self->alive_), way, lost, appeared] {
            if (alive.expired()) return;
            if (lost && self->events_.lost) self->events_.lost(way);
            if (appeared && self->events_.appeared) self->events_.appeared(way);
        });
    }
    return 0;
}

void IdleInhibitor::SendRelease(AwakeWay way, uint32_t cookie, const std::string& handle) {
    sd_bus* bus = bus_.Get();
    if (!bus) return;
    const Service& service = kServices[Index(way)];
    // No callback and no slot: sent as a message that wants no reply.
    switch (way) {
    case AwakeWay::PortalInhibit:
        sd_bus_call_method_async(bus, nullptr, service.name, handle.c_str(), kRequestInterface, "Close", nullptr,
                                 nullptr, "");
        break;
    case AwakeWay::GnomeInhibit:
        sd_bus_call_method_async(bus, nullptr, service.name, service.path, service.interface, "Uninhibit", nullptr,
                                 nullptr, "u", cookie);
        break;
    default:
        sd_bus_call_method_async(bus, nullptr, service.name, service.path, service.interface, "UnInhibit", nullptr,
                                 nullptr, "u", cookie);
        break;
    }
}

void IdleInhibitor::Release() {
    if (heldWay_ == AwakeWay::Nothing) return;
    AwakeWay way = heldWay_;
    heldWay_ = AwakeWay::Nothing;
    SendRelease(way, heldCookie_, heldHandle_);
    // sd-bus writes at once when nothing else is queued. If something is,
    // give the daemon a short moment to take it, but never wait on a bus
    // that has stopped reading: the service drops the inhibition anyway
    // when our connection closes.
    sd_bus* bus = bus_.Get();
    if (!bus) return;
    int events = sd_bus_get_events(bus);
    if (events < 0 || !(events & POLLOUT)) return;
    pollfd fd{sd_bus_get_fd(bus), POLLOUT, 0};
    if (fd.fd >= 0 && poll(&fd, 1, 100) == 1 && (fd.revents & POLLOUT)) sd_bus_flush(bus);
}

}  // namespace kit::lnx
