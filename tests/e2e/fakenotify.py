#!/usr/bin/python3
"""A stand-in desktop notification server, org.freedesktop.Notifications
(python3-dbus and a GLib main loop), for the tests of the notification that
stands in for the tray icon: it shows nothing, writes down what it is asked,
and does on request what a server and its user do.

    /usr/bin/python3 fakenotify.py [--caps actions,persistence,body] [--first-id N]
        [--unready-calls N] [--caps-fault refused|silent] [--notify-delay S]
        [--hold-notify] [--hold-close] [--expire-ms MS]
        [--store FILE] [--replace] [--replaceable]

It owns org.freedesktop.Notifications with the server at
/org/freedesktop/Notifications, prints "ready" once it owns the name, then
one JSON object a line for each call (each with "t", the time on the
machine's monotonic clock):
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
    List() -> au              the ids it shows now
    Answer()                  answers the calls that --hold-notify and
                              --hold-close hold
CloseNotification of a known id emits NotificationClosed(id, 3), as the
freedesktop.org notification protocol has it. SIGTERM ends it.

Servers as they are at a login or in a restart:
    --unready-calls N   the first N calls after it took its name fail with
                        UnknownObject "Object does not exist at path ...",
                        as gjs's do while its object is not exported yet
    --caps-fault F      GetCapabilities is refused (AccessDenied) or never
                        answered (silent)
    --notify-delay S    Notify is answered S seconds late (a shell busy at
                        login); the notification is shown at once all the same
    --hold-notify       Notify is not answered until Answer() is called (a
                        shell that hangs); shown at once all the same
    --hold-close        CloseNotification takes the notification off the
                        screen (and out of List), then hangs: no
                        NotificationClosed, and no reply until Answer()
    --expire-ms MS      every notification expires (NotificationClosed
                        reason 1) MS after it was sent, as dunst, mako or
                        xfce4-notifyd do with a timeout
    --store FILE        what it shows, and the next id, live in FILE, shared
                        with the next server that is given it: GNOME Shell
                        keeps the notifications its relay passed it when the
                        relay dies, and a new relay hands on replaces_id and
                        CloseNotification for any id, but relays ActionInvoked
                        only for ids it passed itself (Invoke on another id is
                        logged as {"call": "Dropped", ...} and does nothing)
    --replaceable       lets a later server take its name while it runs on
    --replace           takes the name from a --replaceable server (a
                        hand-over: the old one runs on)
"""

import argparse
import json
import os
import signal
import sys
import time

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
    # When, on the machine's monotonic clock: tests measure gaps with it.
    entry["t"] = time.monotonic()
    print(json.dumps(entry), flush=True)


class Store:
    """What the server shows and its next id: in memory, or in a file that
    outlives the server (--store)."""

    def __init__(self, path, first_id):
        self.path, self.next_id, self.known = path, first_id, set()
        if path and os.path.exists(path):
            with open(path) as f:
                saved = json.load(f)
            self.next_id, self.known = saved["next_id"], set(saved["known"])

    def save(self):
        if self.path:
            with open(self.path + ".tmp", "w") as f:
                json.dump({"next_id": self.next_id, "known": sorted(self.known)}, f)
            os.replace(self.path + ".tmp", self.path)


