#!/usr/bin/python3
"""Stand-ins for the session services that take an idle inhibition, for the
end-to-end tests of a Wayland session without a virtual pointer (python3-dbus
and a GLib main loop, on the session bus of DBUS_SESSION_BUS_ADDRESS):

    /usr/bin/python3 inhibit_standin.py [--gnome MODE] [--screensaver MODE]
                                        [--portal MODE] [--policyagent MODE]
                                        [--policy-delay SECONDS]

Each service named is put on the bus with MODE:
  accept   Inhibit answers at once (portal: a request handle named by the
           caller's handle_token; GNOME: cookie 202; ScreenSaver: cookie 303);
  refuse   Inhibit answers with a D-Bus error;
  silent   Inhibit gets no answer, until SIGUSR1 makes every such call
           answer now, as accept would (a grant that comes too late);
  hollow   (GNOME) Inhibit grants, but IsInhibited never says so;
  garbage  (GNOME) Inhibit answers with a string, not a cookie.
A service not named is not on the bus.

The services that confirm a grant answer as the real desktops do:
  GNOME's IsInhibited(flags) is true while an inhibition with those flags
  and a non-empty app id is held: its own, or the ScreenSaver's (GNOME's
  ScreenSaver proxy hands the caller's name on to the session manager), but
  never the portal's (GNOME's portal hands on an empty app id, which
  gnome-session refuses). An empty app id in its own Inhibit is refused.
  --policyagent holds: powerdevil's PolicyAgent
  (org.kde.Solid.PowerManagement.PolicyAgent) says HasInhibition(4) (screen
  settings) while a ScreenSaver inhibition has been held for
  --policy-delay seconds (powerdevil waits 5 s); the portal's counts as
  suspend-only (as KDE's portal makes it), never as 4.
  --policyagent hollow: HasInhibition is always false.

    portal       org.freedesktop.portal.Desktop /org/freedesktop/portal/desktop
                 org.freedesktop.portal.Inhibit.Inhibit(s window, u flags,
                 a{sv} options) -> o; the handle's
                 org.freedesktop.portal.Request.Close
    gnome        org.gnome.SessionManager /org/gnome/SessionManager
                 Inhibit(s app_id, u xid, s reason, u flags) -> u,
                 Uninhibit(u)
                 IsInhibited(u flags) -> b
    screensaver  org.freedesktop.ScreenSaver /org/freedesktop/ScreenSaver
                 Inhibit(s application, s reason) -> u, UnInhibit(u)
    policyagent  org.kde.Solid.PowerManagement.PolicyAgent
                 /org/kde/Solid/PowerManagement/PolicyAgent
                 HasInhibition(u types) -> b

Every call is printed on stdout as one JSON line, in the order they came:
    {"service": "gnome", "method": "Inhibit", "args": [...],
     "sender": ":1.7", "path": "/org/gnome/SessionManager"}
with the answer as "result" for IsInhibited and HasInhibition,
and "ready" once every name is owned. SIGTERM ends it with exit code 0.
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

PORTAL = ("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Inhibit")
GNOME = ("org.gnome.SessionManager", "/org/gnome/SessionManager", "org.gnome.SessionManager")
SCREENSAVER = ("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver")
POLICYAGENT = ("org.kde.Solid.PowerManagement.PolicyAgent", "/org/kde/Solid/PowerManagement/PolicyAgent",
               "org.kde.Solid.PowerManagement.PolicyAgent")
REQUEST = "org.freedesktop.portal.Request"

pending = []  # (answer, ok) of silent calls
# What the session holds: (service, cookie or handle) -> (app id, idle flags
# as GNOME counts them, since when)
held = {}


def plain(value):
    if isinstance(value, (dbus.Dictionary, dict)):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, (dbus.Array, list, dbus.Struct, tuple)):
        return [plain(v) for v in value]
    if isinstance(value, (dbus.String, dbus.ObjectPath)):
        return str(value)
    if isinstance(value, (dbus.UInt32, dbus.Int32, dbus.UInt64, dbus.Int64, dbus.Byte, dbus.Boolean)):
        return int(value)
    return value


def log(service, method, args, sender, path, result=None):
    line = {"service": service, "method": method, "args": [plain(a) for a in args], "sender": str(sender),
            "path": str(path)}
    if result is not None:
        line["result"] = bool(result)
    print(json.dumps(line), flush=True)


def inhibit(mode, answer, ok, err, refusal):
    if mode == "accept":
        ok(answer())
    elif mode == "refuse":
        err(dbus.exceptions.DBusException("refused by the stand-in", name=refusal))
    else:
        pending.append((answer, ok))


class Request(dbus.service.Object):
    def __init__(self, bus, path):
        super().__init__(bus, path)
        self.path = path

    @dbus.service.method(REQUEST, in_signature="", out_signature="", sender_keyword="sender")
    def Close(self, sender=None):
        log("portal", "Close", [], sender, self.path)
        held.pop(("portal", self.path), None)
        self.remove_from_connection()


class Portal(dbus.service.Object):
    def __init__(self, bus, mode):
        super().__init__(bus, PORTAL[1])
        self.bus, self.mode = bus, mode

    @dbus.service.method(PORTAL[2], in_signature="sua{sv}", out_signature="o", sender_keyword="sender",
                         async_callbacks=("ok", "err"))
    def Inhibit(self, window, flags, options, sender=None, ok=None, err=None):
        log("portal", "Inhibit", [window, flags, options], sender, PORTAL[1])
        token = str(options.get("handle_token", "t"))
        path = f"/org/freedesktop/portal/desktop/request/{sender[1:].replace('.', '_')}/{token}"

        def answer():
            Request(self.bus, path)
            held[("portal", path)] = ("", int(flags), time.monotonic())
            return dbus.ObjectPath(path)
        inhibit(self.mode, answer, ok, err, "org.freedesktop.portal.Error.NotAllowed")


class Cookies(dbus.service.Object):
    """GNOME's session manager and org.freedesktop.ScreenSaver: an Inhibit
    that gives a cookie and its Uninhibit (spelt as each spells it)."""

    def __init__(self, bus, service, mode, cookie):
        super().__init__(bus, service[1])
        self.mode, self.cookie = mode, cookie


class Gnome(Cookies):
    # The answer's signature follows the value: "u" for a cookie, "s" for
    # the garbage mode's text.
    @dbus.service.method(GNOME[2], in_signature="susu", out_signature=None, sender_keyword="sender",
                         async_callbacks=("ok", "err"))
    def Inhibit(self, app_id, xid, reason, flags, sender=None, ok=None, err=None):
        log("gnome", "Inhibit", [app_id, xid, reason, flags], sender, GNOME[1])
        if not app_id:
            err(dbus.exceptions.DBusException("Application ID not specified",
                                              name="org.gnome.SessionManager.GeneralError"))
            return

        if self.mode == "garbage":
            ok(dbus.String("not a cookie"))
            return

        def answer():
            held[("gnome", self.cookie)] = (str(app_id), int(flags), time.monotonic())
            return dbus.UInt32(self.cookie)
        inhibit("accept" if self.mode == "hollow" else self.mode, answer, ok, err,
                "org.gnome.SessionManager.GeneralError")

    @dbus.service.method(GNOME[2], in_signature="u", out_signature="", sender_keyword="sender")
    def Uninhibit(self, cookie, sender=None):
        log("gnome", "Uninhibit", [cookie], sender, GNOME[1])
        held.pop(("gnome", int(cookie)), None)

    @dbus.service.method(GNOME[2], in_signature="u", out_signature="b", sender_keyword="sender")
    def IsInhibited(self, flags, sender=None):
        result = self.mode != "hollow" and any(app and (idle & flags) for (app, idle, _) in held.values())
        log("gnome", "IsInhibited", [flags], sender, GNOME[1], result)
        return result


class ScreenSaver(Cookies):
    @dbus.service.method(SCREENSAVER[2], in_signature="ss", out_signature="u", sender_keyword="sender",
                         async_callbacks=("ok", "err"))
    def Inhibit(self, application, reason, sender=None, ok=None, err=None):
        log("screensaver", "Inhibit", [application, reason], sender, SCREENSAVER[1])

        def answer():
            held[("screensaver", self.cookie)] = (str(application), 8, time.monotonic())
            return dbus.UInt32(self.cookie)
        inhibit(self.mode, answer, ok, err, "org.freedesktop.DBus.Error.AccessDenied")

    @dbus.service.method(SCREENSAVER[2], in_signature="u", out_signature="", sender_keyword="sender")
    def UnInhibit(self, cookie, sender=None):
        log("screensaver", "UnInhibit", [cookie], sender, SCREENSAVER[1])
        held.pop(("screensaver", int(cookie)), None)


class PolicyAgent(dbus.service.Object):
    def __init__(self, bus, mode, delay):
        super().__init__(bus, POLICYAGENT[1])
        self.mode, self.delay = mode, delay

    @dbus.service.method(POLICYAGENT[2], in_signature="u", out_signature="b", sender_keyword="sender")
    def HasInhibition(self, types, sender=None):
        now = time.monotonic()
        result = self.mode == "holds" and bool(types & 4) and any(
            service == "screensaver" and now - since >= self.delay for (service, _), (_, _, since) in held.items())
        log("policyagent", "HasInhibition", [types], sender, POLICYAGENT[1], result)
        return result


def main():
    modes = ("accept", "refuse", "silent")
    parser = argparse.ArgumentParser()
    parser.add_argument("--portal", choices=modes)
    parser.add_argument("--gnome", choices=modes + ("hollow", "garbage"))
    parser.add_argument("--screensaver", choices=modes)
    parser.add_argument("--policyagent", choices=("holds", "hollow"))
    parser.add_argument("--policy-delay", type=float, default=0.0)
    opts = parser.parse_args()

    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    keep = []
    if opts.portal:
        keep += [dbus.service.BusName(PORTAL[0], bus), Portal(bus, opts.portal)]
    if opts.gnome:
        keep += [dbus.service.BusName(GNOME[0], bus), Gnome(bus, GNOME, opts.gnome, 202)]
    if opts.screensaver:
        keep += [dbus.service.BusName(SCREENSAVER[0], bus), ScreenSaver(bus, SCREENSAVER, opts.screensaver, 303)]
    if opts.policyagent:
        keep += [dbus.service.BusName(POLICYAGENT[0], bus), PolicyAgent(bus, opts.policyagent, opts.policy_delay)]

    loop = GLib.MainLoop()

    def late():
        while pending:
            answer, ok = pending.pop(0)
            ok(answer())
        return GLib.SOURCE_CONTINUE

    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, late)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, lambda: loop.quit() or GLib.SOURCE_REMOVE)
    print("ready", flush=True)
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
