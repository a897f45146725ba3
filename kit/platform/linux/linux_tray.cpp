// The notification-area icon on Linux: a StatusNotifierItem where the
// session has a StatusNotifierWatcher with a host, the XEmbed icon of
// x11_tray.cpp otherwise, never both. This file is the one place that
// chooses (the rule itself is sni::ChooseTray in sni_rules.h).
//
// What the choice looks at:
//   - the watcher, org.kde.StatusNotifierWatcher: whether it has an owner
//     (GetNameOwner at start, NameOwnerChanged later) and whether it says a
//     host is registered (its IsStatusNotifierHostRegistered property, then
//     its StatusNotifierHostRegistered/Unregistered signals, believed only
//     from the watcher's own connection);
//   - the XEmbed tray: whether a host owns _NET_SYSTEM_TRAY_S<screen>, and
//     its MANAGER broadcast when one starts;
//   - whether the bus has answered yet. Until it has, the icon waits rather
//     than dock in XEmbed and move a moment later (xfce4-panel hosts both
//     kinds and would show it twice over). A session without a bus never
//     waits: there the icon docks in XEmbed exactly as it always did. The
//     wait is counted by a timer of the loop from the tray's start, so it
//     covers the whole way to an answer, the bus's own login included: a
//     bus that never lets us in costs a few seconds, not sd-bus's minutes.
//
// The choice is made again whenever one of these changes: a watcher that
// appears gets the item (and the XEmbed icon goes); a watcher that
// restarts, as when its panel restarts, gets it registered again; a watcher
// that goes, or a bus that dies, hands the icon to an XEmbed tray if there
// is one. Whatever way was chosen, Remove() takes the icon down, and at
// exit the closing bus connection takes the item's name with it.
//
// Everything here is asynchronous and runs from the loop; the watcher's
// answers are awaited for a few seconds at most.
#include <systemd/sd-bus.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "dbus_bus.h"
#include "linux_platform.h"
#include "sni_item.h"
#include "sni_rules.h"
#include "x11_tray.h"

namespace kit::lnx {

namespace {

constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kDBus = "org.freedesktop.DBus";
constexpr const char* kDBusPath = "/org/freedesktop/DBus";
// How long the bus and the watcher have to answer, from the tray's start,
// before the icon goes the XEmbed way regardless.
constexpr uint32_t kWaitMs = 3000;
constexpr uint64_t kAskTimeoutUs = uint64_t{kWaitMs} * 1000;

class LinuxTray final : public NativeTray, private TrayClient {
public:
    LinuxTray(LinuxPlatform& x, TrayClient& client)
        : x_(x), client_(client), xembed_(x, *this),
          sni_(x, *this, x.Program().name, [this] { OnRefused(); }) {
        Watch(x.Bus().Get());
        // sd-bus counts a call's time from the end of the login, which a
        // hostile or hung bus never reaches; this counts from now.
        if (asking_) waitTimer_ = x_.StartTimer(kWaitMs, [this] { WaitOver(); });
    }

    ~LinuxTray() override {
        if (waitTimer_) x_.StopTimer(waitTimer_);
        Remove();
        x_.Bus().Forget(this);
        DropSlots();
    }

    LinuxTray(const LinuxTray&) = delete;
    LinuxTray& operator=(const LinuxTray&) = delete;

    bool Add(const Bitmap& image, const std::string& tooltip) override {
        wanted_ = true;
        image_ = image;
        tooltip_ = tooltip;
        return Apply();
    }

    void Remove() override {
        wanted_ = false;
        Apply();
    }

private:
    // --- the choice ---------------------------------------------------------------

    bool Apply() {
        sni::TraySession now{watcher_ && !refused_, host_, xembed_.HostPresent(), asking_};
        sni::TrayWay way = wanted_ ? sni::ChooseTray(now) : sni::TrayWay::Nowhere;
        if (way == sni::TrayWay::StatusNotifier) {
            // Down first, then up: never two icons at once.
            xembed_.Remove();
            sni_.Show(bus_, tooltip_, image_);
            return true;
        }
        sni_.Hide();
        if (way == sni::TrayWay::XEmbed) return xembed_.Add(image_, tooltip_);
        xembed_.Remove();
        return false;
    }

