#!/usr/bin/python3
"""Stand-ins for the session services that take an idle inhibition, for the
end-to-end tests of a Wayland session without a virtual pointer (python3-dbus
and a GLib main loop, on the session bus of DBUS_SESSION_BUS_ADDRESS):

    /usr/bin/python3 inhibit_standin.py [--gnome MODE] [--screensaver MODE]
                                        [--portal MODE] [--policyagent MODE]
                                        [--policy-delay SECONDS]
                                        [--portal-app-id ID] [--foreign APP]
                                        [--unready-calls N]
                                        [--replaceable | --replace]

Each service named is put on the bus with MODE:
  accept   Inhibit answers at once (portal: a request handle named by the
           caller's handle_token; GNOME: cookie 202; ScreenSaver: cookie 303);
  refuse   Inhibit answers with a D-Bus error;
  silent   Inhibit gets no answer, until SIGUSR1 makes every such call
           answer now, as accept would (a grant that comes too late);
  hollow   (GNOME) Inhibit grants, but the session manager holds nothing;
  garbage  (GNOME) Inhibit answers with a string, not a cookie.
A service not named is not on the bus. --replaceable lets a later owner
take the names over in one step (a hand-over: one NameOwnerChanged from
this process to that one), and --replace takes them over so.
--unready-calls N: the first N calls that ask its services for something
(an Inhibit, or a question that confirms a grant) fail, by turns with
UnknownObject and UnknownMethod, as the calls to a service do that owns its
name a moment before its object and then its interface are exported (KWin
or GNOME's session manager coming up after the program, at a login); a
release is never failed.

The services that confirm a grant answer as the real desktops do:
  GNOME's IsInhibited(flags) is true while an inhibition with those flags
  and a non-empty app id is held, anyone's; GetInhibitors lists each one as
  an object /org/gnome/SessionManager/Inhibitor<n>
  (org.gnome.SessionManager.Inhibitor: GetAppId, GetReason, GetFlags).
  Held there: its own, the ScreenSaver's of this same process (GNOME's
  ScreenSaver proxy hands the caller's name on to the session manager as
  its app id), and the portal's under --portal-app-id (a sandboxed
  program's portal knows its app id; the default, "", is what GNOME's
  portal hands on for a program that is not sandboxed, which gnome-session
  refuses). An empty app id in its own Inhibit is refused.
  --policyagent holds: powerdevil's PolicyAgent
  (org.kde.Solid.PowerManagement.PolicyAgent) takes inhibitions through
  AddInhibition(types, application, reason) -> cookie (counting from 1 in
  each process, as powerdevil does) and ReleaseInhibition(cookie), drops
  those of a caller that leaves the bus, and enforces each one
  --policy-delay seconds after it came (powerdevil waits 5 s):
  HasInhibition(types) and ListInhibitions() -> a(ss) (application,
  reason) say so then. As KWin does, the ScreenSaver hands each grant on
  to whoever owns the PolicyAgent's name at that moment, in whichever
  process (AddInhibition(4, ...)), and its release
  (ReleaseInhibition(that cookie)) likewise; a PolicyAgent that starts
  later knows nothing of it. The portal's is suspend-only (as KDE's portal
  makes it), never handed on.
  --policyagent hollow: it takes inhibitions, and never enforces one.
  --policy-list aas: ListInhibitions answers aas, each [application,
  reason], as Plasma 6.7's deprecated one does (a(ss) by default).
  --policy-property: the PolicyAgent offers the property ActiveInhibitions
  (org.freedesktop.DBus.Properties Get and GetAll), a(ssssu) (kind,
  application, reason, mode, types), as Plasma 6.7 does; logged as the
  question "ActiveInhibitions". Without it, Get fails as on Plasma 6.3.
  --foreign APP: another program's inhibition is held from the start:
  idle in GNOME's session manager, screen settings in the PolicyAgent.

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
with the answer as "result" for the questions that confirm a grant
(IsInhibited, GetInhibitors, GetAppId, HasInhibition, ListInhibitions),
and "t", the CLOCK_MONOTONIC second it came at (the same clock in every
process, so that several stand-ins' logs can be put in one order); "ready"
once every name is owned. A call failed as not ready is logged so too,
with "unready": the error's name. SIGTERM ends it with exit code 0.

The tests read those logs with the functions at the end of this file
(calls, unready, inhibits, wait_call, names_us, confirmed_after, settle).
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
# How many more calls fail as not ready (--unready-calls), and how many have.
starting = {"left": 0, "failed": 0}
NOT_READY = ("org.freedesktop.DBus.Error.UnknownObject", "org.freedesktop.DBus.Error.UnknownMethod")
# What GNOME's session manager holds: (service, cookie or handle) -> (app id,
# idle flags, reason)
held = {}
inhibitor_objects = {}  # key in held -> its Inhibitor object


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


def log(service, method, args, sender, path, result=None, refused_as=None):
    line = {"service": service, "method": method, "args": [plain(a) for a in args], "sender": str(sender),
            "path": str(path), "t": time.monotonic()}
    if result is not None:
        line["result"] = plain(result) if not isinstance(result, bool) else result
    if refused_as is not None:
        line["unready"] = refused_as
    print(json.dumps(line), flush=True)


def not_ready(service, method, args, sender, path):
    """The error for a call that comes while the services are still
    "starting" (--unready-calls), logged; None once they are up."""
    if starting["left"] <= 0:
        return None
    starting["left"] -= 1
    name = NOT_READY[starting["failed"] % 2]
    starting["failed"] += 1
    log(service, method, args, sender, path, refused_as=name)
    what = f"No such object path '{path}'" if name.endswith("UnknownObject") else f"Unknown method {method}"
    return dbus.exceptions.DBusException(what, name=name)


class Inhibitor(dbus.service.Object):
    """One of GNOME's inhibitor objects."""
    serial = 0

    def __init__(self, bus, key):
        Inhibitor.serial += 1
        self.path = f"/org/gnome/SessionManager/Inhibitor{Inhibitor.serial}"
        super().__init__(bus, self.path)
        self.key = key

    @dbus.service.method("org.gnome.SessionManager.Inhibitor", in_signature="", out_signature="s",
                         sender_keyword="sender")
    def GetAppId(self, sender=None):
        refusal = not_ready("gnome", "GetAppId", [], sender, self.path)
        if refusal:
            raise refusal
        app = held[self.key][0] if self.key in held else ""
        log("gnome", "GetAppId", [], sender, self.path, dbus.String(app))
        return app

    @dbus.service.method("org.gnome.SessionManager.Inhibitor", in_signature="", out_signature="s")
    def GetReason(self):
        return held[self.key][2] if self.key in held else ""

    @dbus.service.method("org.gnome.SessionManager.Inhibitor", in_signature="", out_signature="u")
    def GetFlags(self):
        return held[self.key][1] if self.key in held else 0


