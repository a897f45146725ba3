// The notification-area icon on Linux, shown one way at a time: a
// StatusNotifierItem (sni_item.*) where the session has a
// StatusNotifierWatcher with a host, the XEmbed icon of x11_tray.cpp where an
// X tray is (in an X11 session only: a native Wayland session has no X at
// all), and where neither exists (vanilla GNOME) a resident desktop
// notification (dbus_notify.*) carrying the menu's title and "Esci". This
// file is the one place that chooses; the rule itself is sni::ChooseTray in
// sni_rules.h, a pure function of what is gathered here:
//   - the watcher, org.kde.StatusNotifierWatcher: whether it has an owner
//     (a NameWatch) and whether it says a host is registered (its
//     IsStatusNotifierHostRegistered property, then its
//     StatusNotifierHostRegistered/Unregistered signals, believed only from
//     the watcher's own connection);
//   - the XEmbed tray: whether a host owns _NET_SYSTEM_TRAY_S<screen>, and
//     its MANAGER broadcast when one starts;
//   - whether the bus has answered yet. Until it has, the icon waits rather
//     than dock in XEmbed and move a moment later (xfce4-panel hosts both
//     kinds and would show it twice over). A session without a bus never
//     waits: there the icon docks in XEmbed exactly as it always did;
//   - the tray's wait, a few seconds from start-up: past it an XEmbed tray
//     takes the icon even if the bus never answered, and where no area of
//     either kind has turned up by then, the notification is sent (a panel
//     that starts beside the program, as at a login, gets there first).
//     It is a timer of the loop from the tray's start, so it covers the
//     whole way to an answer, the bus's own login included: a bus that
//     never lets us in costs a few seconds, not sd-bus's minutes;
//   - whether a notification server is there (DesktopNotice says).
//
// Presence is one state, owned here: which way shows the icon now
// (`shown_`), decided again from the facts above whenever any of them
// changes, whichever part reports it: a watcher with a host that appears
// gets the item (and the XEmbed icon or the notification goes); a watcher
// that restarts, as when its panel restarts, gets it registered again; an X
// tray that appears takes the icon from the notification; a watcher that
// goes, an X tray that goes (its host killed, for good or for a restart),
// or a bus that dies, hands the icon to the next way there is. The notice
// and the item report to it posted to the loop, never from inside their
// sd-bus callbacks; the watcher's answers and its owner's changes, and the
// X tray's events, are acted on where they arrive. That is safe because
// the choice only starts asynchronous calls and opens no nested loop (the
// item's menu is posted).
//
// Two waits belong to that state:
//   - A tray that goes while it shows the icon is given the same few
//     seconds the start gives, before the notification stands in: Plasma's
//     watcher (kded5) is back within a second of a restart, and a
//     notification that flashed up meanwhile would be a false alarm. An X
//     tray, or a watcher with a host, that turns up meanwhile takes the
//     icon at once.
//   - A notification being withdrawn may still be on screen: the icon comes
//     once the server says it has gone, or after kWithdrawMs at most, so
//     that the two are never seen at once and a server that never answers
//     (or restarts before it does) cannot hold the icon back.
// Each way is taken down before the next is put up, so the icon is never
// shown twice. Whatever way was chosen, Remove() takes it down, and at exit
// the closing bus connection takes the item's name with it.
//
// When the wait ends with no notification area, one line on stderr says so,
// once for the run, and what stands in for the icon; a tray that went for
// good is reported the same way, once its few seconds are over. Where
// nothing could stand in at first, a second line says so when a
// notification does after all (a server that started late). A notification
// that stood in and is lost later (its server went for good, or the next
// one cannot show commands) with nothing else to show is told too, once
// for each such loss and only once it has lasted a few seconds (a server
// that restarts is back by then), and so is a notification that stands in
// again after that.
//
// Everything here is asynchronous and runs from the loop. The watcher is
// asked through PeerCall (dbus_bus.h), as every desktop service is: one
// that has just taken its name and is not ready is asked again, and its
// answers are awaited for a few seconds at most, then taken whenever they
// come.
#include <systemd/sd-bus.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "dbus_bus.h"
#include "dbus_notify.h"
#include "linux_platform.h"
#include "sni_item.h"
#include "sni_rules.h"
#include "x11_tray.h"

