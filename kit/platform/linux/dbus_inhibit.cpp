// The idle inhibitors on the session bus (see dbus_inhibit.h).
#include "dbus_inhibit.h"

#include <poll.h>
#include <systemd/sd-bus.h>
#include <sys/random.h>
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

// A handle_token nobody else can guess: until the portal's reply names
// the request, a Response on its path is believed from the portal's owner
// only, and with the token unguessable nobody can even name the path.
std::string RandomToken() {
    uint32_t words[4] = {};
    if (getrandom(words, sizeof words, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof words)) {
        // No source of entropy: the clock and our pid, which the sender
        // check still backs.
        words[0] = static_cast<uint32_t>(LinuxPlatform::NowMs());
        words[1] = static_cast<uint32_t>(getpid());
    }
    char text[48];
    std::snprintf(text, sizeof text, "kit_awake_%08x%08x%08x%08x", words[0], words[1], words[2], words[3]);
    return text;
}

// What an error from an inhibiting service says, for a user.
std::string Words(const sd_bus_error* error) {
    const char* name = error && error->name ? error->name : "no reason given";
    if (sd_bus_error_has_name(error, "org.freedesktop.DBus.Error.ServiceUnknown") ||
        sd_bus_error_has_name(error, "org.freedesktop.DBus.Error.NameHasNoOwner"))
        return "is not on the session bus";
    if (sd_bus_error_has_name(error, "org.freedesktop.DBus.Error.NoReply") ||
        sd_bus_error_has_name(error, "org.freedesktop.DBus.Error.Timeout") ||
        sd_bus_error_has_name(error, "org.freedesktop.DBus.Error.TimedOut"))
        return std::string("gave no answer (") + name + ")";
    if (PeerCall::NotReady(error)) return std::string("could not take it (") + name + ")";
    return std::string("refused it (") + name + ")";
}

bool EndsWithElement(std::string_view path, std::string_view element) {
    return path.size() > element.size() && path.substr(path.size() - element.size()) == element &&
           path[path.size() - element.size() - 1] == '/';
}

}  // namespace

struct IdleInhibitor::Call {
    AwakeWay way;
    AwakeConfirmation confirm;
    std::string token;               // the portal's handle_token
    std::unique_ptr<PeerCall> call;
    bool failed = false;             // the portal said so before its reply came
    bool abandoned = false;          // no longer wanted: a grant is given back
    // A call given up on stays here until its answer comes (or the bus
    // goes), so that a late grant can be decided on.
};

// One confirmation: the session's answer may take a few calls (the list of
// inhibitors, then each one's app id).
struct IdleInhibitor::Question {
    std::vector<std::unique_ptr<PeerCall>> calls;
    std::size_t waiting = 0;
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
        AwakeWay held = announced_;
        AwakeWay asked = asking_ ? asking_->way : heldWay_;
        EndConfirm();
        asking_ = nullptr;
        heldWay_ = announced_ = AwakeWay::Nothing;
        calls_.clear();
        portalResponses_ = sd_bus_slot_unref(portalResponses_);
        if (asked != AwakeWay::Nothing && asked != held) Post(asked, AwakeAnswer::Refused, "the session bus went");
        if (held != AwakeWay::Nothing)
            posts_.Post([this, held] {
                if (events_.lost) events_.lost(held, "the session bus went");
            });
    });
}

IdleInhibitor::~IdleInhibitor() {
    Release();
    bus_.Forget(this);
    EndConfirm();
    calls_.clear();
    sd_bus_slot_unref(portalResponses_);
}

