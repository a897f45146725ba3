// The notification-area icon as a StatusNotifierItem (org.kde) with its menu
// over com.canonical.dbusmenu, for panels that draw icons themselves from
// what a program puts on the session bus: swaybar, waybar, KDE Plasma,
// xfce4-panel, lxqt-panel, GNOME's AppIndicator extension.
//
// While it is shown, the item is at /StatusNotifierItem and the menu at
// /MenuBar, and the item registers its object path with the
// StatusNotifierWatcher, which keys it by the connection's unique name (why
// the path and not the name: Register in sni_item.cpp). It also asks for
// org.kde.StatusNotifierItem-<pid>-1, for tools that list items by name; a
// peer that holds that name (a pid is easy to guess, and programs in two
// pid namespaces can share one bus) costs the item the name only, never
// the icon. Taking it down releases the name and removes the objects; at
// exit the closing connection takes the item off every watcher at once,
// whichever way the program ends.
//
// What a host reads comes from the layer through the TrayClient: the icon
// the layer added, with the icon set's other sizes (sni_rules.h turns them
// into the pixmaps a host wants; a new picture is announced with NewIcon),
// the menu's entries as they would show now, and the choice of one.
//
// Only the right button opens the menu: the item is not "only a menu"
// (ItemIsMenu is false), so hosts call ContextMenu for the right button and
// Activate for the left one. ContextMenu opens the program's own popup
// menu, posted to the loop (a callback of sd-bus must not open a nested
// loop), at the host's position held to what a screen can address; hosts
// that draw the menu themselves from /MenuBar do so on their own menu
// gesture. Activate, SecondaryActivate and Scroll are answered and do
// nothing, as the left and middle buttons and double clicks do nothing on
// the XEmbed icon.
//
// Whatever a peer sends is checked: sd-bus refuses wrong signatures before
// they reach us, unknown ids get an error, an event on a disabled entry does
// nothing, and group calls look at no more than a bounded number of ids.
//
// Which way the icon goes (this or XEmbed) is linux_tray.cpp's choice.
#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "linux_platform.h"
#include "sni_rules.h"


namespace kit::lnx {

class PeerCall;

class SniItem {
public:
    // `id` names the program to hosts (the item's Id); `onRefused` runs
    // from the loop when the bus or the watcher will not have the item.
    SniItem(LinuxPlatform& x, TrayClient& client, std::string id, std::function<void()> onRefused);
    ~SniItem();
    SniItem(const SniItem&) = delete;
    SniItem& operator=(const SniItem&) = delete;

    // Puts the item on `bus` and registers it, or, when it is there
    // already, changes its title and icon (telling hosts only of what
    // changed).
    void Show(sd_bus* bus, const std::string& title, const Bitmap& image);
    // Registers the item again, with a watcher that has just (re)started.
    void Register();
    // Takes the item off the bus.
    void Hide();
    // The bus is gone: forget it without another word to it.
    void Drop();
    bool Shown() const { return bus_ != nullptr; }
    const std::string& BusName() const { return name_; }

private:
    static int OnNameReply(sd_bus_message* m, void* self, sd_bus_error* error);
    void OnRegisterReply(sd_bus_message* m, bool late);
    void Refused(const char* what, const sd_bus_error* error);
    void SetIcon(const Bitmap& image);
    void FreeSlots();

    // org.kde.StatusNotifierItem
    static int ItemProperty(sd_bus* bus, const char* path, const char* interface, const char* property,
                            sd_bus_message* reply, void* self, sd_bus_error* error);
    static int ContextMenu(sd_bus_message* m, void* self, sd_bus_error* error);
    static int Ignored(sd_bus_message* m, void* self, sd_bus_error* error);

    // com.canonical.dbusmenu
    static int MenuProperty(sd_bus* bus, const char* path, const char* interface, const char* property,
                            sd_bus_message* reply, void* self, sd_bus_error* error);
    static int GetLayout(sd_bus_message* m, void* self, sd_bus_error* error);
    static int GetGroupProperties(sd_bus_message* m, void* self, sd_bus_error* error);
    static int GetProperty(sd_bus_message* m, void* self, sd_bus_error* error);
    static int Event(sd_bus_message* m, void* self, sd_bus_error* error);
    static int EventGroup(sd_bus_message* m, void* self, sd_bus_error* error);
    static int AboutToShow(sd_bus_message* m, void* self, sd_bus_error* error);
    static int AboutToShowGroup(sd_bus_message* m, void* self, sd_bus_error* error);

    // The menu as it would show now; a change since the last look bumps
    // the layout's revision and tells hosts.
    const std::vector<sni::MenuItem>& Items();
    // Appends one item's properties (a{sv}), only those in `names` when it
    // is not empty.
    static int AppendProperties(sd_bus_message* reply, const sni::MenuItem* item,
                                const std::vector<std::string>& names);
    // A "clicked" event on `id`; false when there is no such item.
    bool Clicked(int32_t id, const std::string& event);

    LinuxPlatform& x_;
    TrayClient& client_;
    std::string id_;
    std::function<void()> onRefused_;
    std::string name_;          // org.kde.StatusNotifierItem-<pid>-1
    std::string title_;
    sd_bus* bus_ = nullptr;     // while shown
    sd_bus_slot* itemSlot_ = nullptr;
    sd_bus_slot* menuSlot_ = nullptr;
    sd_bus_slot* callSlot_ = nullptr;   // the name request in flight
    std::unique_ptr<PeerCall> registration_;   // the registration in flight
    bool nameAnswered_ = false; // registrations may go out
    bool menuDue_ = false;      // a ContextMenu's popup is posted or open
    Bitmap image_;              // as the layer added it
    bool imageSet_ = false;
    std::vector<sni::Pixmap> pixmaps_;
    std::vector<sni::MenuItem> items_;
    uint32_t revision_ = 0;
    PostedCalls posts_{x_};
};

}  // namespace kit::lnx