namespace kit::lnx {

namespace {

constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
// How long the bus and the watcher have to answer, and a notification area
// to turn up, from the tray's start; and how long a tray that went away has
// to come back.
constexpr uint32_t kWaitMs = 3000;
// How long a notification being withdrawn may hold the icon back.
constexpr uint32_t kWithdrawMs = 2000;

bool IsTray(sni::TrayWay way) { return way == sni::TrayWay::StatusNotifier || way == sni::TrayWay::XEmbed; }

class LinuxTray final : public NativeTray, private TrayClient {
public:
    LinuxTray(LinuxPlatform& x, TrayClient& client)
        : x_(x), client_(client),
          xembed_(x.X() ? std::make_unique<X11Tray>(*x.X(), static_cast<TrayClient&>(*this), [this] { Apply(); })
                        : nullptr),
          sni_(x, *this, x.Program().name, [this] { OnRefused(); }),
          notice_(x, *this, [this] { Apply(); }) {
        // sd-bus counts a call's time from the end of the login, which a
        // hostile or hung bus never reaches; this counts from now.
        waitTimer_ = x_.StartTimer(kWaitMs, [this] { WaitOver(); });
        if (waitTimer_ == 0) waited_ = true;
        Watch();
    }

    ~LinuxTray() override {
        Remove();
        x_.Bus().Forget(this);
        for (TimerId t : {waitTimer_, graceTimer_, withdrawTimer_, lossTimer_})
            if (t) x_.StopTimer(t);
        watcherName_.reset();
        DropSlots();
    }

    LinuxTray(const LinuxTray&) = delete;
    LinuxTray& operator=(const LinuxTray&) = delete;

    bool Add(const Bitmap& image, const std::string& tooltip) override {
        wanted_ = true;
        image_ = image;
        tooltip_ = tooltip;
        // An icon asked for before the loop runs (the description's, at
        // start) comes on the loop's first turn, once the window the program
        // shows at start has gone to the server: that window is what the
        // user waits for, and docking first had it wait on the tray host.
        if (!looping_) {
            if (!firstPosted_) posts_.Post([this] {
                looping_ = true;
                Apply();
            });
            firstPosted_ = true;
            return true;
        }
        return Apply();
    }

    void Remove() override {
        wanted_ = false;
        Apply();
    }

private:
    // --- the choice ---------------------------------------------------------------

    bool Apply() {
        sni::TraySession now{watcher_ && !refused_, host_,  xembed_ && xembed_->HostPresent(), asking_,
                             waited_,               bus_ && notice_.Available(), returning_};
        sni::TrayWay way = wanted_ ? sni::ChooseTray(now) : sni::TrayWay::Nowhere;
        if (wanted_ && IsTray(shown_) && !IsTray(way) && !returning_ && !graceSpent_) {
            // The tray that showed the icon went: a few seconds for it to
            // come back first.
            graceTimer_ = x_.StartTimer(kWaitMs, [this] { GraceOver(); });
            returning_ = graceTimer_ != 0;
            graceSpent_ = !returning_;
            now.returning = returning_;
            way = sni::ChooseTray(now);
        }
        if (IsTray(way) || !wanted_) EndGrace();
        if (wanted_ && waited_ && !returning_) Tell(way);
        // Down first, then up: never two at once.
        if (way != sni::TrayWay::StatusNotifier) sni_.Hide();
        if (way != sni::TrayWay::XEmbed && xembed_) xembed_->Remove();
        if (way != sni::TrayWay::Notification) notice_.Hide();
        // While a tray may come back, the way it showed is still the one to
        // leave, should something else be chosen after all.
        if (!returning_) shown_ = way;
        if (!IsTray(way)) withdrawn_ = false;
        // A notification being withdrawn may still be on screen: the icon
        // comes once the server says it has gone (the notice calls back),
        // or when its time is up.
        if (IsTray(way) && notice_.Leaving() && !withdrawn_) {
            if (!withdrawTimer_) withdrawTimer_ = x_.StartTimer(kWithdrawMs, [this] { WithdrawOver(); });
            if (withdrawTimer_) return true;
        }
        if (withdrawTimer_) x_.StopTimer(withdrawTimer_);
        withdrawTimer_ = 0;
        if (IsTray(way)) {
            trayShown_ = true;
            withdrawn_ = true;
        }
        switch (way) {
            case sni::TrayWay::StatusNotifier: sni_.Show(bus_, tooltip_, image_); return true;
            case sni::TrayWay::XEmbed: return xembed_ && xembed_->Add(image_, tooltip_);
            case sni::TrayWay::Notification: notice_.Show(image_); return true;
            case sni::TrayWay::Nowhere: break;
        }
        return false;
    }

    void GraceOver() {
        x_.StopTimer(graceTimer_);
        graceTimer_ = 0;
        returning_ = false;
        graceSpent_ = true;
        Apply();
    }

    // A tray shows the icon: the next one that goes gets its few seconds.
    void EndGrace() {
        if (graceTimer_) x_.StopTimer(graceTimer_);
        graceTimer_ = 0;
        returning_ = graceSpent_ = false;
    }

    void WithdrawOver() {
        x_.StopTimer(withdrawTimer_);
        withdrawTimer_ = 0;
        withdrawn_ = true;
        Apply();
    }

