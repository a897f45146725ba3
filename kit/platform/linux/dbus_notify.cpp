// The resident notification that stands in for the tray icon (see
// dbus_notify.h).
#include "dbus_notify.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace kit::lnx {

namespace {

constexpr const char* kServer = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
// A server that does not answer within this long counts as none.
constexpr uint64_t kCallTimeoutUs = 5'000'000;

DesktopNotice* Self(void* self) { return static_cast<DesktopNotice*>(self); }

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
    if (id_) Close();
}

void DesktopNotice::Drop() {
    if (resendTimer_) {
        x_.StopTimer(resendTimer_);
        resendTimer_ = 0;
    }
    server_.reset();
    actionMatch_ = sd_bus_slot_unref(actionMatch_);
    closedMatch_ = sd_bus_slot_unref(closedMatch_);
    capsSlot_ = sd_bus_slot_unref(capsSlot_);
    notifySlot_ = sd_bus_slot_unref(notifySlot_);
    closeSlot_ = sd_bus_slot_unref(closeSlot_);
    bus_ = nullptr;
    owner_.clear();
    capsKnown_ = false;
    id_ = 0;
    available_ = false;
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
    if (capsSlot_ || !bus_) return;
    // To the well-known name, so that the bus starts a server that is
    // installed but not running.
    int r = sd_bus_call_method_async(bus_, &capsSlot_, kServer, kPath, kServer, "GetCapabilities",
                                     &DesktopNotice::OnCapabilities, this, nullptr);
    if (r < 0) Unavailable("cannot ask the notification server", nullptr);
}

int DesktopNotice::OnCapabilities(sd_bus_message* m, void* self, sd_bus_error*) {
    DesktopNotice& n = *Self(self);
    n.capsSlot_ = sd_bus_slot_unref(n.capsSlot_);
    if (const sd_bus_error* error = sd_bus_message_get_error(m)) {
        // The bus going down tells the tray itself.
        if (sd_bus_is_open(sd_bus_message_get_bus(m)) > 0) n.Unavailable("no notification server answers", error);
        return 0;
    }
    bool actions = false, persistence = false;
    int r = sd_bus_message_enter_container(m, 'a', "s");
    const char* capability = nullptr;
    while (r > 0 && (r = sd_bus_message_read(m, "s", &capability)) > 0) {
        if (std::strcmp(capability, "actions") == 0) actions = true;
        if (std::strcmp(capability, "persistence") == 0) persistence = true;
    }
    if (r < 0) {
        n.Unavailable("the notification server's capabilities make no sense", nullptr);
        return 0;
    }
    if (!actions) {
        n.Unavailable("the notification server shows no commands", nullptr);
        return 0;
    }
    const char* sender = sd_bus_message_get_sender(m);
    n.owner_ = sender ? sender : "";
    n.capsKnown_ = true;
    n.persistence_ = persistence;
    if (n.wanted_) {
        n.available_ = true;
        n.Send();
    } else if (!n.available_) {
        n.available_ = true;
        if (n.onChanged_) n.onChanged_();
    }
    return 0;
}