class Server(dbus.service.Object):
    def __init__(self, bus, caps, caps_fault, store, unready, notify_delay, hold, hold_close, expire_ms):
        super().__init__(bus, PATH)
        self.caps, self.caps_fault, self.store = caps, caps_fault, store
        self.silenced = []   # GetCapabilities replies never sent (--caps-fault silent)
        self.unready, self.notify_delay, self.expire_ms = unready, notify_delay, expire_ms
        self.held = [] if hold else None   # replies owed, while Notify hangs
        self.held_closes = [] if hold_close else None   # ... while CloseNotification does
        self.mine = set()   # ids passed through this server

    def not_ready(self, call):
        if self.unready <= 0:
            return False
        self.unready -= 1
        log(call=call, unready=True)
        return True

    @staticmethod
    def unknown_object():
        return dbus.exceptions.DBusException(f"Object does not exist at path \u201c{PATH}\u201d",
                                             name="org.freedesktop.DBus.Error.UnknownObject")

    @dbus.service.method(NAME, in_signature="", out_signature="as", sender_keyword="sender",
                         async_callbacks=("reply", "error"))
    def GetCapabilities(self, sender=None, reply=None, error=None):
        if self.not_ready("GetCapabilities"):
            error(self.unknown_object())
            return
        log(call="GetCapabilities", sender=str(sender))
        if self.caps_fault == "refused":
            error(dbus.exceptions.DBusException("not for you", name="org.freedesktop.DBus.Error.AccessDenied"))
        elif self.caps_fault == "silent":
            self.silenced.append(reply)
        else:
            reply(dbus.Array(self.caps, signature="s"))

    @dbus.service.method(NAME, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return "fakenotify", "sveglo tests", "1", "1.2"

    @dbus.service.method(NAME, in_signature="susssasa{sv}i", out_signature="u", sender_keyword="sender",
                         async_callbacks=("reply", "error"))
    def Notify(self, app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout, sender=None,
               reply=None, error=None):
        if self.not_ready("Notify"):
            error(self.unknown_object())
            return
        store = self.store
        if replaces_id and replaces_id in store.known:
            ident = int(replaces_id)
        else:
            ident = store.next_id
            store.next_id += 1
        store.known.add(ident)
        store.save()
        self.mine.add(ident)
        log(call="Notify", id=ident, app_name=str(app_name), replaces_id=int(replaces_id), app_icon=str(app_icon),
            summary=str(summary), body=str(body), actions=plain(actions), hints=plain(hints),
            expire_timeout=int(expire_timeout), sender=str(sender))
        if self.expire_ms:
            GLib.timeout_add(self.expire_ms, self.expire, ident)
        if self.held is not None:
            self.held.append(lambda: reply(dbus.UInt32(ident)))
        elif self.notify_delay:
            GLib.timeout_add(int(self.notify_delay * 1000), lambda: reply(dbus.UInt32(ident)) and False)
        else:
            reply(dbus.UInt32(ident))

    def expire(self, ident):
        if ident in self.store.known:
            self.store.known.discard(ident)
            self.store.save()
            log(call="Expired", id=ident)
            self.NotificationClosed(ident, 1)
        return False

    @dbus.service.method(NAME, in_signature="u", out_signature="", sender_keyword="sender",
                         async_callbacks=("reply", "error"))
    def CloseNotification(self, ident, sender=None, reply=None, error=None):
        if self.not_ready("CloseNotification"):
            error(self.unknown_object())
            return
        log(call="CloseNotification", id=int(ident), sender=str(sender))
        shown = ident in self.store.known
        if shown:
            self.store.known.discard(ident)
            self.store.save()
        if self.held_closes is not None:
            self.held_closes.append(reply)
            return
        if shown:
            self.NotificationClosed(ident, 3)
        reply()

    @dbus.service.signal(NAME, signature="uu")
    def NotificationClosed(self, ident, reason):
        pass

    @dbus.service.signal(NAME, signature="us")
    def ActionInvoked(self, ident, key):
        pass

    @dbus.service.method(TEST, in_signature="us", out_signature="")
    def Invoke(self, ident, key):
        if self.store.path and ident not in self.mine:
            log(call="Dropped", id=int(ident), key=str(key))
            return
        self.ActionInvoked(ident, key)

    @dbus.service.method(TEST, in_signature="uu", out_signature="")
    def Close(self, ident, reason):
        self.store.known.discard(ident)
        self.store.save()
        self.NotificationClosed(ident, reason)

    @dbus.service.method(TEST, in_signature="", out_signature="")
    def Answer(self):
        owed = (self.held or []) + (self.held_closes or [])
        # Still holding what comes after.
        for held in (self.held, self.held_closes):
            if held is not None:
                held.clear()
        for reply in owed:
            reply()
        log(call="Answered", count=len(owed))

    @dbus.service.method(TEST, in_signature="", out_signature="au")
    def List(self):
        return dbus.Array(sorted(self.store.known), signature="u")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--caps", default="actions,persistence,body")
    parser.add_argument("--caps-fault", choices=("refused", "silent"))
    parser.add_argument("--first-id", type=int, default=1)
    parser.add_argument("--unready-calls", type=int, default=0)
    parser.add_argument("--notify-delay", type=float, default=0)
    parser.add_argument("--hold-notify", action="store_true")
    parser.add_argument("--hold-close", action="store_true")
    parser.add_argument("--expire-ms", type=int, default=0)
    parser.add_argument("--store")
    parser.add_argument("--replace", action="store_true")
    parser.add_argument("--replaceable", action="store_true")
    args = parser.parse_args()
    DBusGMainLoop(set_as_default=True)
    loop = GLib.MainLoop()
    bus = dbus.SessionBus()
    Server(bus, [c for c in args.caps.split(",") if c], args.caps_fault, Store(args.store, args.first_id),
           args.unready_calls, args.notify_delay, args.hold_notify, args.hold_close, args.expire_ms)
    keep = dbus.service.BusName(NAME, bus, allow_replacement=args.replaceable,  # noqa: F841 (held for the run)
                                replace_existing=args.replace, do_not_queue=True)
    print("ready", flush=True)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
