// The idle inhibitors on the session bus (see dbus_inhibit.h).
#include "dbus_inhibit.h"

#include <poll.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdio>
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

// Indexed by way - GnomeInhibit.
constexpr std::array<Service, 3> kServices = {{
    {"org.gnome.SessionManager", "/org/gnome/SessionManager", "org.gnome.SessionManager"},
    {"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver"},
    {"org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Inhibit"},
}};

constexpr Service kPolicyAgent = {"org.kde.Solid.PowerManagement.PolicyAgent",
                                  "/org/kde/Solid/PowerManagement/PolicyAgent",
                                  "org.kde.Solid.PowerManagement.PolicyAgent"};

constexpr uint32_t kIdleFlag = 8;               // GNOME's and the portal's "idle"
constexpr uint32_t kScreenSettingsPolicy = 4;   // powerdevil's ChangeScreenSettings
constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";

const Service& ServiceOf(AwakeWay way) {
    return kServices[static_cast<std::size_t>(way) - static_cast<std::size_t>(AwakeWay::GnomeInhibit)];
}

bool EndsWithElement(std::string_view path, std::string_view element) {
    return path.size() > element.size() && path.substr(path.size() - element.size()) == element &&
           path[path.size() - element.size() - 1] == '/';
}

}  // namespace

struct IdleInhibitor::Call {
    AwakeWay way;
    std::string token;               // the portal's handle_token
    std::unique_ptr<PeerCall> call;
    bool failed = false;             // the portal said so before its reply came
    // A call given up on stays here until its answer comes (or the bus
    // goes), so that a late grant can be given back.
};

struct IdleInhibitor::Handlers {
    static int OnPortalResponse(sd_bus_message* m, void* data, sd_bus_error* error);
};

IdleInhibitor::IdleInhibitor(LinuxPlatform& platform, SessionBus& bus, std::string appId, std::string appName,
                             std::string reason, Events events)
    : platform_(platform), bus_(bus), appId_(std::move(appId)), appName_(std::move(appName)),
      reason_(std::move(reason)), events_(std::move(events)) {
    bus_.OnLost(this, [this] {
        // The connection is gone, and every inhibition of ours with it.
        StopTimers();
        AwakeWay asked = asking_ ? asking_->way : confirming_ ? heldWay_ : AwakeWay::Nothing;
        AwakeWay held = confirming_ ? AwakeWay::Nothing : heldWay_;
        asking_ = nullptr;
        confirming_ = false;
        heldWay_ = AwakeWay::Nothing;
        calls_.clear();
        check_.reset();
        portalResponses_ = sd_bus_slot_unref(portalResponses_);
        if (asked != AwakeWay::Nothing) Report(asked, AwakeAnswer::Refused);
        if (held != AwakeWay::Nothing) ReportLost(held);
    });
}

IdleInhibitor::~IdleInhibitor() {
    Release();
    bus_.Forget(this);
    StopTimers();
    calls_.clear();
    check_.reset();
    sd_bus_slot_unref(portalResponses_);
}

void IdleInhibitor::Complain(const char* what, int error) {
    std::fprintf(stderr, "%s: %s: %s\n", platform_.Program().name.c_str(), what, std::strerror(-error));
}

void IdleInhibitor::Malformed(sd_bus_message* m, const char* service, const char* method, const char* expected,
                              const char* outcome) {
    const char* signature = sd_bus_message_get_signature(m, 1);
    std::fprintf(stderr, "%s: %s answered %s with \"%s\" where \"%s\" was due; %s\n",
                 platform_.Program().name.c_str(), service, method, signature ? signature : "", expected, outcome);
}

void IdleInhibitor::Report(AwakeWay way, AwakeAnswer answer) {
    posts_.Post([this, way, answer] {
        if (events_.answered) events_.answered(way, answer);
    });
}

void IdleInhibitor::ReportLost(AwakeWay way) {
    posts_.Post([this, way] {
        if (events_.lost) events_.lost(way);
    });
}