def hold(bus, key, app, flags, reason):
    """GNOME's session manager holds one more (an app id it accepts)."""
    held[key] = (str(app), int(flags), str(reason))
    if app and bus is not None:
        inhibitor_objects[key] = Inhibitor(bus, key)


def unhold(key):
    held.pop(key, None)
    thing = inhibitor_objects.pop(key, None)
    if thing is not None:
        thing.remove_from_connection()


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
        unhold(("portal", self.path))
        self.remove_from_connection()


class Portal(dbus.service.Object):
    def __init__(self, bus, mode, app_id):
        super().__init__(bus, PORTAL[1])
        self.bus, self.mode, self.app_id = bus, mode, app_id

    @dbus.service.method(PORTAL[2], in_signature="sua{sv}", out_signature="o", sender_keyword="sender",
                         async_callbacks=("ok", "err"))
    def Inhibit(self, window, flags, options, sender=None, ok=None, err=None):
        refusal = not_ready("portal", "Inhibit", [window, flags, options], sender, PORTAL[1])
        if refusal:
            err(refusal)
            return
        log("portal", "Inhibit", [window, flags, options], sender, PORTAL[1])
        token = str(options.get("handle_token", "t"))
        path = f"/org/freedesktop/portal/desktop/request/{sender[1:].replace('.', '_')}/{token}"

        def answer():
            Request(self.bus, path)
            hold(self.bus, ("portal", path), self.app_id, flags, options.get("reason", ""))
            return dbus.ObjectPath(path)
        inhibit(self.mode, answer, ok, err, "org.freedesktop.portal.Error.NotAllowed")