void DesktopNotice::Send() {
    if (!wanted_ || !bus_ || !capsKnown_) return;
    sni::NoticeContent content = sni::NoticeFrom(client_.MenuEntries(), x_.Program().className);
    if (notifySlot_) {
        // One at a time: the next goes with the id the first one gets.
        resendDue_ = true;
        return;
    }
    if (id_ && content == content_ && imageShown_ && !bannerDue_) return;

    sd_bus_message* m = nullptr;
    int r = sd_bus_message_new_method_call(bus_, &m, kServer, kPath, kServer, "Notify");
    std::unique_ptr<sd_bus_message, decltype(&sd_bus_message_unref)> owned(m, &sd_bus_message_unref);
    // app_name, replaces_id, app_icon (image-data below says it better),
    // summary, body.
    if (r >= 0) r = sd_bus_message_append(m, "susss", x_.Program().className.c_str(), id_, "", content.summary.c_str(), "");
    if (r >= 0) r = sd_bus_message_open_container(m, 'a', "s");
    // A click on the body is reported as "default"; it is never shown as a
    // button (see OnActionInvoked).
    if (r >= 0) r = sd_bus_message_append(m, "ss", "default", content.summary.c_str());
    for (const sni::NoticeAction& a : content.actions)
        if (r >= 0) r = sd_bus_message_append(m, "ss", a.key.c_str(), a.label.c_str());
    if (r >= 0) r = sd_bus_message_close_container(m);

    if (r >= 0) r = sd_bus_message_open_container(m, 'a', "{sv}");
    if (r >= 0) r = sd_bus_message_append(m, "{sv}", "resident", "b", 1);
    // Normal the first time: one banner says where the program went. Later
    // ones (after a dismissal, a restart of the server, a spell in a tray)
    // go quietly to the list of a server that keeps one.
    uint8_t urgency = sentOnce_ && persistence_ && !bannerDue_ ? 0 : 1;
    bannerDue_ = false;
    if (r >= 0) r = sd_bus_message_append(m, "{sv}", "urgency", "y", urgency);
    if (r >= 0) r = sd_bus_message_append(m, "{sv}", "sender-pid", "x", static_cast<int64_t>(getpid()));
    const std::string& desktop = x_.Program().desktopId;
    if (r >= 0 && !desktop.empty()) r = sd_bus_message_append(m, "{sv}", "desktop-entry", "s", desktop.c_str());
    std::vector<uint8_t> rgba = sni::RgbaBytes(image_);
    if (r >= 0 && !rgba.empty()) {
        r = sd_bus_message_open_container(m, 'e', "sv");
        if (r >= 0) r = sd_bus_message_append(m, "s", "image-data");
        if (r >= 0) r = sd_bus_message_open_container(m, 'v', "(iiibiiay)");
        if (r >= 0) r = sd_bus_message_open_container(m, 'r', "iiibiiay");
        if (r >= 0) r = sd_bus_message_append(m, "iiibii", image_.width, image_.height, image_.width * 4, 1, 8, 4);
        if (r >= 0) r = sd_bus_message_append_array(m, 'y', rgba.data(), rgba.size());
        if (r >= 0) r = sd_bus_message_close_container(m);
        if (r >= 0) r = sd_bus_message_close_container(m);
        if (r >= 0) r = sd_bus_message_close_container(m);
    }
    if (r >= 0) r = sd_bus_message_close_container(m);
    // Never expires.
    if (r >= 0) r = sd_bus_message_append(m, "i", 0);
    if (r >= 0) r = sd_bus_call_async(bus_, &notifySlot_, m, &DesktopNotice::OnNotifyReply, this, kCallTimeoutUs);
    if (r < 0) {
        Unavailable("cannot send the notification", nullptr);
        return;
    }
    content_ = std::move(content);
    imageShown_ = true;
    sentOnce_ = true;
    sentAtMs_ = LinuxPlatform::NowMs();
}

int DesktopNotice::OnNotifyReply(sd_bus_message* m, void* self, sd_bus_error*) {
    DesktopNotice& n = *Self(self);
    n.notifySlot_ = sd_bus_slot_unref(n.notifySlot_);
    // A tray waiting for a notification on its way to be gone may go on
    // once it is answered (and closed, if it came back with an id).
    if (!n.wanted_) n.Changed();
    uint32_t id = 0;
    if (const sd_bus_error* error = sd_bus_message_get_error(m)) {
        if (sd_bus_is_open(sd_bus_message_get_bus(m)) > 0) n.Unavailable("the notification server refused it", error);
        return 0;
    }
    if (sd_bus_message_read(m, "u", &id) < 0 || id == 0) {
        n.Unavailable("the notification server gave no id for it", nullptr);
        return 0;
    }
    n.id_ = id;
    if (!n.confirmed_) {
        n.confirmed_ = true;
        // The tray says once that the notification stands in for the icon.
        if (n.onChanged_)
            n.x_.Post([&n, alive = std::weak_ptr<int>(n.alive_)] {
                if (!alive.expired() && n.onChanged_) n.onChanged_();
            });
    }
    if (!n.wanted_) {
        n.Close();
        return 0;
    }
    if (n.resendDue_) {
        n.resendDue_ = false;
        n.Send();
    }
    return 0;
}