void IdleInhibitor::StopTimers() {
    if (recheck_) platform_.StopTimer(recheck_);
    recheck_ = 0;
}

void IdleInhibitor::WatchPortal() {
    if (portalResponses_) return;
    // The portal tells of a failed request only through a Response on the
    // request's path; the sender is checked against the holder in the
    // handler, since a match names a sender by its unique name only.
    int r = bus_.AddMatch(&portalResponses_,
                          "type='signal',interface='org.freedesktop.portal.Request',member='Response',"
                          "path_namespace='/org/freedesktop/portal/desktop/request'",
                          &Handlers::OnPortalResponse, this, "the portal's answers to idle inhibitions");
    if (r < 0) Complain("cannot watch the portal's answers to idle inhibitions", r);
}

void IdleInhibitor::Ask(AwakeWay way, AwakeConfirmation confirm) {
    if (!bus_.Get() || !IsInhibition(way) || asking_ || heldWay_ != AwakeWay::Nothing) {
        Report(way, AwakeAnswer::Refused);
        return;
    }
    if (way == AwakeWay::PortalInhibit) WatchPortal();
    const Service& service = ServiceOf(way);
    auto owned = std::make_unique<Call>(Call{way, {}, nullptr, false});
    Call* call = owned.get();
    if (way == AwakeWay::PortalInhibit)
        call->token = "kit_awake_" + std::to_string(getpid()) + "_" + std::to_string(++tokens_);

    PeerCall::Arguments arguments = [this, way, call](sd_bus_message* m) {
        switch (way) {
        case AwakeWay::GnomeInhibit: return sd_bus_message_append(m, "susu", appId_.c_str(), 0u, reason_.c_str(), kIdleFlag);
        case AwakeWay::ScreenSaverInhibit: return sd_bus_message_append(m, "ss", appName_.c_str(), reason_.c_str());
        default: {
            int r = sd_bus_message_append(m, "su", "", kIdleFlag);
            if (r >= 0)
                r = sd_bus_message_append(m, "a{sv}", 2, "handle_token", "s", call->token.c_str(), "reason", "s",
                                          reason_.c_str());
            return r;
        }
        }
    };
    PeerCall::Events events;
    events.answered = [this, call](sd_bus_message* m, bool) { Reply(*call, m); };
    events.gaveUp = [this, call] {
        if (call == asking_) GiveUp();
    };
    call->call = std::make_unique<PeerCall>(bus_, PeerCall::Target{service.name, service.path, service.interface, "Inhibit"},
                                            std::move(arguments), kGiveUpMs, std::move(events));
    int r = call->call->Send();
    if (r < 0) {
        std::string what = std::string("cannot ask ") + service.name + " for an idle inhibition";
        Complain(what.c_str(), r);
        Report(way, AwakeAnswer::Refused);
        return;
    }
    asking_ = call;
    confirm_ = confirm;
    calls_.push_back(std::move(owned));
}

void IdleInhibitor::GiveUp() {
    if (!asking_) return;
    AwakeWay way = asking_->way;
    asking_ = nullptr;
    Report(way, AwakeAnswer::NoAnswer);
}

void IdleInhibitor::Reply(Call& call, sd_bus_message* m) {
    bool current = &call == asking_;
    if (current) asking_ = nullptr;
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
        if (!granted)
            Malformed(m, ServiceOf(way).name, "Inhibit", way == AwakeWay::PortalInhibit ? "o" : "u",
                      "counted as a refusal");
    }
    const char* sender = sd_bus_message_get_sender(m);
    std::string from = sender ? sender : "";
    bool failed = call.failed;
    Drop(&call);

    if (granted && (!current || failed || heldWay_ != AwakeWay::Nothing)) {
        // Too late, already failed, or a second one: given back at once, to
        // the process that granted it.
        SendRelease(way, cookie, handle, from);
        granted = false;
    }
    if (!granted) {
        if (current) Report(way, AwakeAnswer::Refused);
        return;
    }
    heldWay_ = way;
    heldCookie_ = cookie;
    heldHandle_ = handle;
    heldSender_ = from;
    if (confirm_.check == AwakeCheck::NoCheck) {
        Report(way, AwakeAnswer::Accepted);
        return;
    }
    confirming_ = true;
    confirmUntilMs_ = LinuxPlatform::NowMs() + confirm_.withinMs;
    recheck_ = platform_.StartTimer(kRecheckMs, [this] { Confirm(); });
    if (!recheck_) {
        // No timer to ask again by: the first answer decides.
        confirmUntilMs_ = 0;
    }
    Confirm();
}