std::size_t IdleInhibitor::Index(AwakeWay way) const {
    return static_cast<std::size_t>(way) - static_cast<std::size_t>(AwakeWay::GnomeInhibit);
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

void IdleInhibitor::Answer(AwakeWay way, AwakeAnswer answer, const std::string& why) {
    if (announced_ == way) {
        // Renewed or checked again: the chooser hears only of a loss.
        if (answer == AwakeAnswer::Accepted) return;
        announced_ = AwakeWay::Nothing;
        auto lost = events_.lost;
        if (lost) lost(way, why);
        return;
    }
    if (answer == AwakeAnswer::Accepted) announced_ = way;
    auto answered = events_.answered;
    if (answered) answered(way, answer, why);
}

void IdleInhibitor::Post(AwakeWay way, AwakeAnswer answer, const std::string& why) {
    posts_.Post([this, way, answer, why] { Answer(way, answer, why); });
}

void IdleInhibitor::WatchPortal() {
    if (portalResponses_) return;
    // The portal tells of a failed request only through a Response on the
    // request's path; the sender is checked against the portal's owner in
    // the handler, since a match names a sender by its unique name only.
    int r = bus_.AddMatch(&portalResponses_,
                          "type='signal',interface='org.freedesktop.portal.Request',member='Response',"
                          "path_namespace='/org/freedesktop/portal/desktop/request'",
                          &Handlers::OnPortalResponse, this, "the portal's answers to idle inhibitions");
    if (r < 0) Complain("cannot watch the portal's answers to idle inhibitions", r);
}

void IdleInhibitor::Ask(AwakeWay way, AwakeConfirmation confirm) {
    if (!bus_.Get() || !IsInhibition(way) || announced_ != AwakeWay::Nothing) {
        Post(way, AwakeAnswer::Refused, "was not asked: another inhibition is held");
        return;
    }
    // The chooser asks the way it prefers now: whatever else was out is
    // no longer wanted.
    Abandon();
    Send(way, confirm);
}

void IdleInhibitor::Abandon() {
    if (asking_) {
        asking_->abandoned = true;
        asking_ = nullptr;
    }
    if (heldWay_ != AwakeWay::Nothing && announced_ != heldWay_) {
        // Granted and still being confirmed.
        EndConfirm();
        SendRelease(heldWay_, heldCookie_, heldHandle_, heldSender_);
        heldWay_ = AwakeWay::Nothing;
    }
}

void IdleInhibitor::Send(AwakeWay way, AwakeConfirmation confirm) {
    if (way == AwakeWay::PortalInhibit) WatchPortal();
    const Service& service = ServiceOf(way);
    auto owned = std::make_unique<Call>(Call{way, confirm, {}, nullptr, false, false});
    Call* call = owned.get();
    if (way == AwakeWay::PortalInhibit) call->token = RandomToken();

    PeerCall::Arguments arguments = [this, way, call](sd_bus_message* m) {
        switch (way) {
        case AwakeWay::GnomeInhibit:
            return sd_bus_message_append(m, "susu", appId_.c_str(), 0u, reason_.c_str(), kIdleFlag);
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
    events.answered = [this, call](sd_bus_message* m, bool late) { Reply(*call, m, late); };
    events.gaveUp = [this, call] { GaveUp(*call); };
    call->call = std::make_unique<PeerCall>(bus_, PeerCall::Target{service.name, service.path, service.interface, "Inhibit"},
                                            std::move(arguments), kGiveUpMs, std::move(events));
    int r = call->call->Send();
    if (r < 0) {
        std::string what = std::string("cannot ask ") + service.name + " for an idle inhibition";
        Complain(what.c_str(), r);
        Post(way, AwakeAnswer::Refused, std::string("could not be asked (") + std::strerror(-r) + ")");
        return;
    }
    asking_ = call;
    calls_.push_back(std::move(owned));
}

void IdleInhibitor::GaveUp(Call& call) {
    if (&call != asking_) return;
    asking_ = nullptr;
    // The call stays out: its answer decides when it comes.
    char why[48];
    std::snprintf(why, sizeof why, "did not answer within %u s", static_cast<unsigned>(kGiveUpMs / 1000));
    Answer(call.way, AwakeAnswer::NoAnswer, why);
}

void IdleInhibitor::Reply(Call& call, sd_bus_message* m, bool late) {
    bool current = &call == asking_;
    if (current) asking_ = nullptr;
    AwakeWay way = call.way;
    AwakeConfirmation confirm = call.confirm;
    bool failed = call.failed;
    bool abandoned = call.abandoned;

    uint32_t cookie = 0;
    std::string handle;
    bool granted = false;
    std::string why;
    if (const sd_bus_error* error = sd_bus_message_get_error(m)) {
        why = Words(error);
    } else {
        if (way == AwakeWay::PortalInhibit) {
            const char* path = nullptr;
            // The handle names the request, which is what Close ends.
            granted = sd_bus_message_read(m, "o", &path) > 0 && path;
            if (granted) handle = path;
        } else {
            granted = sd_bus_message_read(m, "u", &cookie) > 0;
        }
        if (!granted) {
            Malformed(m, ServiceOf(way).name, "Inhibit", way == AwakeWay::PortalInhibit ? "o" : "u",
                      "counted as a refusal");
            why = "answered with something that is not a grant";
        }
    }
    const char* sender = sd_bus_message_get_sender(m);
    std::string from = sender ? sender : "";
    Drop(&call);

    if (!granted) {
        // A late refusal changes nothing: the chooser heard NoAnswer.
        if (current) Answer(way, AwakeAnswer::Refused, why);
        return;
    }
    std::size_t i = Index(way);
    bool fromOwner = !ownerKnown_[i] || from == owners_[i];
    bool keep = !failed && !abandoned && fromOwner && heldWay_ == AwakeWay::Nothing;
    if (keep && !current) {
        // Late: kept if nothing holds, as the chooser sees it now.
        keep = late && announced_ == AwakeWay::Nothing && events_.lateGrant && events_.lateGrant(way);
    }
    if (!keep) {
        // Given back at once, to the process that granted it.
        SendRelease(way, cookie, handle, from);
        if (!current) return;
        if (!fromOwner && !owners_[i].empty()) {
            // The name changed hands while we asked: its owner now is asked.
            Send(way, confirm);
            return;
        }
        Answer(way, AwakeAnswer::Refused,
               failed ? "ended the request before granting it" : "granted it from a process that has left it");
        return;
    }
    // A late grant kept: whatever was asked since is dropped.
    if (!current) Abandon();
    Hold(way, cookie, handle, from, confirm);
}

void IdleInhibitor::Hold(AwakeWay way, uint32_t cookie, const std::string& handle, const std::string& sender,
                         AwakeConfirmation confirm) {
    heldWay_ = way;
    heldCookie_ = cookie;
    heldHandle_ = handle;
    heldSender_ = sender;
    confirm_ = confirm;
    if (confirm.check == AwakeCheck::NoCheck) {
        Answer(way, AwakeAnswer::Accepted, "");
        return;
    }
    StartConfirm(confirm.withinMs, false);
}

void IdleInhibitor::StartConfirm(uint32_t withinMs, bool renewOnNo) {
    EndConfirm();
    confirming_ = true;
    renewOnNo_ = renewOnNo;
    confirmUntilMs_ = LinuxPlatform::NowMs() + withinMs;
    // Without a time (or a timer) the first answer decides.
    if (withinMs) recheck_ = platform_.StartTimer(kRecheckMs, [this] { Tick(); });
    Inquire();
}

void IdleInhibitor::Tick() {
    if (!confirming_) return;
    // A question that is never answered ends with the time too.
    if (LinuxPlatform::NowMs() >= confirmUntilMs_) {
        Hollow();
        return;
    }
    Inquire();
}

void IdleInhibitor::Inquire() {
    if (!confirming_ || question_) return;   // one question at a time
    question_ = std::make_unique<Question>();
    if (confirm_.check == AwakeCheck::GnomeIsInhibited)
        AskGnome(*question_);
    else
        AskKde(*question_);
}

bool IdleInhibitor::Ours(const std::string& appId) const {
    // GNOME's ScreenSaver proxy hands on the application name as app id.
    return !appId.empty() && (appId == appId_ || appId == appName_);
}

void IdleInhibitor::AskGnome(Question& q) {
    const Service& gnome = kServices[0];
    // Asking must not start a service that is not running.
    auto target = [](const char* path, const char* interface, const char* member) {
        PeerCall::Target t{kServices[0].name, path, interface, member};
        t.autoStart = false;
        return t;
    };
    // A session manager without the list of inhibitors: whether anything
    // inhibits idleness, for the whole session.
    auto wholeSession = [this, &q, target] {
        PeerCall::Events events;
        events.answered = [this](sd_bus_message* m, bool) {
            int yes = 0;
            if (sd_bus_message_is_method_error(m, nullptr)) {
                Checked(Check::CannotAsk);
            } else if (sd_bus_message_read(m, "b", &yes) <= 0) {
                Malformed(m, kServices[0].name, "IsInhibited", "b", "the grant stands");
                Checked(Check::CannotAsk);
            } else {
                Checked(yes ? Check::Yes : Check::No);
            }
        };
        q.calls.push_back(std::make_unique<PeerCall>(
            bus_, target(kServices[0].path, kServices[0].interface, "IsInhibited"),
            [](sd_bus_message* m) { return sd_bus_message_append(m, "u", kIdleFlag); }, 0, std::move(events)));
        if (q.calls.back()->Send() < 0) Checked(Check::CannotAsk);
    };
    PeerCall::Events events;
    events.answered = [this, &q, target, wholeSession](sd_bus_message* m, bool) {
        if (sd_bus_message_is_method_error(m, nullptr)) {
            wholeSession();
            return;
        }
        std::vector<std::string> paths;
        int r = sd_bus_message_enter_container(m, 'a', "o");
        const char* path = nullptr;
        while (r > 0 && (r = sd_bus_message_read(m, "o", &path)) > 0) paths.emplace_back(path);
        if (r < 0) {
            Malformed(m, kServices[0].name, "GetInhibitors", "ao", "asked for the whole session instead");
            wholeSession();
            return;
        }
        if (paths.empty()) {
            Checked(Check::No);
            return;
        }
        // Each inhibitor's app id, from the process that listed it.
        const char* sender = sd_bus_message_get_sender(m);
        q.waiting = paths.size();
        for (const std::string& each : paths) {
            PeerCall::Target t = target(each.c_str(), "org.gnome.SessionManager.Inhibitor", "GetAppId");
            if (sender) t.destination = sender;
            PeerCall::Events one;
            one.answered = [this, &q](sd_bus_message* answer, bool) {
                const char* id = nullptr;
                // One that went meanwhile, or answers nonsense, is not ours.
                if (!sd_bus_message_is_method_error(answer, nullptr) && sd_bus_message_read(answer, "s", &id) > 0 &&
                    id && Ours(id)) {
                    Checked(Check::Yes);
                    return;
                }
                if (--q.waiting == 0) Checked(Check::No);
            };
            q.calls.push_back(std::make_unique<PeerCall>(bus_, std::move(t), nullptr, 0, std::move(one)));
            if (q.calls.back()->Send() < 0 && --q.waiting == 0) {
                Checked(Check::No);
                return;
            }
        }
    };
    q.calls.push_back(std::make_unique<PeerCall>(bus_, target(gnome.path, gnome.interface, "GetInhibitors"), nullptr,
                                                 0, std::move(events)));
    if (q.calls.back()->Send() < 0) Checked(Check::CannotAsk);
}

void IdleInhibitor::AskKde(Question& q) {
    PeerCall::Target has{kPolicyAgent.name, kPolicyAgent.path, kPolicyAgent.interface, "HasInhibition"};
    has.autoStart = false;
    PeerCall::Events events;
    events.answered = [this, &q](sd_bus_message* m, bool) {
        int yes = 0;
        if (sd_bus_message_is_method_error(m, nullptr)) {
            Checked(Check::CannotAsk);
            return;
        }
        if (sd_bus_message_read(m, "b", &yes) <= 0) {
            Malformed(m, kPolicyAgent.name, "HasInhibition", "b", "the grant stands");
            Checked(Check::CannotAsk);
            return;
        }
        if (!yes) {
            Checked(Check::No);
            return;
        }
        // Held, but by whom: powerdevil names every inhibition it enforces,
        // with the application's name and reason.
        const char* sender = sd_bus_message_get_sender(m);
        AskKdeWho(q, sender ? sender : "");
    };
    q.calls.push_back(std::make_unique<PeerCall>(
        bus_, std::move(has), [](sd_bus_message* m) { return sd_bus_message_append(m, "u", kScreenSettingsPolicy); },
        0, std::move(events)));
    if (q.calls.back()->Send() < 0) Checked(Check::CannotAsk);
}

void IdleInhibitor::AskKdeWho(Question& q, const std::string& sender) {
    // Plasma 6.7 on offers the property ActiveInhibitions, a(ssssu): (kind,
    // application, reason, mode, policies); ListInhibitions is deprecated
    // there. An older powerdevil has no such property: its list is asked.
    PeerCall::Target get{kPolicyAgent.name, kPolicyAgent.path, "org.freedesktop.DBus.Properties", "Get"};
    get.autoStart = false;
    if (!sender.empty()) get.destination = sender;
    PeerCall::Events events;
    events.answered = [this, &q, sender](sd_bus_message* m, bool) {
        if (sd_bus_message_is_method_error(m, nullptr)) {
            AskKdeList(q, sender);
            return;
        }
        char type = 0;
        const char* contents = nullptr;
        if (sd_bus_message_peek_type(m, &type, &contents) <= 0 || type != 'v' || !contents ||
            std::strcmp(contents, "a(ssssu)") != 0) {
            std::fprintf(stderr, "%s: %s answered ActiveInhibitions with \"%s\" where \"a(ssssu)\" was due; its "
                         "ListInhibitions is asked instead\n", platform_.Program().name.c_str(), kPolicyAgent.name,
                         type == 'v' && contents ? contents : sd_bus_message_get_signature(m, 1));
            AskKdeList(q, sender);
            return;
        }
        int r = sd_bus_message_enter_container(m, 'v', "a(ssssu)");
        if (r > 0) r = sd_bus_message_enter_container(m, 'a', "(ssssu)");
        const char *kind = nullptr, *application = nullptr, *reason = nullptr, *mode = nullptr;
        uint32_t policies = 0;
        bool ours = false;
        while (r > 0 && (r = sd_bus_message_read(m, "(ssssu)", &kind, &application, &reason, &mode, &policies)) > 0)
            ours = ours || (application && reason && Ours(application) && reason_ == reason);
        if (r < 0) {
            Malformed(m, kPolicyAgent.name, "ActiveInhibitions", "a(ssssu)", "the grant stands");
            Checked(Check::Yes);
            return;
        }
        Checked(ours ? Check::Yes : Check::No);
    };
    q.calls.push_back(std::make_unique<PeerCall>(
        bus_, std::move(get),
        [](sd_bus_message* m) { return sd_bus_message_append(m, "ss", kPolicyAgent.interface, "ActiveInhibitions"); },
        0, std::move(events)));
    if (q.calls.back()->Send() < 0) AskKdeList(q, sender);
}

void IdleInhibitor::AskKdeList(Question& q, const std::string& sender) {
    PeerCall::Target list{kPolicyAgent.name, kPolicyAgent.path, kPolicyAgent.interface, "ListInhibitions"};
    list.autoStart = false;
    if (!sender.empty()) list.destination = sender;
    PeerCall::Events named;
    named.answered = [this](sd_bus_message* answer, bool) {
        // Without a list, the session-wide answer is all there is.
        if (sd_bus_message_is_method_error(answer, nullptr)) {
            Checked(Check::Yes);
            return;
        }
        // a(ss) up to Plasma 6.6; 6.7 answers aas (each [application,
        // reason]) where its introspection says a{ss}.
        char type = 0;
        const char* contents = nullptr;
        int r = sd_bus_message_peek_type(answer, &type, &contents);
        const bool pairs = r > 0 && type == 'a' && contents && std::strcmp(contents, "(ss)") == 0;
        const bool lists = r > 0 && type == 'a' && contents && std::strcmp(contents, "as") == 0;
        bool ours = false;
        r = pairs || lists ? sd_bus_message_enter_container(answer, 'a', contents) : -EBADMSG;
        while (r > 0) {
            const char *application = nullptr, *reason = nullptr;
            if (pairs) {
                r = sd_bus_message_read(answer, "(ss)", &application, &reason);
            } else {
                r = sd_bus_message_enter_container(answer, 'a', "s");
                if (r <= 0) break;
                // Its first two strings; any more are read past.
                if ((r = sd_bus_message_read(answer, "s", &application)) > 0 &&
                    (r = sd_bus_message_read(answer, "s", &reason)) == 0)
                    reason = nullptr;
                while (r > 0) r = sd_bus_message_skip(answer, "s");
                if (r == 0) r = sd_bus_message_exit_container(answer);
            }
            if (r > 0) ours = ours || (application && reason && Ours(application) && reason_ == reason);
        }
        if (r < 0) {
            Malformed(answer, kPolicyAgent.name, "ListInhibitions", "a(ss)\" or \"aas", "the grant stands");
            Checked(Check::Yes);
            return;
        }
        Checked(ours ? Check::Yes : Check::No);
    };
    q.calls.push_back(std::make_unique<PeerCall>(bus_, std::move(list), nullptr, 0, std::move(named)));
    if (q.calls.back()->Send() < 0) Checked(Check::Yes);
}

void IdleInhibitor::Checked(Check answer) {
    // May run inside one of the question's own calls: they allow that.
    question_.reset();
    if (!confirming_) return;
    if (answer != Check::No) {
        // Yes, or the session cannot be asked: the grant stands.
        EndConfirm();
        Answer(heldWay_, AwakeAnswer::Accepted, "");
        return;
    }
    if (renewOnNo_) {
        Renew();
        return;
    }
    // Not yet: asked again at the next tick, until the time is over.
    if (!recheck_) Hollow();
}

std::string IdleInhibitor::ConfirmerName() const {
    return confirm_.check == AwakeCheck::GnomeIsInhibited ? "GNOME's session manager" : "powerdevil";
}

void IdleInhibitor::Hollow() {
    // Granted, but the session does not hold it: given back, and counted
    // as a refusal.
    AwakeWay way = heldWay_;
    char why[160];
    std::snprintf(why, sizeof why, "granted it, but %s did not hold it for us within %u s", ConfirmerName().c_str(),
                  static_cast<unsigned>((confirm_.withinMs + 999) / 1000));
    EndConfirm();
    SendRelease(way, heldCookie_, heldHandle_, heldSender_);
    heldWay_ = AwakeWay::Nothing;
    Answer(way, AwakeAnswer::Refused, why);
}

void IdleInhibitor::Renew() {
    // Given back first, then asked again: see the head of dbus_inhibit.h
    // for why in that order.
    AwakeWay way = heldWay_;
    AwakeConfirmation confirm = confirm_;
    EndConfirm();
    SendRelease(way, heldCookie_, heldHandle_, heldSender_);
    heldWay_ = AwakeWay::Nothing;
    Send(way, confirm);
}

void IdleInhibitor::EndConfirm() {
    confirming_ = false;
    renewOnNo_ = false;
    if (recheck_) platform_.StopTimer(recheck_);
    recheck_ = 0;
    if (settle_) platform_.StopTimer(settle_);
    settle_ = 0;
    question_.reset();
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
    if (!path || !sender || sd_bus_message_read(m, "u", &response) <= 0 || response == 0) return 0;

    if (self->heldWay_ == AwakeWay::PortalInhibit && self->heldHandle_ == path && self->heldSender_ == sender) {
        // The request is over: nothing to give back.
        self->EndConfirm();
        self->heldWay_ = AwakeWay::Nothing;
        self->Answer(AwakeWay::PortalInhibit, AwakeAnswer::Refused, "ended the request");
        return 0;
    }
    // A failure that overtakes the request's own reply, from the portal
    // itself only: anyone else's Response would make a real grant be given
    // back.
    std::size_t i = self->Index(AwakeWay::PortalInhibit);
    if (!self->ownerKnown_[i] || self->owners_[i] != sender) return 0;
    for (auto& call : self->calls_)
        if (call->way == AwakeWay::PortalInhibit && EndsWithElement(path, call->token)) call->failed = true;
    return 0;
}

bool IdleInhibitor::OwnerChanged(AwakeWay way, const std::string& owner) {
    if (!IsInhibition(way)) return false;
    std::size_t i = Index(way);
    std::string before = owners_[i];
    bool known = ownerKnown_[i];
    owners_[i] = owner;
    ownerKnown_[i] = true;
    if (heldWay_ == way && owner != heldSender_) {
        if (!owner.empty()) {
            // Handed on, or restarted: the old owner is told to let go (if it
            // still runs), and the new one is asked.
            Renew();
            return false;
        }
        // The holder has left the bus, and what it held with it.
        SendRelease(way, heldCookie_, heldHandle_, heldSender_);
        EndConfirm();
        heldWay_ = AwakeWay::Nothing;
        announced_ = AwakeWay::Nothing;
        return true;
    }
    if (asking_ && asking_->way == way && known && !before.empty() && !owner.empty() && before != owner) {
        // Asked of a process that has handed the name on: the new owner is
        // asked, and the old one's grant, should it come, given back. (A
        // name that gets its first owner while we ask is the bus starting
        // the service for our call: that call is the one.)
        AwakeConfirmation confirm = asking_->confirm;
        asking_->abandoned = true;
        asking_ = nullptr;
        Send(way, confirm);
    }
    return false;
}

void IdleInhibitor::ConfirmerChanged(AwakeCheck changed, const AwakeFacts& facts) {
    if (heldWay_ == AwakeWay::Nothing) {
        // A grant still to come is confirmed as the session is now.
        if (asking_) asking_->confirm = ConfirmationFor(asking_->way, facts);
        return;
    }
    confirm_ = ConfirmationFor(heldWay_, facts);
    if (confirm_.check != changed) return;
    // Being confirmed by a process that is gone: the new one may never have
    // heard of the grant, and it is asked for afresh. Held: one look, and
    // asked for afresh if the new owner does not hold it. Either after the
    // new owner's moment to settle (see the head of dbus_inhibit.h); any
    // change of what is held meanwhile ends the wait (EndConfirm).
    bool renew = confirming_ && !renewOnNo_;
    EndConfirm();
    settle_ = platform_.StartTimer(kConfirmerSettleMs, [this, renew] {
        platform_.StopTimer(settle_);
        settle_ = 0;
        if (renew)
            Renew();
        else
            StartConfirm(0, true);
    });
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
    // From now on any grant is unwanted, and given back as it comes.
    Abandon();
    announced_ = AwakeWay::Nothing;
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