class Cookies(dbus.service.Object):
    """GNOME's session manager and org.freedesktop.ScreenSaver: an Inhibit
    that gives a cookie and its Uninhibit (spelt as each spells it)."""

    def __init__(self, bus, service, mode, cookie):
        super().__init__(bus, service[1])
        self.bus, self.mode, self.cookie = bus, mode, cookie


class Gnome(Cookies):
    # The answer's signature follows the value: "u" for a cookie, "s" for
    # the garbage mode's text.
    @dbus.service.method(GNOME[2], in_signature="susu", out_signature=None, sender_keyword="sender",
                         async_callbacks=("ok", "err"))
    def Inhibit(self, app_id, xid, reason, flags, sender=None, ok=None, err=None):
        refusal = not_ready("gnome", "Inhibit", [app_id, xid, reason, flags], sender, GNOME[1])
        if refusal:
            err(refusal)
            return
        log("gnome", "Inhibit", [app_id, xid, reason, flags], sender, GNOME[1])
        if not app_id:
            err(dbus.exceptions.DBusException("Application ID not specified",
                                              name="org.gnome.SessionManager.GeneralError"))
            return

        if self.mode == "garbage":
            ok(dbus.String("not a cookie"))
            return

        def answer():
            if self.mode != "hollow":
                hold(self.bus, ("gnome", self.cookie), app_id, flags, reason)
            return dbus.UInt32(self.cookie)
        inhibit("accept" if self.mode == "hollow" else self.mode, answer, ok, err,
                "org.gnome.SessionManager.GeneralError")

    @dbus.service.method(GNOME[2], in_signature="u", out_signature="", sender_keyword="sender")
    def Uninhibit(self, cookie, sender=None):
        log("gnome", "Uninhibit", [cookie], sender, GNOME[1])
        unhold(("gnome", int(cookie)))

    @dbus.service.method(GNOME[2], in_signature="u", out_signature="b", sender_keyword="sender")
    def IsInhibited(self, flags, sender=None):
        refusal = not_ready("gnome", "IsInhibited", [flags], sender, GNOME[1])
        if refusal:
            raise refusal
        result = any(app and (idle & flags) for (app, idle, _) in held.values())
        log("gnome", "IsInhibited", [flags], sender, GNOME[1], result)
        return result

    @dbus.service.method(GNOME[2], in_signature="", out_signature="ao", sender_keyword="sender")
    def GetInhibitors(self, sender=None):
        refusal = not_ready("gnome", "GetInhibitors", [], sender, GNOME[1])
        if refusal:
            raise refusal
        paths = [dbus.ObjectPath(o.path) for o in inhibitor_objects.values()]
        log("gnome", "GetInhibitors", [], sender, GNOME[1], dbus.Array(paths, signature="o"))
        return dbus.Array(paths, signature="o")


