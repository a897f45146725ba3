// The resident notification that stands in for the tray icon (see
// dbus_notify.h).
#include "dbus_notify.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace kit::lnx {

namespace {

constexpr const char* kServer = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
// How long a server has to answer before the program goes on without the
// answer, which it still takes whenever it comes.
constexpr uint32_t kAnswerMs = 5000;
// How long a withdrawal is waited for.
constexpr uint32_t kCloseMs = 2000;

DesktopNotice* Self(void* self) { return static_cast<DesktopNotice*>(self); }

bool Named(const sd_bus_error* error, std::initializer_list<const char*> names) {
    for (const char* name : names)
        if (sd_bus_error_has_name(error, name)) return true;
    return false;
}

// What an error that ends a call to the server says, for the one line the
// tray prints: no server at all, a server that kept silent, one that has no
// such object or method (not ready, even past the time a new one is
// given), or one that said no, in the words `refused` gives.
std::string Failure(const sd_bus_error* error, const char* refused) {
    if (Named(error, {"org.freedesktop.DBus.Error.ServiceUnknown", "org.freedesktop.DBus.Error.NameHasNoOwner"}))
        return "no notification server is running";
    if (Named(error, {"org.freedesktop.DBus.Error.NoReply", "org.freedesktop.DBus.Error.Timeout",
                      "org.freedesktop.DBus.Error.TimedOut"}))
        return "the notification server did not answer";
    if (PeerCall::NotReady(error)) return "the notification server is not ready";
    return refused;
}

}  // namespace

DesktopNotice::DesktopNotice(LinuxPlatform& x, TrayClient& client, std::function<void()> onChanged)
    : x_(x), client_(client), onChanged_(std::move(onChanged)) {}

DesktopNotice::~DesktopNotice() {
    Hide();
    Drop();
}

void DesktopNotice::Show(const Bitmap& image) {
    wanted_ = true;
    if (!sni::SameImage(image, image_)) {
        image_ = image;
        imageShown_ = false;
    }
    if (!bus_) {
        bus_ = x_.Bus().Get();
        if (!bus_) {
            Unavailable("no session bus", nullptr);
            return;
        }
    }
    Watch();
    if (!capsKnown_) {
        AskCapabilities();
        return;
    }
    // A notification closed a moment ago comes back when its time is up.
    if (resendTimer_ == 0) Send();
}

void DesktopNotice::Hide() {
    wanted_ = false;
    if (resendTimer_) {
        x_.StopTimer(resendTimer_);
        resendTimer_ = 0;
    }
    resendDue_ = false;
    // One still on its way is closed when its id comes back.
    if (id_) Close(id_, owner_);
    id_ = 0;
}

bool DesktopNotice::Leaving() const {
    return !closes_.empty() || !strays_.empty() || (notify_ && notify_->Pending() && !wanted_);
}

void DesktopNotice::Drop() {
    if (resendTimer_) {
        x_.StopTimer(resendTimer_);
        resendTimer_ = 0;
    }
    server_.reset();
    actionMatch_ = sd_bus_slot_unref(actionMatch_);
    closedMatch_ = sd_bus_slot_unref(closedMatch_);
    caps_.reset();
    notify_.reset();
    strays_.clear();
    staleClose_.reset();
    closes_.clear();
    bus_ = nullptr;
    owner_.clear();
    serverOwner_.clear();
    staleOwner_.clear();
    staleId_ = 0;
    capsKnown_ = false;
    resendDue_ = false;
    id_ = 0;
    available_ = false;
}

void DesktopNotice::Changed() {
    posts_.Post([this] {
        if (onChanged_) onChanged_();
    });
}

std::unique_ptr<PeerCall> DesktopNotice::Call(const char* member, PeerCall::Arguments arguments, uint32_t waitMs,
                                              std::function<void(sd_bus_message*, bool)> answered,
                                              std::function<void()> gaveUp, const std::string& at) {
    PeerCall::Target target{kServer, kPath, kServer, member};
    if (!at.empty()) {
        // One server in particular, by its unique name: never started by
        // the bus, and an error from one that has gone is final (a unique
        // name never comes back).
        target.service = at;
        target.autoStart = false;
    }
    auto call = std::make_unique<PeerCall>(x_.Bus(), std::move(target), std::move(arguments), waitMs,
                                           PeerCall::Events{std::move(answered), std::move(gaveUp)});
    if (call->Send() < 0) return nullptr;
    return call;
}

