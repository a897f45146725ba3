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
// Desktop Notifications Specification):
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
// "Esci", back. Servers that
// close it on their own (expiry, replacing) get it back the same way; one
// that keeps closing it as soon as it is sent gets it back ever more slowly
// (sni::ResendDelayMs).
//
// The server's name is watched once the notification is first wanted: when
// the server restarts (GNOME Shell does with the session on X11) the
// notification is sent again to the new one; a server that goes without a
// successor is reported to the chooser, and one that appears later (or is
// started by the bus on the first call) is used.
//
// Everything is asynchronous and runs from the loop; only the server's own
// connection is believed for ActionInvoked and NotificationClosed.
#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "dbus_bus.h"
#include "linux_platform.h"
#include "sni_rules.h"

namespace kit::lnx {

class DesktopNotice {
public:
    // `onChanged` runs from the loop when Available() may have changed.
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
    // Withdrawn but maybe still on screen: the server has not yet answered
    // the withdrawal, or a notification sent before it is still on its way.
    // The tray shows the icon only once this is over (onChanged says when),
    // so that the two are never seen at once.
    bool Leaving() const { return closeSlot_ || (notifySlot_ && !wanted_); }
    // A server has taken it (given it an id) at least once this run.
    bool Confirmed() const { return confirmed_; }
    // Why it is not Available(), for the one line the tray prints.
    const std::string& Why() const { return why_; }

private:
    void Watch();
    void AskCapabilities();
    void Send();
    void Close();
    void ServerChanged(const std::string& owner);
    void Unavailable(const std::string& why, const sd_bus_error* error);
    void ClosedByServer();
    static int OnCapabilities(sd_bus_message* m, void* self, sd_bus_error* error);
    static int OnNotifyReply(sd_bus_message* m, void* self, sd_bus_error* error);
    static int OnActionInvoked(sd_bus_message* m, void* self, sd_bus_error* error);
    static int OnClosed(sd_bus_message* m, void* self, sd_bus_error* error);
    static int OnCloseReply(sd_bus_message* m, void* self, sd_bus_error* error);
    void Changed();

    LinuxPlatform& x_;
    TrayClient& client_;
    std::function<void()> onChanged_;
    sd_bus* bus_ = nullptr;
    std::unique_ptr<NameWatch> server_;
    sd_bus_slot* actionMatch_ = nullptr;
    sd_bus_slot* closedMatch_ = nullptr;
    sd_bus_slot* capsSlot_ = nullptr;
    sd_bus_slot* notifySlot_ = nullptr;
    sd_bus_slot* closeSlot_ = nullptr;
    std::string owner_;           // the unique name of the server we talk to
    bool available_ = true;
    bool capsKnown_ = false;      // for owner_
    bool persistence_ = false;
    bool wanted_ = false;
    bool sentOnce_ = false;       // the first notification of the run went out
    bool resendDue_ = false;      // content changed while a Notify was in flight
    bool bannerDue_ = false;      // the next Notify is sent with a banner
    uint32_t id_ = 0;             // the server's id for ours, 0 when none
    sni::NoticeContent content_;  // what id_ shows
    Bitmap image_;
    bool imageShown_ = false;
    uint64_t sentAtMs_ = 0;
    int quickCloses_ = 0;
    TimerId resendTimer_ = 0;
    bool confirmed_ = false;
    std::string why_;
    // Lets a posted call find out that the notice has gone meanwhile.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace kit::lnx