void DesktopNotice::Changed() {
    if (onChanged_)
        x_.Post([this, alive = std::weak_ptr<int>(alive_)] {
            if (!alive.expired() && onChanged_) onChanged_();
        });
}

int DesktopNotice::OnCloseReply(sd_bus_message*, void* self, sd_bus_error*) {
    // Answered, or not in time, or with an error: either way the tray
    // waits no longer.
    DesktopNotice& n = *Self(self);
    n.closeSlot_ = sd_bus_slot_unref(n.closeSlot_);
    n.Changed();
    return 0;
}

void DesktopNotice::Close() {
    if (bus_ && id_) {
        // The server answers once the notification is off the screen.
        // A server that does not answer holds the icon back 2 s at most.
        closeSlot_ = sd_bus_slot_unref(closeSlot_);
        sd_bus_message* m = nullptr;
        int r = sd_bus_message_new_method_call(bus_, &m, kServer, kPath, kServer, "CloseNotification");
        if (r >= 0) r = sd_bus_message_append(m, "u", id_);
        if (r >= 0) r = sd_bus_call_async(bus_, &closeSlot_, m, &DesktopNotice::OnCloseReply, this, 2'000'000);
        sd_bus_message_unref(m);
        if (r < 0)
            std::fprintf(stderr, "%s: cannot withdraw the desktop notification: %s\n", x_.Program().name.c_str(),
                         std::strerror(-r));
    }
    id_ = 0;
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
    n.ClosedByServer();
    return 0;
}

void DesktopNotice::ClosedByServer() {
    if (!wanted_) return;
    bool quick = LinuxPlatform::NowMs() - sentAtMs_ < sni::kQuickCloseMs;
    quickCloses_ = quick ? quickCloses_ + 1 : 0;
    uint32_t delay = sni::ResendDelayMs(quickCloses_);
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
        return;
    }
    if (!owner.empty() && owner == owner_) return;
    if (owner_.empty() && !capsKnown_) {
        // Nobody talked to yet: a server that appears is worth a try.
        if (!owner.empty() && !available_) {
            available_ = true;
            if (onChanged_) onChanged_();
        }
        return;
    }
    // The server we talked to went, or another took its name: ours went
    // with it. While it is wanted, ask again: a successor, or the bus
    // starting one, gets it anew; none makes the notice unavailable.
    owner_.clear();
    capsKnown_ = false;
    id_ = 0;
    capsSlot_ = sd_bus_slot_unref(capsSlot_);
    notifySlot_ = sd_bus_slot_unref(notifySlot_);
    resendDue_ = false;
    if (wanted_) {
        AskCapabilities();
    } else if (!owner.empty() && !available_) {
        available_ = true;
        if (onChanged_) onChanged_();
    }
}

void DesktopNotice::Unavailable(const std::string& why, const sd_bus_error* error) {
    why_ = why;
    if (error) why_ += std::string(" (") + (error->name ? error->name : "no reason given") + ")";
    owner_.clear();
    capsKnown_ = false;
    id_ = 0;
    notifySlot_ = sd_bus_slot_unref(notifySlot_);
    resendDue_ = false;
    bool was = available_;
    available_ = false;
    // The chooser decides from the loop, outside sd-bus's callback.
    if (was)
        x_.Post([this, alive = std::weak_ptr<int>(alive_)] {
            if (!alive.expired() && onChanged_) onChanged_();
        });
}

}  // namespace kit::lnx