void IdleInhibitor::Confirm() {
    if (!confirming_) return;
    // A question that is never answered ends with the time too.
    if (recheck_ && LinuxPlatform::NowMs() >= confirmUntilMs_) {
        Hollow();
        return;
    }
    if (check_) return;  // one question at a time
    bool gnome = confirm_.check == AwakeCheck::GnomeIsInhibited;
    const Service& service = gnome ? kServices[0] : kPolicyAgent;
    uint32_t flags = gnome ? kIdleFlag : kScreenSettingsPolicy;
    PeerCall::Events events;
    events.answered = [this](sd_bus_message* m, bool) { Checked(m); };
    // Asking must not start a service that is not running. The recheck
    // timer, not the call, says when the time is over.
    PeerCall::Target target{service.name, service.path, service.interface, gnome ? "IsInhibited" : "HasInhibition"};
    target.autoStart = false;
    check_ = std::make_unique<PeerCall>(
        bus_, std::move(target), [flags](sd_bus_message* m) { return sd_bus_message_append(m, "u", flags); }, 0,
        std::move(events));
    int r = check_->Send();
    if (r < 0) {
        check_.reset();
        std::string what = std::string("cannot ask ") + service.name + " whether the idle inhibition holds";
        Complain(what.c_str(), r);
        // The session cannot be asked: the grant stands.
        Confirmed();
    }
}

void IdleInhibitor::Checked(sd_bus_message* m) {
    check_.reset();
    if (!confirming_) return;
    int yes = 0;
    bool error = sd_bus_message_is_method_error(m, nullptr);
    if (error || sd_bus_message_read(m, "b", &yes) <= 0) {
        bool gnome = confirm_.check == AwakeCheck::GnomeIsInhibited;
        if (!error)
            Malformed(m, gnome ? kServices[0].name : kPolicyAgent.name, gnome ? "IsInhibited" : "HasInhibition", "b",
                      "the grant stands");
        // Not a yes or no (an older service, or one that does not speak
        // this dialect): the session cannot be asked, and the grant stands.
        Confirmed();
        return;
    }
    if (yes) {
        Confirmed();
        return;
    }
    // Not yet: asked again at the next tick, until the time is over.
    if (!recheck_) Hollow();
}

void IdleInhibitor::EndConfirm() {
    confirming_ = false;
    if (recheck_) platform_.StopTimer(recheck_);
    recheck_ = 0;
    check_.reset();
}

void IdleInhibitor::Confirmed() {
    EndConfirm();
    Report(heldWay_, AwakeAnswer::Accepted);
}

void IdleInhibitor::Hollow() {
    // Granted, but the session does not hold it: given back, and counted
    // as a refusal.
    AwakeWay way = heldWay_;
    EndConfirm();
    SendRelease(way, heldCookie_, heldHandle_, heldSender_);
    heldWay_ = AwakeWay::Nothing;
    Report(way, AwakeAnswer::Refused);
}