void DesktopNotice::Watch() {
    if (server_) return;
    // The server's own signals only (checked again against its unique name
    // as they come): other programs' notifications are no concern of ours.
    std::string rule = std::string("type='signal',sender='") + kServer + "',path='" + kPath + "',interface='" +
                       kServer + "',member=";
    int r = x_.Bus().AddMatch(&actionMatch_, (rule + "'ActionInvoked'").c_str(), &DesktopNotice::OnActionInvoked,
                              this, "the notification's commands");
    if (r >= 0)
        r = x_.Bus().AddMatch(&closedMatch_, (rule + "'NotificationClosed'").c_str(), &DesktopNotice::OnClosed, this,
                              "the notification's closing");
    if (r < 0)
        std::fprintf(stderr, "%s: cannot follow the desktop notification: %s\n", x_.Program().name.c_str(),
                     std::strerror(-r));
    server_ = std::make_unique<NameWatch>(x_.Bus(), kServer, [this](const std::string& owner) { ServerChanged(owner); });
}

void DesktopNotice::AskCapabilities() {
    if (caps_ || !bus_) return;
    // To the well-known name, so that the bus starts a server that is
    // installed but not running.
    capsTo_ = serverOwner_;
    caps_ = Call(
        "GetCapabilities", nullptr, kAnswerMs, [this](sd_bus_message* m, bool late) { Capabilities(m, late); },
        [this] { Unavailable("the notification server did not answer within 5 s", nullptr); });
    if (!caps_) Unavailable("cannot ask the notification server", nullptr);
}

void DesktopNotice::Capabilities(sd_bus_message* m, bool /*late*/) {
    caps_.reset();
    if (const sd_bus_error* error = sd_bus_message_get_error(m)) {
        Unavailable(Failure(error, "the notification server refused to say what it can show"), error);
        return;
    }
    bool actions = false, persistence = false;
    int r = sd_bus_message_enter_container(m, 'a', "s");
    const char* capability = nullptr;
    while (r > 0 && (r = sd_bus_message_read(m, "s", &capability)) > 0) {
        if (std::strcmp(capability, "actions") == 0) actions = true;
        if (std::strcmp(capability, "persistence") == 0) persistence = true;
    }
    if (r < 0) {
        Unavailable("the notification server's capabilities make no sense", nullptr);
        return;
    }
    if (!actions) {
        Unavailable("the notification server shows no commands", nullptr);
        return;
    }
    const char* sender = sd_bus_message_get_sender(m);
    std::string from = sender ? sender : "";
    // An answer from a server that has handed its name on since the
    // question went out says nothing of its successor: that one is asked.
    // (Only a change seen meanwhile counts, so that a watch that hears of
    // no change at all, on a bus that refused it, cannot make us ask for
    // ever.)
    if (serverOwner_ != capsTo_ && from != serverOwner_) {
        AskCapabilities();
        return;
    }
    owner_ = from;
    capsKnown_ = true;
    persistence_ = persistence;
    bool was = available_;
    available_ = true;
    if (wanted_) Send();
    if (!was) Changed();
}

