#!/usr/bin/python3
"""A stand-in desktop notification server, org.freedesktop.Notifications
(python3-dbus and a GLib main loop), for the tests of the notification that
stands in for the tray icon: it shows nothing, writes down what it is asked,
and does on request what a server and its user do.

    /usr/bin/python3 fakenotify.py [--caps actions,persistence,body]

It owns org.freedesktop.Notifications with the server at
/org/freedesktop/Notifications, prints "ready" once it owns the name, then
one JSON object a line for each call:
    {"call": "GetCapabilities", "sender": ...}
    {"call": "Notify", "id": <given>, "app_name", "replaces_id", "app_icon",
     "summary", "body", "actions": [...], "hints": {...}, "expire_timeout",
     "sender"}; the image-data hint is
     [width, height, rowstride, has_alpha, bits, channels, "<hex of data>"]
    {"call": "CloseNotification", "id": ..., "sender": ...}
Ids count from 1 in each run, unless --first-id says otherwise.

What a user or the server does, asked for over the bus on the test's
interface org.sveglo.test.NotifyStandIn at the same path:
    Invoke(u id, s key)       emits ActionInvoked(id, key)
    Close(u id, u reason)     emits NotificationClosed(id, reason), as for
                              a notification the user dismissed (2) or that
                              expired (1)
CloseNotification of a known id emits NotificationClosed(id, 3), as the
Desktop Notifications Specification says. SIGTERM ends it.
"""

import argparse
import json
import signal
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"
TEST = "org.sveglo.test.NotifyStandIn"


def plain(value):
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.Byte, dbus.Int16, dbus.Int32, dbus.Int64, dbus.UInt16, dbus.UInt32, dbus.UInt64)):
        return int(value)
    if isinstance(value, (dbus.String, dbus.ObjectPath, dbus.Signature)):
        return str(value)
    if isinstance(value, dbus.ByteArray):
        return bytes(value).hex()
    if isinstance(value, dbus.Array) and value.signature == "y":
        return bytes(int(b) for b in value).hex()
    if isinstance(value, (dbus.Array, list)):
        return [plain(v) for v in value]
    if isinstance(value, (dbus.Struct, tuple)):
        return [plain(v) for v in value]
    if isinstance(value, (dbus.Dictionary, dict)):
        return {plain(k): plain(v) for k, v in value.items()}
    return value


def log(**entry):
    print(json.dumps(entry), flush=True)


class Server(dbus.service.Object):
    def __init__(self, bus, caps, first_id):
        super().__init__(bus, PATH)
        self.caps, self.next_id, self.known = caps, first_id, set()

    @dbus.service.method(NAME, in_signature="", out_signature="as", sender_keyword="sender")
    def GetCapabilities(self, sender=None):
        log(call="GetCapabilities", sender=str(sender))
        return dbus.Array(self.caps, signature="s")

    @dbus.service.method(NAME, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return "fakenotify", "sveglo tests", "1", "1.2"

    @dbus.service.method(NAME, in_signature="susssasa{sv}i", out_signature="u", sender_keyword="sender")
    def Notify(self, app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout, sender=None):
        if replaces_id and replaces_id in self.known:
            ident = int(replaces_id)
        else:
            ident = self.next_id
            self.next_id += 1
        self.known.add(ident)
        log(call="Notify", id=ident, app_name=str(app_name), replaces_id=int(replaces_id), app_icon=str(app_icon),
            summary=str(summary), body=str(body), actions=plain(actions), hints=plain(hints),
            expire_timeout=int(expire_timeout), sender=str(sender))
        return dbus.UInt32(ident)

    @dbus.service.method(NAME, in_signature="u", out_signature="", sender_keyword="sender")
    def CloseNotification(self, ident, sender=None):
        log(call="CloseNotification", id=int(ident), sender=str(sender))
        if ident in self.known:
            self.known.discard(ident)
            self.NotificationClosed(ident, 3)

    @dbus.service.signal(NAME, signature="uu")
    def NotificationClosed(self, ident, reason):
        pass

    @dbus.service.signal(NAME, signature="us")
    def ActionInvoked(self, ident, key):
        pass

    @dbus.service.method(TEST, in_signature="us", out_signature="")
    def Invoke(self, ident, key):
        self.ActionInvoked(ident, key)

    @dbus.service.method(TEST, in_signature="uu", out_signature="")
    def Close(self, ident, reason):
        self.known.discard(ident)
        self.NotificationClosed(ident, reason)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--caps", default="actions,persistence,body")
    parser.add_argument("--first-id", type=int, default=1)
    args = parser.parse_args()
    DBusGMainLoop(set_as_default=True)
    loop = GLib.MainLoop()
    bus = dbus.SessionBus()
    Server(bus, [c for c in args.caps.split(",") if c], args.first_id)
    keep = dbus.service.BusName(NAME, bus, do_not_queue=True)  # noqa: F841 (held for the run)
    print("ready", flush=True)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