void IdleInhibitor::Drop(Call* call) {
    for (auto it = calls_.begin(); it != calls_.end(); ++it) {
        if (it->get() != call) continue;
        // Its PeerCall may be the one answering: it allows that.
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
        // The request is over: nothing to give back.
        bool confirming = self->confirming_;
        self->EndConfirm();
        self->heldWay_ = AwakeWay::Nothing;
        if (confirming)
            self->Report(AwakeWay::PortalInhibit, AwakeAnswer::Refused);
        else
            self->ReportLost(AwakeWay::PortalInhibit);
        return 0;
    }
    // A failure that overtakes the request's own reply.
    for (auto& call : self->calls_)
        if (call->way == AwakeWay::PortalInhibit && EndsWithElement(path, call->token)) call->failed = true;
    return 0;
}

void IdleInhibitor::OwnerChanged(AwakeWay way, const std::string& owner) {
    if (heldWay_ != way || owner == heldSender_) return;
    // The holder has left the bus, or handed the name on: what it held is
    // gone. A holder that lives on under another name is told to let go.
    SendRelease(way, heldCookie_, heldHandle_, heldSender_);
    bool confirming = confirming_;
    EndConfirm();
    heldWay_ = AwakeWay::Nothing;
    if (confirming)
        Report(way, AwakeAnswer::Refused);
    else
        ReportLost(way);
}

void IdleInhibitor::SendRelease(AwakeWay way, uint32_t cookie, const std::string& handle,
                                const std::string& holder) {
    sd_bus* bus = bus_.Get();
    if (!bus) return;
    const Service& service = ServiceOf(way);
    // To the process that granted it, never to whoever owns the name now:
    // a cookie means nothing to another process.
    const char* to = holder.empty() ? service.name : holder.c_str();
    sd_bus_message* m = nullptr;
    int r = 0;
    switch (way) {
    case AwakeWay::GnomeInhibit:
        r = sd_bus_message_new_method_call(bus, &m, to, service.path, service.interface, "Uninhibit");
        if (r >= 0) r = sd_bus_message_append(m, "u", cookie);
        break;
    case AwakeWay::ScreenSaverInhibit:
        r = sd_bus_message_new_method_call(bus, &m, to, service.path, service.interface, "UnInhibit");
        if (r >= 0) r = sd_bus_message_append(m, "u", cookie);
        break;
    default:
        r = sd_bus_message_new_method_call(bus, &m, to, handle.c_str(), kRequestInterface, "Close");
        break;
    }
    // Sent as a message that wants no reply.
    if (r >= 0) r = sd_bus_message_set_expect_reply(m, 0);
    if (r >= 0) r = sd_bus_send(bus, m, nullptr);
    sd_bus_message_unref(m);
    if (r < 0) {
        std::string what = std::string("cannot give back the idle inhibition of ") + service.name;
        Complain(what.c_str(), r);
    }
}

void IdleInhibitor::Release() {
    // From now on any grant is late, and given back as it comes.
    asking_ = nullptr;
    if (heldWay_ == AwakeWay::Nothing) return;
    AwakeWay way = heldWay_;
    EndConfirm();
    SendRelease(way, heldCookie_, heldHandle_, heldSender_);
    heldWay_ = AwakeWay::Nothing;
    // sd-bus writes at once when nothing else is queued. If something is,
    // the bus gets a short, bounded moment to take it; never a flush, which
    // waits without limit on a bus that has stopped reading. The service
    // drops the inhibition anyway when our connection closes.
    sd_bus* bus = bus_.Get();
    if (!bus) return;
    uint64_t until = LinuxPlatform::NowMs() + kReleaseWaitMs;
    for (;;) {
        int events = sd_bus_get_events(bus);
        uint64_t now = LinuxPlatform::NowMs();
        if (events < 0 || !(events & POLLOUT) || now >= until) return;
        pollfd fd{sd_bus_get_fd(bus), POLLOUT, 0};
        if (fd.fd < 0 || poll(&fd, 1, static_cast<int>(until - now)) <= 0) return;
        // Writes what the socket takes now; it never waits.
        if (sd_bus_process(bus, nullptr) < 0) return;
    }
}

}  // namespace kit::lnx