void DesktopNotice::Send() {
    if (!wanted_ || !bus_ || !capsKnown_) return;
    // One at a time: the next goes once the one in flight, or the old
    // server's withdrawal, is answered.
    if ((notify_ && notify_->Pending()) || staleClose_) {
        resendDue_ = true;
        return;
    }
    resendDue_ = false;
    sni::NoticeContent content = sni::NoticeFrom(client_.MenuEntries(), x_.Program().className);
    if (id_ && content == content_ && imageShown_ && !bannerDue_) return;

    // Our own id replaces what it shows; a server's successor is handed the
    // old server's id, which it replaces if it knows it (GNOME Shell keeps
    // the notifications a relay that died passed it).
    uint32_t replaces = id_ ? id_ : staleId_;
    uint64_t now = LinuxPlatform::NowMs();
    // Normal the first time: one banner says where the program went. Later
    // ones (after a dismissal, a restart of the server, a spell in a tray)
    // go quietly to the list of a server that keeps one.
    bool banner = sni::NoticeBanner(!sentOnce_, bannerDue_, persistence_, now - bannerAtMs_);
    uint8_t urgency = banner ? 1 : 0;
    std::string appName = x_.Program().className;
    std::string desktop = x_.Program().desktopId;
    std::vector<uint8_t> rgba = sni::RgbaBytes(image_);
    int32_t width = image_.width, height = image_.height;
    // Made again for every attempt (a server not ready yet is asked again).
    PeerCall::Arguments arguments = [=](sd_bus_message* m) {
        // app_name, replaces_id, app_icon (image-data below says it
        // better), summary, body.
        int r = sd_bus_message_append(m, "susss", appName.c_str(), replaces, "", content.summary.c_str(), "");
        if (r >= 0) r = sd_bus_message_open_container(m, 'a', "s");
        // A click on the body is reported as "default"; it is never shown
        // as a button (see OnActionInvoked).
        if (r >= 0) r = sd_bus_message_append(m, "ss", "default", content.summary.c_str());
        for (const sni::NoticeAction& a : content.actions)
            if (r >= 0) r = sd_bus_message_append(m, "ss", a.key.c_str(), a.label.c_str());
        if (r >= 0) r = sd_bus_message_close_container(m);

        if (r >= 0) r = sd_bus_message_open_container(m, 'a', "{sv}");
        if (r >= 0) r = sd_bus_message_append(m, "{sv}", "resident", "b", 1);
        if (r >= 0) r = sd_bus_message_append(m, "{sv}", "urgency", "y", urgency);
        if (r >= 0) r = sd_bus_message_append(m, "{sv}", "sender-pid", "x", static_cast<int64_t>(getpid()));
        if (r >= 0 && !desktop.empty()) r = sd_bus_message_append(m, "{sv}", "desktop-entry", "s", desktop.c_str());
        if (r >= 0 && !rgba.empty()) {
            r = sd_bus_message_open_container(m, 'e', "sv");
            if (r >= 0) r = sd_bus_message_append(m, "s", "image-data");
            if (r >= 0) r = sd_bus_message_open_container(m, 'v', "(iiibiiay)");
            if (r >= 0) r = sd_bus_message_open_container(m, 'r', "iiibiiay");
            if (r >= 0) r = sd_bus_message_append(m, "iiibii", width, height, width * 4, 1, 8, 4);
            if (r >= 0) r = sd_bus_message_append_array(m, 'y', rgba.data(), rgba.size());
            if (r >= 0) r = sd_bus_message_close_container(m);
            if (r >= 0) r = sd_bus_message_close_container(m);
            if (r >= 0) r = sd_bus_message_close_container(m);
        }
        if (r >= 0) r = sd_bus_message_close_container(m);
        // Never expires.
        if (r >= 0) r = sd_bus_message_append(m, "i", 0);
        return r;
    };
    uint64_t key = ++notifyKeys_;
    notify_ = Call(
        "Notify", std::move(arguments), kAnswerMs,
        [this, key](sd_bus_message* m, bool late) { NotifyAnswered(key, m, late); },
        [this, key] {
            // Of no concern once its server has handed the name on.
            if (key != notifyKey_) return;
            // A timeout, said as one; the answer still counts when it comes.
            if (!slowTold_)
                std::fprintf(stderr,
                             "%s: the desktop notification server has not answered within %u s; its answer is "
                             "taken whenever it comes\n",
                             x_.Program().name.c_str(), kAnswerMs / 1000);
            slowTold_ = true;
            Changed();
        });
    if (!notify_) {
        Unavailable("cannot send the notification", nullptr);
        return;
    }
    notifyKey_ = key;
    notifyTo_ = serverOwner_;
    bannerDue_ = false;
    if (banner) bannerAtMs_ = now;
    staleId_ = 0;
    content_ = std::move(content);
    imageShown_ = true;
    sentOnce_ = true;
    sentAtMs_ = now;
}

