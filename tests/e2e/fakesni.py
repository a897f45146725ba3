#!/usr/bin/python3
"""A tiny StatusNotifierItem for the rigs' self-checks (python3-dbus and a
GLib main loop): it proves that a rig's tray host takes an item, lists it
and draws it, with no part of the program involved.

    /usr/bin/python3 fakesni.py [--colour RRGGBB] [--title TEXT]

It owns org.kde.StatusNotifierItem-<pid>-1 with the item at
/StatusNotifierItem and a two-entry dbusmenu at /MenuBar ("Rig title",
disabled, id 1; "_Quit", id 2); the icon is a solid square of the colour
(default #E0109F, a colour no panel theme uses) at 16, 22, 32 and 48 px.
It registers with the watcher, and again whenever a watcher appears
(a panel that restarts), and prints "registered <watcher>" on stdout each
time, and "ContextMenu x y" (Activate, SecondaryActivate) when a host
calls those, and "GetLayout <parent>", "AboutToShow <id>", "Event <id>
<kind>" for menu calls. A "clicked" Event on "_Quit", or SIGTERM, ends it with exit
code 0.
"""

import argparse
import os
import signal
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"


def pixmap(size, rgb):
    r, g, b = rgb
    return dbus.Struct((dbus.Int32(size), dbus.Int32(size), dbus.ByteArray(bytes([255, r, g, b]) * size * size)),
                       signature="iiay")


class Item(dbus.service.Object):
    def __init__(self, bus, rgb, title):
        super().__init__(bus, "/StatusNotifierItem")
        self.props = {
            "Category": "ApplicationStatus",
            "Id": "rig-fake-item",
            "Title": title,
            "Status": "Active",
            "WindowId": dbus.Int32(0),
            "IconName": "",
            "IconPixmap": dbus.Array([pixmap(s, rgb) for s in (16, 22, 32, 48)], signature="(iiay)"),
            "OverlayIconName": "",
            "OverlayIconPixmap": dbus.Array([], signature="(iiay)"),
            "AttentionIconName": "",
            "AttentionIconPixmap": dbus.Array([], signature="(iiay)"),
            "ToolTip": dbus.Struct(("", dbus.Array([], signature="(iiay)"), title, ""), signature="sa(iiay)ss"),
            "ItemIsMenu": True,
            "Menu": dbus.ObjectPath("/MenuBar"),
        }

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        if interface != ITEM or name not in self.props:
            raise dbus.exceptions.DBusException("no such property", name="org.freedesktop.DBus.Error.UnknownProperty")
        return self.props[name]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self.props if interface == ITEM else {}

    @dbus.service.method(ITEM, in_signature="ii")
    def ContextMenu(self, x, y):
        print("ContextMenu", x, y, flush=True)

    @dbus.service.method(ITEM, in_signature="ii")
    def Activate(self, x, y):
        print("Activate", x, y, flush=True)

    @dbus.service.method(ITEM, in_signature="ii")
    def SecondaryActivate(self, x, y):
        print("SecondaryActivate", x, y, flush=True)

    @dbus.service.method(ITEM, in_signature="is")
    def Scroll(self, delta, orientation):
        pass


class Menu(dbus.service.Object):
    ENTRIES = {
        1: {"label": "Rig title", "enabled": False},
        2: {"label": "_Quit"},
    }

    def __init__(self, bus, loop):
        super().__init__(bus, "/MenuBar")
        self.loop = loop

    def _node(self, ident):
        props = dbus.Dictionary(self.ENTRIES.get(ident, {"children-display": "submenu"}), signature="sv")
        children = dbus.Array([self._node(i) for i in self.ENTRIES] if ident == 0 else [], signature="v")
        return dbus.Struct((dbus.Int32(ident), props, children), signature="ia{sv}av")

    @dbus.service.method(MENU, in_signature="iias", out_signature="u(ia{sv}av)")
    def GetLayout(self, parent, depth, names):
        print("GetLayout", parent, flush=True)
        if parent != 0 and parent not in self.ENTRIES:
            raise dbus.exceptions.DBusException("unknown id", name="org.freedesktop.DBus.Error.InvalidArgs")
        return dbus.UInt32(1), self._node(parent)

    @dbus.service.method(MENU, in_signature="aias", out_signature="a(ia{sv})")
    def GetGroupProperties(self, ids, names):
        return dbus.Array([(i, dbus.Dictionary(self.ENTRIES[i], signature="sv")) for i in ids if i in self.ENTRIES],
                          signature="(ia{sv})")

    @dbus.service.method(MENU, in_signature="is", out_signature="v")
    def GetProperty(self, ident, name):
        try:
            return self.ENTRIES[ident][name]
        except KeyError:
            raise dbus.exceptions.DBusException("unknown", name="org.freedesktop.DBus.Error.InvalidArgs")

    @dbus.service.method(MENU, in_signature="isvu")
    def Event(self, ident, kind, data, timestamp):
        print("Event", ident, kind, flush=True)
        if ident == 2 and kind == "clicked":
            GLib.idle_add(self.loop.quit)

    @dbus.service.method(MENU, in_signature="a(isvu)", out_signature="ai")
    def EventGroup(self, events):
        for ident, kind, data, timestamp in events:
            self.Event(ident, kind, data, timestamp)
        return dbus.Array([i for i, *_ in events if i not in self.ENTRIES and i != 0], signature="i")

    @dbus.service.method(MENU, in_signature="i", out_signature="b")
    def AboutToShow(self, ident):
        print("AboutToShow", ident, flush=True)
        return False

    @dbus.service.method(MENU, in_signature="ai", out_signature="aiai")
    def AboutToShowGroup(self, ids):
        return dbus.Array([], signature="i"), dbus.Array([i for i in ids if i not in self.ENTRIES], signature="i")

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return {"Version": dbus.UInt32(3), "Status": "normal", "TextDirection": "ltr"}[name]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return {"Version": dbus.UInt32(3), "Status": "normal", "TextDirection": "ltr"}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--colour", default="E0109F")
    parser.add_argument("--title", default="Rig item")
    args = parser.parse_args()
    rgb = tuple(int(args.colour[i:i + 2], 16) for i in (0, 2, 4))

    DBusGMainLoop(set_as_default=True)
    loop = GLib.MainLoop()
    bus = dbus.SessionBus()
    name = f"org.kde.StatusNotifierItem-{os.getpid()}-1"
    keep = dbus.service.BusName(name, bus)  # noqa: F841 (held for the run)
    Item(bus, rgb, args.title)
    Menu(bus, loop)

    def register(*_):
        try:
            watcher = bus.get_object(WATCHER, "/StatusNotifierWatcher")
            watcher.RegisterStatusNotifierItem(name, dbus_interface=WATCHER, timeout=10)
            print("registered", bus.get_name_owner(WATCHER), flush=True)
        except dbus.DBusException as e:
            print("no watcher:", e.get_dbus_name(), flush=True)

    def watcher_changed(owned, old, new):
        if new:
            register()
    bus.add_signal_receiver(watcher_changed, "NameOwnerChanged", "org.freedesktop.DBus", arg0=WATCHER)
    register()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
