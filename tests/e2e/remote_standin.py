#!/usr/bin/python3
"""A stand-in for Mutter's remote desktop (org.gnome.Mutter.RemoteDesktop),
for the end-to-end cases a real GNOME cannot stage: a Mutter that refuses
a session, one whose session object comes late, one that closes the session
as the indicator's × does while it stays on the bus, and a new Mutter
process taking the name over. python3-dbus and a GLib main loop, on the
session bus of DBUS_SESSION_BUS_ADDRESS:

    /usr/bin/python3 remote_standin.py [--refuse] [--late N]
                                       [--replaceable | --replace]

  CreateSession() -> o        /org/gnome/Mutter/RemoteDesktop/Session/<n>;
                              with --refuse, an AccessDenied error
  on the session (org.gnome.Mutter.RemoteDesktop.Session):
    Start()                   with --late N, the first N Starts fail with
                              UnknownMethod ("No such interface"), as
                              Mutter's do while the session's interface is
                              not exported yet
    Stop()                    closes the session (Closed is sent)
    NotifyPointerMotionRelative(d dx, d dy)
  SIGUSR2 closes every open session, as the indicator's × does: Closed on
  each. --replaceable lets a later owner take the name over in one step;
  --replace takes it so.

Every call is printed on stdout as one JSON line: {"method", "args",
"sender", "path", "t"} (t: CLOCK_MONOTONIC seconds), with "error" for a
call failed on purpose; "closed" lines for each Closed sent; "ready" once
the name is owned. A session's calls from anyone but its creator are
refused, as Mutter does.
"""

import argparse
import json
import signal
import sys
import time

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.gnome.Mutter.RemoteDesktop"
PATH = "/org/gnome/Mutter/RemoteDesktop"
SESSION = "org.gnome.Mutter.RemoteDesktop.Session"

sessions = {}


def log(method, args, sender, path, **more):
    line = {"method": method, "args": [float(a) if isinstance(a, dbus.Double) else str(a) for a in args],
            "sender": str(sender), "path": str(path), "t": time.monotonic(), **more}
    print(json.dumps(line), flush=True)


class Session(dbus.service.Object):
    def __init__(self, bus, path, owner, late):
        super().__init__(bus, path)
        self.path, self.owner, self.late, self.open = path, owner, late, True

    def check(self, method, args, sender):
        if sender != self.owner or not self.open:
            log(method, args, sender, self.path, error="AccessDenied")
            raise dbus.exceptions.DBusException("Permission denied", name="org.freedesktop.DBus.Error.AccessDenied")

    @dbus.service.method(SESSION, in_signature="", out_signature="", sender_keyword="sender")
    def Start(self, sender=None):
        if self.late > 0:
            self.late -= 1
            log("Start", [], sender, self.path, error="UnknownMethod")
            raise dbus.exceptions.DBusException(f"No such interface '{SESSION}' on object at path {self.path}",
                                                name="org.freedesktop.DBus.Error.UnknownMethod")
        self.check("Start", [], sender)
        log("Start", [], sender, self.path)

    @dbus.service.method(SESSION, in_signature="", out_signature="", sender_keyword="sender")
    def Stop(self, sender=None):
        self.check("Stop", [], sender)
        log("Stop", [], sender, self.path)
        self.close()

    @dbus.service.method(SESSION, in_signature="dd", out_signature="", sender_keyword="sender")
    def NotifyPointerMotionRelative(self, dx, dy, sender=None):
        self.check("NotifyPointerMotionRelative", [dx, dy], sender)
        log("NotifyPointerMotionRelative", [dx, dy], sender, self.path)

    @dbus.service.signal(SESSION, signature="")
    def Closed(self):
        pass

    def close(self):
        if self.open:
            self.open = False
            self.Closed()
            print(json.dumps({"closed": self.path, "t": time.monotonic()}), flush=True)


class RemoteDesktop(dbus.service.Object):
    def __init__(self, bus, refuse, late):
        super().__init__(bus, PATH)
        self.bus, self.refuse, self.late = bus, refuse, late

    @dbus.service.method(NAME, in_signature="", out_signature="o", sender_keyword="sender")
    def CreateSession(self, sender=None):
        if self.refuse:
            log("CreateSession", [], sender, PATH, error="AccessDenied")
            raise dbus.exceptions.DBusException("Remote desktop is disabled",
                                                name="org.freedesktop.DBus.Error.AccessDenied")
        path = f"{PATH}/Session/{len(sessions) + 1}"
        sessions[path] = Session(self.bus, path, str(sender), self.late)
        log("CreateSession", [], sender, PATH, result=path)
        return dbus.ObjectPath(path)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--refuse", action="store_true")
    parser.add_argument("--late", type=int, default=0)
    handing = parser.add_mutually_exclusive_group()
    handing.add_argument("--replaceable", action="store_true")
    handing.add_argument("--replace", action="store_true")
    opts = parser.parse_args()

    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    keep = [dbus.service.BusName(NAME, bus, allow_replacement=opts.replaceable, replace_existing=opts.replace,
                                 do_not_queue=True),
            RemoteDesktop(bus, opts.refuse, opts.late)]
    loop = GLib.MainLoop()

    def close_all():
        for session in sessions.values():
            session.close()
        return GLib.SOURCE_CONTINUE

    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR2, close_all)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, lambda: loop.quit() or GLib.SOURCE_REMOVE)
    print("ready", flush=True)
    loop.run()
    del keep
    return 0


def logged(standin):
    """Every call a stand-in (a rigbase.UserProc) has logged so far."""
    return [json.loads(line) for line in standin.stdout().splitlines() if line.startswith("{")]


if __name__ == "__main__":
    sys.exit(main())