    // Once the wait is over with no notification area, one line says so,
    // and what stands in for the icon, once that is known. Later in the
    // run, where nothing shows any more after something did, one line says
    // so, once for each such loss, and one says when a notification stands
    // in again.
    void Tell(sni::TrayWay way) {
        const char* name = x_.Program().name.c_str();
        // A tray that showed the icon and went for good is told apart from
        // one that was never there.
        const char* area = trayShown_ ? "the notification area (system tray) has gone"
                                      : "no notification area (system tray) found";
        bool held = way == sni::TrayWay::Notification && notice_.Holds();
        if (IsTray(way) || held) {
            StopLossWait();
            if (held && !told_) {
                std::fprintf(stderr,
                             "%s: %s; a desktop notification with the menu's commands stands in for the icon\n", name,
                             area);
            } else if (held && nowhere_) {
                // Said to be nowhere before: a server that started late, or
                // one that came after the last went.
                std::fprintf(stderr, "%s: a desktop notification with the menu's commands now stands in for the icon\n",
                             name);
            }
            told_ = told_ || held;
            nowhere_ = false;
            lastTray_ = IsTray(way);
            return;
        }
        if (way != sni::TrayWay::Nowhere || nowhere_) return;
        std::string why = !bus_ ? "no session bus" : asking_ ? "the session bus does not answer" : notice_.Why();
        if (told_ && !lastTray_) {
            // The notification that stood in is gone. A server that
            // restarts is back in a moment (GNOME's relay is): the loss is
            // told once it has lasted the few seconds a tray is given.
            if (!lossWaited_) {
                if (!lossTimer_) lossTimer_ = x_.StartTimer(kWaitMs, [this] { LossOver(); });
                if (lossTimer_) return;
            }
            std::fprintf(stderr,
                         "%s: the desktop notification no longer stands in for the icon: %s; the icon shows when "
                         "a tray appears, the notification when a server can show it\n",
                         name, why.c_str());
        } else {
            std::fprintf(stderr, "%s: %s, and no desktop notification either (%s); the icon shows when a tray appears\n",
                         name, area, why.c_str());
        }
        told_ = nowhere_ = true;
        StopLossWait();
    }

    void LossOver() {
        x_.StopTimer(lossTimer_);
        lossTimer_ = 0;
        lossWaited_ = true;
        Apply();
    }

    void StopLossWait() {
        if (lossTimer_) x_.StopTimer(lossTimer_);
        lossTimer_ = 0;
        lossWaited_ = false;
    }

    void WaitOver() {
        x_.StopTimer(waitTimer_);
        waitTimer_ = 0;
        waited_ = true;
        Apply();
    }

    void OnRefused() {
        // The bus or the watcher would not have the item: another way,
        // until a watcher (re)appears.
        refused_ = true;
        sni_.Hide();
        Apply();
    }

    // --- watching the watcher ---------------------------------------------------------

    void Watch() {
        sd_bus* bus = x_.Bus().Get();
        if (!bus) return;
        bus_ = bus;
        asking_ = true;
        x_.Bus().OnLost(this, [this] { BusLost(); });
        // The host signals' matches go out before the watcher's name is
        // asked about, so no change falls between the answers and the
        // watching.
        int r = x_.Bus().AddMatch(&hostMatch_,
                                  "type='signal',path='/StatusNotifierWatcher',"
                                  "interface='org.kde.StatusNotifierWatcher',member='StatusNotifierHostRegistered'",
                                  &LinuxTray::OnHostSignal, this, "the tray watcher's hosts");
        if (r >= 0)
            r = x_.Bus().AddMatch(&hostGoneMatch_,
                                  "type='signal',path='/StatusNotifierWatcher',"
                                  "interface='org.kde.StatusNotifierWatcher',member='StatusNotifierHostUnregistered'",
                                  &LinuxTray::OnHostSignal, this, "the tray watcher's hosts");
        if (r < 0) {
            std::fprintf(stderr, "%s: cannot watch the session bus for a tray: %s\n", x_.Program().name.c_str(),
                         std::strerror(-r));
            DropSlots();
            x_.Bus().Forget(this);
            bus_ = nullptr;
            asking_ = false;
            return;
        }
        watcherName_ = std::make_unique<NameWatch>(x_.Bus(), kWatcher,
                                                   [this](const std::string& owner) { WatcherOwner(owner); });
    }

    void WatcherOwner(const std::string& owner) {
        // Whoever the watcher is now, it has not refused us yet.
        refused_ = false;
        ask_.reset();
        if (owner.empty()) {
            // No watcher, or it went, and with it its host.
            watcher_ = host_ = asking_ = false;
            watcherOwner_.clear();
            Apply();
            return;
        }
        // A watcher came, or came back: it knows nothing of us. An item on
        // show registers again at once; the host comes with the answer.
        watcher_ = true;
        watcherOwner_ = owner;
        if (sni_.Shown()) sni_.Register();
        AskHost();
    }