void DesktopNotice::NotifyAnswered(uint64_t key, sd_bus_message* m, bool late) {
    if (key != notifyKey_) {
        StrayAnswered(key, m);
        return;
    }
    notify_.reset();
    // Answered: a server slow again later is told again.
    slowTold_ = false;
    if (const sd_bus_error* error = sd_bus_message_get_error(m)) {
        if (!wanted_) {
            // A tray waiting for it to be gone may go on.
            Changed();
        } else if (PeerCall::NotReady(error) && serverOwner_ != notifyTo_) {
            // The server went before it answered: whoever owns the name now
            // (or the one the bus starts) is asked afresh.
            owner_.clear();
            capsKnown_ = false;
            AskCapabilities();
        } else {
            // Not there, not ready even past the time a server that has
            // just taken its name is given, or a refusal: none for now;
            // one that takes the name later is used.
            Unavailable(Failure(error, "the notification server refused it"), error);
        }
        return;
    }
    uint32_t id = 0;
    if (sd_bus_message_read(m, "u", &id) < 0 || id == 0) {
        Unavailable("the notification server gave no id for it", nullptr);
        return;
    }
    const char* sender = sd_bus_message_get_sender(m);
    std::string from = sender ? sender : "";
    // An id no longer wanted, or given by a server that has handed its name
    // on since the Notify went out, is closed where it was given; a
    // successor gets its own.
    if (!wanted_ || (serverOwner_ != notifyTo_ && from != serverOwner_)) {
        Close(id, from);
        if (wanted_) Send();
        return;
    }
    if (late)
        std::fprintf(stderr, "%s: the desktop notification server answered after all; its notification is kept\n",
                     x_.Program().name.c_str());
    bool news = id_ == 0;
    id_ = id;
    owner_ = from;
    // The tray says when the notification stands in for the icon.
    if (news) Changed();
    if (resendDue_) Send();
}

void DesktopNotice::StrayAnswered(uint64_t key, sd_bus_message* m) {
    auto it = std::find_if(strays_.begin(), strays_.end(), [key](const auto& s) { return s.first == key; });
    if (it == strays_.end()) return;
    // Held until the id is read: the message is the call's.
    std::unique_ptr<PeerCall> call = std::move(it->second);
    strays_.erase(it);
    uint32_t id = 0;
    const char* sender = sd_bus_message_get_sender(m);
    // Ours is with the new server now: this one's copy goes.
    if (!sd_bus_message_is_method_error(m, nullptr) && sd_bus_message_read(m, "u", &id) >= 0 && id && sender)
        Close(id, sender);
    Changed();
}

void DesktopNotice::Close(uint32_t id, const std::string& at) {
    if (!bus_ || !id) return;
    // The server answers once the notification is off the screen; the tray
    // waits for that, or for kCloseMs at most.
    static uint64_t keys = 0;
    uint64_t key = ++keys;
    auto done = [this, key] {
        std::erase_if(closes_, [key](const auto& c) { return c.first == key; });
        Changed();
    };
    std::unique_ptr<PeerCall> call = Call(
        "CloseNotification", [id](sd_bus_message* m) { return sd_bus_message_append(m, "u", id); }, kCloseMs,
        [done](sd_bus_message*, bool) { done(); }, done, at);
    if (!call) {
        std::fprintf(stderr, "%s: cannot withdraw the desktop notification\n", x_.Program().name.c_str());
        return;
    }
    closes_.emplace_back(key, std::move(call));
}

int DesktopNotice::OnActionInvoked(sd_bus_message* m, void* self, sd_bus_error*) {
    DesktopNotice& n = *Self(self);
    const char* sender = sd_bus_message_get_sender(m);
    uint32_t id = 0;
    const char* key = nullptr;
    if (!sender || n.owner_ != sender || sd_bus_message_read(m, "us", &id, &key) < 0 || !key) return 0;
    if (id == 0 || id != n.id_ || !n.wanted_) return 0;
    if (std::strcmp(key, "default") == 0) {
        // A click on the notification itself. GNOME Shell 43 puts the
        // buttons on its banner only, never in its list, so a notification
        // sent quietly (or whose banner has gone) shows no Esci: the click
        // brings the banner back, Esci on it, in place of the same one.
        n.bannerDue_ = true;
        n.Send();
        return 0;
    }
    int index = sni::NoticeChoice(n.content_, key);
    // As a choice in the menu: the layer runs the entry's command from the
    // loop, and ignores an entry that has meanwhile become disabled.
    if (index >= 0) n.client_.OnMenuChoice(index);
    return 0;
}

