// The tray icon's stand-in where a session has no notification area at all
// (vanilla GNOME: no StatusNotifierWatcher with a host, no XEmbed tray): one
// resident desktop notification over org.freedesktop.Notifications, whose
// summary is the menu's title and whose actions are the menu's commands
// ("Sveglo v1", "Esci"), so that the program stays in sight and can be
// ended. Invoking an action chooses that menu entry, exactly as the menu
// would. linux_tray.cpp decides when it is shown instead of an icon.
//
// What it sends, and why (GNOME Shell 43's notification daemon, read in
// its source, is the server this is made for; the rest follow the
// freedesktop.org notification protocol, org.freedesktop.Notifications):
//   - hints "resident" (a click on the notification or its button leaves
//     it in place), "sender-pid" (GNOME refuses a notification without
//     one), "desktop-entry" (GNOME then ties the notification to the
//     program's entry and takes it away when the program leaves the bus),
//     "image-data" (the icon as the layer added it), and no expiry;
//   - a "default" action besides the menu's commands: a click on the
//     notification's body is then reported to us, where GNOME would
//     otherwise start the program's desktop entry, a second copy, since
//     this one has no window. GNOME Shell 43 shows the buttons on its
//     banner only, never in its notification list, so the click sends the
//     notification again in place with a banner, and "Esci" is on screen
//     again (once the list is closed);
//   - urgency normal the first time (GNOME shows a banner once, then keeps
//     the notification in its list), low every later time when the server
//     keeps notifications (capability "persistence"), which GNOME puts in
//     its list without a banner.
// A server without the "actions" capability could not end the program, so
// it counts as no server.
//
// Dismissal: GNOME closes a notification (reason 2) when the user closes it
// in the list, and for every notification at once when the list's "Clear"
// is pressed: a tidy-up, not a request to quit. The program keeps running
// and keeping the session awake, and the notification comes back at once,
// quietly (low urgency): a click on it in the list brings its banner, and
// "Esci", back. Servers that close it on their own (expiry, as dunst, mako
// or xfce4-notifyd do with a timeout; replacing) get it back ever more
// slowly, as one that keeps closing it as soon as it is sent does
// (sni::ResendDelayMs), and never with more than one banner a minute
// (sni::NoticeBanner).
//
// Every call to the server is a PeerCall (dbus_bus.h): a server that has
// just taken its name and is not ready yet (gjs owns the name a moment
// before its object exists) is asked again, never taken for no server; one
// that is slow is waited for, and a late id is kept when the notification
// is still wanted (its "Esci" works) and closed otherwise. stderr says a
// timeout where there was one, and a refusal only where the server said no.
//
// The server's name is watched once the notification is first wanted, and
// its owner's every change is followed, whichever way it comes: where the
// server that holds our notification still runs (its name handed to
// another), the notification is closed there; where it has gone (a restart:
// GNOME's relay, org.gnome.Shell.Notifications, dies, while GNOME Shell
// keeps what it showed), the new server is asked to replace it (its id as
// replaces_id), so that one "Sveglo v1" is listed, and its buttons reach
// us through the new server. A Notify the old server has not answered (one
// that hangs, then hands its name on) never holds up the new server: ours
// is sent there, and an id the old one gives after all is closed where it
// was given. A server that goes without a successor is reported to the
// chooser, and one that appears later (or is started by the bus on the
// first call) is used.
//
// Everything is asynchronous and runs from the loop; only the connection
// that holds our notification is believed for ActionInvoked and
// NotificationClosed. The tray hears of every change through `onChanged`,
// always posted to the loop.
#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dbus_bus.h"
#include "linux_platform.h"
#include "sni_rules.h"

namespace kit::lnx {

class DesktopNotice {
public:
    // `onChanged` runs from the loop when Available(), Leaving() or Holds()
    // may have changed.
    DesktopNotice(LinuxPlatform& x, TrayClient& client, std::function<void()> onChanged);
    ~DesktopNotice();
    DesktopNotice(const DesktopNotice&) = delete;
    DesktopNotice& operator=(const DesktopNotice&) = delete;