    void WaitOver() {
        x_.StopTimer(waitTimer_);
        waitTimer_ = 0;
        if (!asking_) return;
        // No answer in time: the icon goes where it can now. A late answer
        // that finds a watcher with a host still moves it over, as any
        // watcher that appears would.
        asking_ = false;
        Apply();
    }

    void OnRefused() {
        // The bus or the watcher would not have the item: XEmbed, until a
        // watcher (re)appears.
        refused_ = true;
        sni_.Hide();
        Apply();
    }

    // --- watching the watcher ---------------------------------------------------------

    void Watch(sd_bus* bus) {
        if (!bus) return;
        bus_ = bus;
        x_.Bus().OnLost(this, [this] { BusLost(); });
        // The matches go out before the question, so no change falls
        // between the answer and the watching.
        // Only the watcher's name: other names come and go all the time,
        // and hearing of each would wake an idle program.
        int r = sd_bus_add_match_async(bus, &ownerMatch_,
                                       "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
                                       "interface='org.freedesktop.DBus',member='NameOwnerChanged',"
                                       "arg0='org.kde.StatusNotifierWatcher'",
                                       &LinuxTray::OnOwnerChanged, nullptr, this);
        if (r >= 0)
            r = sd_bus_match_signal_async(bus, &hostMatch_, nullptr, kWatcherPath, kWatcher,
                                          "StatusNotifierHostRegistered", &LinuxTray::OnHostSignal, nullptr, this);
        if (r >= 0)
            r = sd_bus_match_signal_async(bus, &hostGoneMatch_, nullptr, kWatcherPath, kWatcher,
                                          "StatusNotifierHostUnregistered", &LinuxTray::OnHostSignal, nullptr,
                                          this);
        if (r >= 0) r = AskOwner();
        if (r < 0) {
            std::fprintf(stderr, "%s: cannot watch the session bus for a tray: %s\n", x_.Program().name.c_str(),
                         std::strerror(-r));
            DropSlots();
            bus_ = nullptr;
            asking_ = false;
        }
    }

    int Call(sd_bus_slot** slot, const char* destination, const char* path, const char* interface,
             const char* member, sd_bus_message_handler_t callback, const char* types, const char* a,
             const char* b) {
        sd_bus_message* m = nullptr;
        int r = sd_bus_message_new_method_call(bus_, &m, destination, path, interface, member);
        if (r >= 0) r = b ? sd_bus_message_append(m, types, a, b) : sd_bus_message_append(m, types, a);
        if (r >= 0) {
            *slot = sd_bus_slot_unref(*slot);
            r = sd_bus_call_async(bus_, slot, m, callback, this, kAskTimeoutUs);
        }
        sd_bus_message_unref(m);
        return r;
    }

    int AskOwner() {
        asking_ = true;
        return Call(&askSlot_, kDBus, kDBusPath, kDBus, "GetNameOwner", &LinuxTray::OnOwnerAnswer, "s", kWatcher,
                    nullptr);
    }

    void AskHost() {
        if (watcherOwner_.empty()) return;
        int r = Call(&askSlot_, watcherOwner_.c_str(), kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
                     &LinuxTray::OnHostAnswer, "ss", kWatcher, "IsStatusNotifierHostRegistered");
        if (r < 0) Answered(false);
    }

    void Answered(bool host) {
        host_ = host;
        asking_ = false;
        Apply();
    }

    static int OnOwnerAnswer(sd_bus_message* m, void* self, sd_bus_error*) {
        LinuxTray& t = *static_cast<LinuxTray*>(self);
        t.askSlot_ = sd_bus_slot_unref(t.askSlot_);
        const char* owner = nullptr;
        if (sd_bus_message_is_method_error(m, nullptr) || sd_bus_message_read(m, "s", &owner) < 0 || !owner ||
            !*owner) {
            // No watcher (NameHasNoOwner), or no answer in time.
            t.watcher_ = false;
            t.watcherOwner_.clear();
            t.Answered(false);
            return 0;
        }
        t.watcher_ = true;
        t.watcherOwner_ = owner;
        t.AskHost();
        return 0;
    }