class ScreenSaver(Cookies):
    handed = {}  # our cookie -> the PolicyAgent's cookie, once it answered

    @dbus.service.method(SCREENSAVER[2], in_signature="ss", out_signature="u", sender_keyword="sender",
                         async_callbacks=("ok", "err"))
    def Inhibit(self, application, reason, sender=None, ok=None, err=None):
        refusal = not_ready("screensaver", "Inhibit", [application, reason], sender, SCREENSAVER[1])
        if refusal:
            err(refusal)
            return
        log("screensaver", "Inhibit", [application, reason], sender, SCREENSAVER[1])

        def answer():
            hold(self.bus, ("screensaver", self.cookie), application, 8, reason)
            self.hand_on(self.cookie, application, reason)
            return dbus.UInt32(self.cookie)
        inhibit(self.mode, answer, ok, err, "org.freedesktop.DBus.Error.AccessDenied")

    @dbus.service.method(SCREENSAVER[2], in_signature="u", out_signature="", sender_keyword="sender")
    def UnInhibit(self, cookie, sender=None):
        log("screensaver", "UnInhibit", [cookie], sender, SCREENSAVER[1])
        unhold(("screensaver", int(cookie)))
        handed = self.handed.pop(int(cookie), None)
        if handed is not None and self.bus.name_has_owner(POLICYAGENT[0]):
            self.bus.call_async(POLICYAGENT[0], POLICYAGENT[1], POLICYAGENT[2], "ReleaseInhibition", "u", (handed,),
                                lambda *a: None, lambda e: None)

    def hand_on(self, cookie, application, reason):
        """As KWin's screen locker: to powerdevil, if it is there now."""
        if not self.bus.name_has_owner(POLICYAGENT[0]):
            return

        def done(theirs):
            self.handed[cookie] = int(theirs)
        self.bus.call_async(POLICYAGENT[0], POLICYAGENT[1], POLICYAGENT[2], "AddInhibition", "uss",
                            (4, application, reason), done, lambda e: None)