    // False once the bus has said that no server (with actions) is there;
    // true again when one appears. True before anything is known: a server
    // may be started by the bus on the first call.
    bool Available() const { return available_; }
    // Sends the notification, or updates it when the menu's title or the
    // image changed.
    void Show(const Bitmap& image);
    // Withdraws it.
    void Hide();
    // The bus is gone: forget everything without another word to it.
    void Drop();
    bool Shown() const { return wanted_; }
    // Withdrawn but maybe still on screen: a withdrawal is not answered yet,
    // or a notification sent before it is still on its way. The tray shows
    // the icon only once this is over (onChanged says when), or once it has
    // waited long enough.
    bool Leaving() const;
    // A server shows it now: it has given an id for the notification that
    // is wanted, and not closed it since.
    bool Holds() const { return wanted_ && id_ != 0; }
    // Why it is not Available(), for the one line the tray prints.
    const std::string& Why() const { return why_; }

private:
    void Watch();
    void AskCapabilities();
    void Capabilities(sd_bus_message* m, bool late);
    void Send();
    // `key` tells the Notify in flight from one its server handed on.
    void NotifyAnswered(uint64_t key, sd_bus_message* m, bool late);
    void StrayAnswered(uint64_t key, sd_bus_message* m);
    // Closes `id` at the server `at` (a unique name).
    void Close(uint32_t id, const std::string& at);
    // The old server's notification, once its successor is known: closed
    // there if it still runs, else replaced through the new one.
    void SettleStale();
    void ServerChanged(const std::string& owner);
    void Unavailable(const std::string& why, const sd_bus_error* error);
    void ClosedByServer(uint32_t reason);
    void Changed();
    std::unique_ptr<PeerCall> Call(const char* member, PeerCall::Arguments arguments, uint32_t waitMs,
                                   std::function<void(sd_bus_message*, bool)> answered,
                                   std::function<void()> gaveUp, const std::string& at = {});
    static int OnActionInvoked(sd_bus_message* m, void* self, sd_bus_error* error);
    static int OnClosed(sd_bus_message* m, void* self, sd_bus_error* error);

    LinuxPlatform& x_;
    TrayClient& client_;
    std::function<void()> onChanged_;
    sd_bus* bus_ = nullptr;
    std::unique_ptr<NameWatch> server_;
    std::string serverOwner_;     // who owns the server's name now, as last heard
    std::string notifyTo_;        // ... when the Notify in flight went out
    std::string capsTo_;          // ... when GetCapabilities went out
    sd_bus_slot* actionMatch_ = nullptr;
    sd_bus_slot* closedMatch_ = nullptr;
    std::unique_ptr<PeerCall> caps_;
    std::unique_ptr<PeerCall> notify_;
    uint64_t notifyKey_ = 0;
    uint64_t notifyKeys_ = 0;
    // Notify calls still owed by a server that has since handed its name on.
    std::vector<std::pair<uint64_t, std::unique_ptr<PeerCall>>> strays_;
    std::unique_ptr<PeerCall> staleClose_;
    std::vector<std::pair<uint64_t, std::unique_ptr<PeerCall>>> closes_;   // withdrawals not answered yet
    std::string owner_;           // the unique name of the server we talk to
    bool available_ = true;
    bool capsKnown_ = false;      // for owner_
    bool persistence_ = false;
    bool wanted_ = false;
    bool sentOnce_ = false;       // the first notification of the run went out
    bool resendDue_ = false;      // to be sent (again) once the call in flight is answered
    bool bannerDue_ = false;      // the user asked for the banner (a click on it)
    uint32_t id_ = 0;             // the server's id for ours, 0 when none
    // A notification of a server that has since gone or handed its name
    // over, still to be closed there or replaced through the next one.
    uint32_t staleId_ = 0;
    std::string staleOwner_;
    sni::NoticeContent content_;  // what id_ shows
    Bitmap image_;
    bool imageShown_ = false;
    uint64_t sentAtMs_ = 0;
    uint64_t bannerAtMs_ = 0;
    int serverCloses_ = 0;
    TimerId resendTimer_ = 0;
    bool slowTold_ = false;
    std::string why_;
    PostedCalls posts_{x_};
};

}  // namespace kit::lnx