    // A PeerCall (dbus_bus.h), to the owner we know of: a watcher that has
    // just taken its name and says it has no such object or method yet is
    // asked again, not taken for one without a host. One that does not
    // answer within the tray's few seconds leaves the choice to what is
    // known without it; its answer counts whenever it comes.
    void AskHost() {
        ask_.reset();
        if (watcherOwner_.empty() || !bus_) return;
        PeerCall::Target target{kWatcher, kWatcherPath, "org.freedesktop.DBus.Properties", "Get", watcherOwner_};
        ask_ = std::make_unique<PeerCall>(
            x_.Bus(), std::move(target),
            [](sd_bus_message* m) { return sd_bus_message_append(m, "ss", kWatcher, "IsStatusNotifierHostRegistered"); },
            kWaitMs, PeerCall::Events{[this](sd_bus_message* m, bool) { OnHostAnswer(m); }, [this] { Answered(host_); }});
        if (ask_->Send() < 0) {
            ask_.reset();
            Answered(false);
        }
    }

    void Answered(bool host) {
        host_ = host;
        asking_ = false;
        Apply();
    }

    void OnHostAnswer(sd_bus_message* m) {
        ask_.reset();
        int registered = 0;
        if (sd_bus_message_is_method_error(m, nullptr) || sd_bus_message_read(m, "v", "b", &registered) < 0)
            registered = 0;
        Answered(registered != 0);
    }

    static int OnHostSignal(sd_bus_message* m, void* self, sd_bus_error*) {
        LinuxTray& t = *static_cast<LinuxTray*>(self);
        const char* sender = sd_bus_message_get_sender(m);
        if (!sender || t.watcherOwner_.empty() || t.watcherOwner_ != sender) return 0;
        if (std::strcmp(sd_bus_message_get_member(m), "StatusNotifierHostRegistered") == 0) {
            t.ask_.reset();
            t.Answered(true);
        } else {
            // Another host may still be there: ask.
            t.AskHost();
        }
        return 0;
    }

    void BusLost() {
        sni_.Drop();
        notice_.Drop();
        watcherName_.reset();
        DropSlots();
        bus_ = nullptr;
        watcher_ = host_ = asking_ = false;
        watcherOwner_.clear();
        Apply();
    }

    void DropSlots() {
        hostMatch_ = sd_bus_slot_unref(hostMatch_);
        hostGoneMatch_ = sd_bus_slot_unref(hostGoneMatch_);
        ask_.reset();
    }

    // --- TrayClient, towards every way ---------------------------------------------------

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
    std::unique_ptr<X11Tray> xembed_;   // X11 sessions only
    SniItem sni_;
    DesktopNotice notice_;
    sd_bus* bus_ = nullptr;
    std::unique_ptr<NameWatch> watcherName_;
    sd_bus_slot* hostMatch_ = nullptr;
    sd_bus_slot* hostGoneMatch_ = nullptr;
    std::unique_ptr<PeerCall> ask_;     // whether the watcher has a host
    TimerId waitTimer_ = 0;
    TimerId graceTimer_ = 0;
    TimerId withdrawTimer_ = 0;
    // The way that shows the icon (or shows it until its tray is back).
    sni::TrayWay shown_ = sni::TrayWay::Nowhere;
    bool returning_ = false;    // a tray that showed the icon went a moment ago
    bool graceSpent_ = false;   // ... and did not come back in time
    bool withdrawn_ = false;    // the notification is off screen, or waited for long enough
    bool trayShown_ = false;    // a tray has shown the icon this run
    bool wanted_ = false;
    bool watcher_ = false;
    bool host_ = false;
    bool asking_ = false;
    bool refused_ = false;
    bool waited_ = false;
    bool told_ = false;         // the line about no notification area is out
    bool nowhere_ = false;      // ... and the last line said nothing shows
    bool lastTray_ = false;     // what showed last was a tray, not the notification
    bool lossWaited_ = false;   // nothing has shown for the few seconds a loss is given
    TimerId lossTimer_ = 0;
    std::string watcherOwner_;
    Bitmap image_;
    std::string tooltip_;
    bool looping_ = false;      // the loop has run: Add applies at once
    bool firstPosted_ = false;
    PostedCalls posts_{x_};     // last: gone first, with anything it holds
};

}  // namespace

std::unique_ptr<NativeTray> LinuxPlatform::CreateTray(TrayClient& client) {
    return std::make_unique<LinuxTray>(*this, client);
}

}  // namespace kit::lnx