int DesktopNotice::OnClosed(sd_bus_message* m, void* self, sd_bus_error*) {
    DesktopNotice& n = *Self(self);
    const char* sender = sd_bus_message_get_sender(m);
    uint32_t id = 0, reason = 0;
    if (!sender || n.owner_ != sender || sd_bus_message_read(m, "uu", &id, &reason) < 0) return 0;
    // Ours withdrawn by us has id_ 0 already; an old one is no concern.
    if (id == 0 || id != n.id_) return 0;
    // Whatever the reason (expired, dismissed, closed by some other
    // client's call), while it is wanted it comes back.
    n.id_ = 0;
    n.ClosedByServer(reason);
    return 0;
}

void DesktopNotice::ClosedByServer(uint32_t reason) {
    if (!wanted_) return;
    serverCloses_ = sni::ServerCloses(serverCloses_, reason, LinuxPlatform::NowMs() - sentAtMs_);
    uint32_t delay = sni::ResendDelayMs(serverCloses_);
    if (delay == 0) {
        Send();
        return;
    }
    if (resendTimer_) return;
    resendTimer_ = x_.StartTimer(delay, [this] {
        x_.StopTimer(resendTimer_);
        resendTimer_ = 0;
        Send();
    });
    // Without a timer it comes back now rather than never.
    if (resendTimer_ == 0) Send();
}

void DesktopNotice::ServerChanged(const std::string& owner) {
    // The bus itself went (its loss is told to every watcher): nothing to
    // ask any more.
    if (bus_ && x_.Bus().Get() != bus_) {
        Drop();
        Changed();
        return;
    }
    serverOwner_ = owner;
    if (owner_.empty() && !capsKnown_ && !id_) {
        // Nobody talked to yet: a server that appears is worth a try.
        if (!owner.empty() && !available_) {
            available_ = true;
            Changed();
        }
        return;
    }
    if (!owner.empty() && owner == owner_) return;
    // The server we talked to went, or another took its name. Ours is
    // closed where it is if that server still runs, or replaced through the
    // next one (SettleStale); a successor, or the bus starting one, is
    // asked anew; none makes the notice unavailable.
    if (id_) {
        staleId_ = id_;
        staleOwner_ = owner_;
        id_ = 0;
    }
    owner_.clear();
    capsKnown_ = false;
    // An answer the old server still owes says nothing of the new one.
    caps_.reset();
    // Nor does a Notify it has not answered (a server that hangs, then
    // hands its name over) hold up the new one, which is sent its own; an
    // id the old one gives after all is closed there (StrayAnswered).
    if (notify_ && notify_->Pending()) {
        strays_.emplace_back(notifyKey_, std::move(notify_));
        notifyKey_ = 0;
    }
    if (wanted_) {
        SettleStale();
        AskCapabilities();
    } else if (!owner.empty() && !available_) {
        available_ = true;
        Changed();
    }
}

void DesktopNotice::SettleStale() {
    if (!staleId_ || staleOwner_.empty() || staleClose_) return;
    auto settled = [this](bool closedThere) {
        staleClose_.reset();
        staleOwner_.clear();
        // Closed where it was: the new server starts afresh. Gone with its
        // server: the new one is asked to replace it.
        if (closedThere) staleId_ = 0;
        Send();
    };
    staleClose_ = Call(
        "CloseNotification", [id = staleId_](sd_bus_message* m) { return sd_bus_message_append(m, "u", id); },
        kCloseMs, [settled](sd_bus_message* m, bool) { settled(!sd_bus_message_is_method_error(m, nullptr)); },
        [settled] { settled(false); }, staleOwner_);
    if (!staleClose_) staleOwner_.clear();
}

void DesktopNotice::Unavailable(const std::string& why, const sd_bus_error* error) {
    why_ = why;
    if (error) why_ += std::string(" (") + (error->name ? error->name : "no reason given") + ")";
    owner_.clear();
    capsKnown_ = false;
    id_ = 0;
    resendDue_ = false;
    bool was = available_;
    available_ = false;
    // The chooser decides from the loop, outside sd-bus's callback.
    if (was) Changed();
}

}  // namespace kit::lnx