    static int OnHostAnswer(sd_bus_message* m, void* self, sd_bus_error*) {
        LinuxTray& t = *static_cast<LinuxTray*>(self);
        t.askSlot_ = sd_bus_slot_unref(t.askSlot_);
        int registered = 0;
        if (sd_bus_message_is_method_error(m, nullptr) || sd_bus_message_read(m, "v", "b", &registered) < 0)
            registered = 0;
        t.Answered(registered != 0);
        return 0;
    }

    static int OnOwnerChanged(sd_bus_message* m, void* self, sd_bus_error*) {
        LinuxTray& t = *static_cast<LinuxTray*>(self);
        const char *name = nullptr, *before = nullptr, *after = nullptr;
        if (sd_bus_message_read(m, "sss", &name, &before, &after) < 0) return 0;
        // Only the bus itself speaks for names.
        const char* sender = sd_bus_message_get_sender(m);
        if (!sender || std::strcmp(sender, kDBus) != 0 || std::strcmp(name, kWatcher) != 0) return 0;
        t.refused_ = false;
        if (!after || !*after) {
            // The watcher went, and with it its host.
            t.watcher_ = false;
            t.watcherOwner_.clear();
            t.host_ = false;
            t.askSlot_ = sd_bus_slot_unref(t.askSlot_);
            t.asking_ = false;
            t.Apply();
            return 0;
        }
        // A watcher came, or came back: it knows nothing of us. An item on
        // show registers again at once; the host comes with the answer.
        t.watcher_ = true;
        t.watcherOwner_ = after;
        if (t.sni_.Shown()) t.sni_.Register();
        t.AskHost();
        return 0;
    }

    static int OnHostSignal(sd_bus_message* m, void* self, sd_bus_error*) {
        LinuxTray& t = *static_cast<LinuxTray*>(self);
        const char* sender = sd_bus_message_get_sender(m);
        if (!sender || t.watcherOwner_.empty() || t.watcherOwner_ != sender) return 0;
        if (std::strcmp(sd_bus_message_get_member(m), "StatusNotifierHostRegistered") == 0) {
            t.askSlot_ = sd_bus_slot_unref(t.askSlot_);
            t.Answered(true);
        } else {
            // Another host may still be there: ask.
            t.AskHost();
        }
        return 0;
    }

    void BusLost() {
        sni_.Drop();
        DropSlots();
        bus_ = nullptr;
        watcher_ = host_ = asking_ = false;
        watcherOwner_.clear();
        Apply();
    }

    void DropSlots() {
        ownerMatch_ = sd_bus_slot_unref(ownerMatch_);
        hostMatch_ = sd_bus_slot_unref(hostMatch_);
        hostGoneMatch_ = sd_bus_slot_unref(hostGoneMatch_);
        askSlot_ = sd_bus_slot_unref(askSlot_);
    }

    // --- TrayClient, towards both kinds of icon --------------------------------------

    void OnRightButtonUp(Point at) override { client_.OnRightButtonUp(at); }
    void OnTrayCreated() override {
        // An XEmbed tray announced itself; the layer adds the icon again,
        // and Add chooses.
        client_.OnTrayCreated();
    }
    std::vector<Bitmap> IconImages() override { return client_.IconImages(); }
    std::vector<MenuEntry> MenuEntries() override { return client_.MenuEntries(); }
    void OnMenuChoice(int index) override { client_.OnMenuChoice(index); }

    LinuxPlatform& x_;
    TrayClient& client_;
    X11Tray xembed_;
    SniItem sni_;
    sd_bus* bus_ = nullptr;
    sd_bus_slot* ownerMatch_ = nullptr;
    sd_bus_slot* hostMatch_ = nullptr;
    sd_bus_slot* hostGoneMatch_ = nullptr;
    sd_bus_slot* askSlot_ = nullptr;
    bool wanted_ = false;
    bool watcher_ = false;
    bool host_ = false;
    bool asking_ = false;
    TimerId waitTimer_ = 0;
    bool refused_ = false;
    std::string watcherOwner_;
    Bitmap image_;
    std::string tooltip_;
};

}  // namespace

std::unique_ptr<NativeTray> LinuxPlatform::CreateTray(TrayClient& client) {
    return std::make_unique<LinuxTray>(*this, client);
}

}  // namespace kit::lnx
