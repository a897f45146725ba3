#!/usr/bin/python3
"""A stand-in org.kde.StatusNotifierWatcher for the tray-switching test
(python3-dbus and a GLib main loop): a watcher that a test starts, stops and
restarts at will, beside an XEmbed tray, which no Debian panel offers apart.

    /usr/bin/python3 fakewatcher.py [--no-host] [--standby] [--unready-calls N]

It owns org.kde.StatusNotifierWatcher with the watcher at
/StatusNotifierWatcher. With --no-host it reports no registered host until
it gets SIGUSR1, when it registers one and says so with the
StatusNotifierHostRegistered signal. It prints "ready" once it owns the
name, and "registered <service>" (the sender's unique name follows) for each
RegisterStatusNotifierItem; an item that gives its object path is listed
as the sender's unique name and that path. An item whose name leaves the bus is dropped
from the list. SIGTERM ends it.

With --standby it starts, prints "ready" and waits without the name until
SIGUSR2, when it takes it and prints "owned": a watcher that comes back a
moment after another went (Plasma's kded5 restarting), whatever the time a
Python program takes to start on a loaded machine.

With --unready-calls N the first N calls of each of the watcher's methods
fail, by turns with UnknownObject and UnknownMethod, as a service's do
while it exports its object and then its interface (Plasma's kded5 loads
the watcher as a module after it owns the name); each is printed as
"unready <method> <sender>".
"""

import argparse
import signal
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

WATCHER = "org.kde.StatusNotifierWatcher"


NOT_READY = ("org.freedesktop.DBus.Error.UnknownObject", "org.freedesktop.DBus.Error.UnknownMethod")


class Watcher(dbus.service.Object):
    def __init__(self, bus, host, unready):
        super().__init__(bus, "/StatusNotifierWatcher")
        self.bus, self.host, self.items = bus, host, []
        self.unready, self.failed = unready, {}
        bus.add_signal_receiver(self._owner_changed, "NameOwnerChanged", "org.freedesktop.DBus")

    def not_ready(self, method, sender):
        """Fails the call while the watcher is still "starting"."""
        failed = self.failed.get(method, 0)
        if failed >= self.unready:
            return
        self.failed[method] = failed + 1
        name = NOT_READY[failed % 2]
        print("unready", method, sender, flush=True)
        raise dbus.exceptions.DBusException(f"not ready: {method}", name=name)

    def _owner_changed(self, name, old, new):
        if not new:
            gone = [i for i in self.items if i.split("/")[0] == name]
            for item in gone:
                self.items.remove(item)
                self.StatusNotifierItemUnregistered(item)

    @dbus.service.method(WATCHER, in_signature="s", out_signature="", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        self.not_ready("RegisterStatusNotifierItem", sender)
        if service.startswith("/"):
            entry = sender + service
        else:
            entry = service if "/" in service else service + "/StatusNotifierItem"
        if entry not in self.items:
            self.items.append(entry)
        print("registered", service, sender, flush=True)
        self.StatusNotifierItemRegistered(entry)

    @dbus.service.method(WATCHER, in_signature="s", out_signature="", sender_keyword="sender")
    def RegisterStatusNotifierHost(self, service, sender=None):
        self.not_ready("RegisterStatusNotifierHost", sender)
        self.set_host()

    def set_host(self):
        self.host = True
        self.StatusNotifierHostRegistered()

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemRegistered(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemUnregistered(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="")
    def StatusNotifierHostRegistered(self):
        pass

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v", sender_keyword="sender")
    def Get(self, interface, name, sender=None):
        self.not_ready("Get", sender)
        return self.properties()[name]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}", sender_keyword="sender")
    def GetAll(self, interface, sender=None):
        self.not_ready("GetAll", sender)
        return self.properties()

    def properties(self):
        return {"RegisteredStatusNotifierItems": dbus.Array(self.items, signature="s"),
                "IsStatusNotifierHostRegistered": dbus.Boolean(self.host),
                "ProtocolVersion": dbus.Int32(0)}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--no-host", action="store_true")
    parser.add_argument("--standby", action="store_true")
    parser.add_argument("--unready-calls", type=int, default=0)
    args = parser.parse_args()
    DBusGMainLoop(set_as_default=True)
    loop = GLib.MainLoop()
    bus = dbus.SessionBus()
    watcher = Watcher(bus, not args.no_host, args.unready_calls)
    # The handlers go in before "ready": a test may signal at once, and an
    # unhandled SIGUSR1 would end the watcher.
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, lambda: watcher.set_host() or True)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    held = []

    def own():
        held.append(dbus.service.BusName(WATCHER, bus))
        print("owned", flush=True)
        return False
    if args.standby:
        GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR2, own)
    else:
        own()
    print("ready", flush=True)
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