class PolicyAgent(dbus.service.Object):
    def __init__(self, bus, mode, delay, foreign, listing="a(ss)", offers_property=False):
        super().__init__(bus, POLICYAGENT[1])
        self.bus, self.mode, self.delay = bus, mode, delay
        self.listing, self.offers_property = listing, offers_property
        self.next = 1
        self.inhibitions = {}  # cookie -> (types, application, reason, caller, since)
        self.watched = set()
        if foreign:
            self.add(4, foreign, "Playing a video", "", 0.0)

    def add(self, types, application, reason, caller, since):
        cookie = self.next
        self.next += 1
        self.inhibitions[cookie] = (int(types), str(application), str(reason), str(caller), since)
        if caller and caller not in self.watched:
            self.watched.add(caller)
            # powerdevil drops what a caller held when it leaves the bus.
            self.bus.watch_name_owner(caller, lambda owner, caller=caller: owner or self.gone(caller))
        return cookie

    def gone(self, caller):
        for cookie in [c for c, i in self.inhibitions.items() if i[3] == caller]:
            del self.inhibitions[cookie]

    def enforced(self):
        now = time.monotonic()
        return [i for i in self.inhibitions.values() if self.mode == "holds" and now - i[4] >= self.delay]

    @dbus.service.method(POLICYAGENT[2], in_signature="uss", out_signature="u", sender_keyword="sender")
    def AddInhibition(self, types, application, reason, sender=None):
        cookie = self.add(types, application, reason, sender, time.monotonic())
        log("policyagent", "AddInhibition", [types, application, reason], sender, POLICYAGENT[1], cookie)
        return cookie

    @dbus.service.method(POLICYAGENT[2], in_signature="u", out_signature="", sender_keyword="sender")
    def ReleaseInhibition(self, cookie, sender=None):
        log("policyagent", "ReleaseInhibition", [cookie], sender, POLICYAGENT[1])
        self.inhibitions.pop(int(cookie), None)

    @dbus.service.method(POLICYAGENT[2], in_signature="u", out_signature="b", sender_keyword="sender")
    def HasInhibition(self, types, sender=None):
        refusal = not_ready("policyagent", "HasInhibition", [types], sender, POLICYAGENT[1])
        if refusal:
            raise refusal
        result = any(i[0] & types for i in self.enforced())
        log("policyagent", "HasInhibition", [types], sender, POLICYAGENT[1], result)
        return result

    # No out_signature: the reply's is the listing's own, a(ss) or aas.
    @dbus.service.method(POLICYAGENT[2], in_signature="", sender_keyword="sender")
    def ListInhibitions(self, sender=None):
        refusal = not_ready("policyagent", "ListInhibitions", [], sender, POLICYAGENT[1])
        if refusal:
            raise refusal
        if self.listing == "aas":
            result = dbus.Array([dbus.Array([i[1], i[2]], signature="s") for i in self.enforced()], signature="as")
        else:
            result = dbus.Array([dbus.Struct((i[1], i[2]), signature="ss") for i in self.enforced()],
                                signature="(ss)")
        log("policyagent", "ListInhibitions", [], sender, POLICYAGENT[1], result)
        return result

    def active(self):
        return dbus.Array([dbus.Struct(("idle", i[1], i[2], "block", dbus.UInt32(i[0])), signature="ssssu")
                           for i in self.enforced()], signature="(ssssu)")

    @dbus.service.method("org.freedesktop.DBus.Properties", in_signature="ss", out_signature="v",
                         sender_keyword="sender")
    def Get(self, interface, name, sender=None):
        if not self.offers_property or interface != POLICYAGENT[2] or name != "ActiveInhibitions":
            raise dbus.exceptions.DBusException(f"No such property {name}",
                                                name="org.freedesktop.DBus.Error.UnknownProperty")
        result = self.active()
        log("policyagent", "ActiveInhibitions", [], sender, POLICYAGENT[1], result)
        return dbus.Array(result, signature="(ssssu)", variant_level=1)

    @dbus.service.method("org.freedesktop.DBus.Properties", in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        if not self.offers_property or interface != POLICYAGENT[2]:
            return dbus.Dictionary({}, signature="sv")
        return dbus.Dictionary({"ActiveInhibitions": dbus.Array(self.active(), signature="(ssssu)", variant_level=1)},
                               signature="sv")


def main():
    modes = ("accept", "refuse", "silent")
    parser = argparse.ArgumentParser()
    parser.add_argument("--portal", choices=modes)
    parser.add_argument("--gnome", choices=modes + ("hollow", "garbage"))
    parser.add_argument("--screensaver", choices=modes)
    parser.add_argument("--policyagent", choices=("holds", "hollow"))
    parser.add_argument("--policy-delay", type=float, default=0.0)
    parser.add_argument("--policy-list", choices=("a(ss)", "aas"), default="a(ss)")
    parser.add_argument("--policy-property", action="store_true")
    parser.add_argument("--portal-app-id", default="")
    parser.add_argument("--foreign")
    parser.add_argument("--unready-calls", type=int, default=0)
    handing = parser.add_mutually_exclusive_group()
    handing.add_argument("--replaceable", action="store_true")
    handing.add_argument("--replace", action="store_true")
    opts = parser.parse_args()
    starting["left"] = opts.unready_calls

    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()

    def name(service):
        return dbus.service.BusName(service[0], bus, allow_replacement=opts.replaceable,
                                    replace_existing=opts.replace, do_not_queue=True)
    keep = []
    if opts.foreign and opts.gnome:
        hold(bus, ("foreign", 0), opts.foreign, 8, "Playing a video")
    if opts.portal:
        keep += [name(PORTAL), Portal(bus, opts.portal, opts.portal_app_id)]
    if opts.gnome:
        keep += [name(GNOME), Gnome(bus, GNOME, opts.gnome, 202)]
    if opts.screensaver:
        keep += [name(SCREENSAVER), ScreenSaver(bus, SCREENSAVER, opts.screensaver, 303)]
    if opts.policyagent:
        keep += [name(POLICYAGENT), PolicyAgent(bus, opts.policyagent, opts.policy_delay, opts.foreign,
                                                              opts.policy_list, opts.policy_property)]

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


# --- Reading the log (for the tests) ----------------------------------------------

DESKTOP_ID = "io.sveglo.Sveglo"
APP_NAME = "Sveglo"
REASON = "Tiene sveglia la sessione"
SERVICES = ("org.freedesktop.portal.Desktop", "org.gnome.SessionManager", "org.freedesktop.ScreenSaver",
            "org.kde.Solid.PowerManagement.PolicyAgent")
# The questions that confirm a grant, and what the services tell each other.
QUESTIONS = ("IsInhibited", "GetInhibitors", "GetAppId", "HasInhibition", "ListInhibitions", "ActiveInhibitions")
BETWEEN = ("AddInhibition", "ReleaseInhibition")


def logged(standin):
    return [json.loads(line) for line in standin.stdout().splitlines() if line.startswith("{")]


def calls(standin):
    """Every call a stand-in (a rigbase.UserProc) has logged so far; those
    it failed as not ready (--unready-calls) are left out."""
    return [c for c in logged(standin) if "unready" not in c]


def unready(standin):
    """(service, method, sender, the error's name) of each call a stand-in
    failed as not ready, in the order they came."""
    return [(c["service"], c["method"], c["sender"], c["unready"]) for c in logged(standin) if "unready" in c]


def inhibits(standin):
    """(service, method) of every call so far but the questions and what
    the services tell each other."""
    return [(c["service"], c["method"]) for c in calls(standin) if c["method"] not in QUESTIONS + BETWEEN]


def names_us(call):
    """Whether a confirming answer says that an inhibition of ours holds:
    an inhibitor listed under our app id (or, through GNOME's ScreenSaver
    proxy, our application name), powerdevil listing our name and reason,
    or a session-wide yes."""
    result = call.get("result")
    if call["method"] == "GetAppId":
        return result in (DESKTOP_ID, APP_NAME)
    if call["method"] == "ListInhibitions":
        return [APP_NAME, REASON] in (result or [])
    if call["method"] == "ActiveInhibitions":
        return any(entry[1:3] == [APP_NAME, REASON] for entry in result or [])
    return call["method"] in ("IsInhibited", "HasInhibition") and result is True


def wait_call(standin, service, method, timeout=15, result=None):
    """The first such call (with that answer, or one `result(call)` takes,
    for a question)."""
    def wanted(c):
        if (c["service"], c["method"]) != (service, method):
            return False
        if result is None:
            return True
        return result(c) if callable(result) else c.get("result") == result
    return wait_for(lambda: next((c for c in calls(standin) if wanted(c)), None), timeout,
                    f"{service} {method}" + ("" if result is None else f" -> {result}"))


def confirmed_after(standins, program, since=0.0):
    """(the program's last Inhibit in any of the stand-ins' logs, the first
    of its own questions after that Inhibit and after `since` that named
    us), or None while there is no such question."""
    logged = sorted((c for s in standins for c in calls(s) if c["sender"] == program), key=lambda c: c["t"])
    asked = [c for c in logged if c["method"] == "Inhibit"]
    if not asked:
        return None
    last = asked[-1]
    named = [c for c in logged if c["t"] > max(last["t"], since) and c["method"] in ("GetAppId", "ListInhibitions",
                                                                             "ActiveInhibitions")
             and names_us(c)]
    return (last, named[0]) if named else None


def settle(bus, standin):
    """Returns once the program has read all the stand-in sent it so far,
    and the stand-in all the program sent: pings to the stand-in, the
    program and the stand-in again, each queued behind what came before."""
    program = calls(standin)[0]["sender"]
    owner = next(bus.get_name_owner(name) for name in SERVICES if bus.name_has_owner(name))
    for name in (owner, program, owner):
        bus.call_blocking(name, "/", "org.freedesktop.DBus.Peer", "Ping", "", [], timeout=10)


def wait_for(predicate, timeout, what):
    from harness import wait_for as harness_wait
    return harness_wait(predicate, timeout, what)


if __name__ == "__main__":
    sys.exit(main())
