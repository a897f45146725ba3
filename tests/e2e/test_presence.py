"""Presence: what stands for the program in a session (its StatusNotifierItem,
its XEmbed icon, or the resident notification where no tray is) while the
session's tray hosts and notification servers start late, restart, hand
over or go. One table, one row per case; each row stages its case on Xvfb
with openbox and a private session bus that starts no installed service,
with Debian's trayer as the XEmbed tray and the stand-ins fakewatcher.py
(a StatusNotifierWatcher with a host) and fakenotify.py (a notification
server, slow, not ready, expiring, restarting or handed over as the row
asks), then asserts, as every row does, that exactly one presence is
shown at the end and that its "Esci" ends the program with exit code 0.

What counts as shown: an XEmbed icon of the program docked in the tray; an
item of the program's connection registered with the watcher whose object
answers; a notification that a server lists as on screen (a server that
keeps its notifications in a store lists those of its predecessors too, as
GNOME Shell does when its relay restarts).

The rows, and the fault each one holds:
- an XEmbed tray that goes for good hands over to the notification;
- a watcher that restarts within a moment (Plasma's kded5) gets the item
  back, and no notification flashes up meanwhile, nor a line saying there
  is no notification area;
- a server whose first calls fail as "Object does not exist" (gjs owns
  its name a moment before its object) is asked again, never taken for
  none;
- a watcher whose first calls fail as not there yet (kded5 owns its name
  before its watcher module is up): asked again, so the item shows and no
  notification is sent;
- a Notify answered late (10 s): the late id is kept and its Esci works;
  stderr says the server did not answer in time, never that it refused;
- a watcher with a host that comes while the first Notify waits, and a
  server that restarts before answering it: the item shows all the same;
- a server that restarts, keeping what it showed (GNOME), and whose first
  calls after the restart find no object yet: the new one is asked again,
  and to replace the old notification, so one is listed, and its Esci
  reaches the program;
- a server whose name is handed to another while it runs: ours is closed
  at the old one, and the new one shows it;
- a server that hangs on our Notify and hands its name over: the new one
  shows it all the same, and the id the old one gives at last is closed
  there;
- a server that goes for good (then one without actions): one line says
  that nothing stands in for the icon any more, and one more when a server
  that can stands in again;
- a server that expires every notification: sent again ever more slowly,
  with one banner (normal urgency) in all;
- a tray that comes while the notification stands in, at a server that
  takes the notification off the screen and then hangs on our
  CloseNotification: the item comes all the same, once the program has
  waited what it waits for a withdrawal at most.

Every step waits on what it expects (a minute at most), never on time,
bar those the faults need: the watcher's restart takes a second, as
kded5's does, and a tray goes only once the program has been running for
a few seconds, as on a desktop that has run for hours."""

import json
import os
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dbus  # noqa: E402

import dbushelp as dh  # noqa: E402
import trayhelp  # noqa: E402
from harness import SVEGLO, wait_for  # noqa: E402
from panelrig import PanelDesktop  # noqa: E402
from standins import Server, Watcher  # noqa: E402

ITEM = "org.kde.StatusNotifierItem"
NO_AREA = "no notification area"
GONE = "no longer stands in for the icon"
AGAIN = "now stands in for the icon"
STEP_S = 60


def report(text):
    print(f"presence: {text}", file=sys.stderr, flush=True)


class Row:
    """One case: the desktop, the program, the servers and the watcher it
    uses, and what is shown."""

    def __init__(self, test, desk):
        self.test, self.desk, self.bus = test, desk, desk.bus()
        self.servers, self.app = [], None

    def server(self, *args):
        server = Server(self.desk, *args)
        self.servers.append(server)
        return server

    def start_program(self):
        self.err = os.path.join(self.desk.home, "sveglo.err")
        self.app = self.desk.start_app(command=["/bin/sh", "-c", 'exec "$0" 2>"$1"', SVEGLO, self.err])
        return self.app

    def settle(self):
        """A desktop that has run for a while: the program's few seconds of
        waiting for a tray at start-up are long over when a tray goes, as
        they are on a desktop that has run for hours. (Nothing the program
        shows tells when they end; a tray that went before then would be a
        start-up, which the other tests cover.)"""
        time.sleep(6)

    def stderr(self):
        try:
            with open(self.err) as f:
                return f.read()
        except FileNotFoundError:
            return ""

    # --- what is shown ------------------------------------------------------------
    def xembed_icons(self):
        return [i for i in trayhelp.icons(self.desk, self.app) if i.docked and i.viewable]

    def items(self):
        """Unique names of the program's connections whose item a watcher
        lists and whose item answers."""
        shown = []
        for entry in dh.registered_items(self.bus):
            name, path = dh.split_item(entry)
            try:
                if int(self.bus.call_blocking("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "GetConnectionUnixProcessID", "s",
                                              (name,), timeout=10)) != self.app.pid:
                    continue
                self.bus.call_blocking(name, path, "org.freedesktop.DBus.Properties", "Get", "ss", (ITEM, "Id"),
                                       timeout=10)
            except dbus.DBusException:
                continue
            shown.append(name)
        return shown

    def notifications(self):
        """(server, id) of every notification a running server lists; a
        store shared by several servers is counted once."""
        shown, stores = [], set()
        for server in self.servers:
            if not server.running():
                continue
            ids = server.listed()
            key = tuple(ids) if ids else None
            if key in stores:
                continue
            if key:
                stores.add(key)
            shown += [(server, i) for i in ids]
        return shown

    def presences(self):
        return ([("xembed", i) for i in self.xembed_icons()] + [("item", n) for n in self.items()]
                + [("notification", n) for n in self.notifications()])

    def one_presence(self):
        """Waits until exactly one presence is shown, and for a moment
        after: the last value of a changing state would prove nothing."""
        last, seen = [None], [None]

        def one():
            now = self.presences()
            seen[0] = [kind for kind, _ in now]
            if len(now) != 1:
                last[0] = None
                return None
            kind = now[0][0]
            steady, last[0] = last[0] == kind, kind
            return now[0] if steady else None
        try:
            return wait_for(one, STEP_S, "exactly one presence", step=0.3)
        except AssertionError as e:
            raise AssertionError(f"{e}; shown last: {seen[0]}") from None

    def esci(self):
        """Chooses "Esci" on the one presence shown; the program's exit code."""
        kind, what = self.one_presence()
        report(f"the one presence: {kind}")
        if kind == "xembed":
            menu = trayhelp.open_menu(self.desk, what)
            self.desk.run("xdotool", "key", "e")
            del menu
        elif kind == "item":
            _, root = dh.get_layout(self.bus, what, "/MenuBar")
            dh.menu_event(self.bus, what, "/MenuBar", root.find("_Esci").id)
        else:
            server, ident = what
            # A server that expires it may have done so meanwhile: as a
            # user would, the one on screen is chosen again.
            for _ in range(5):
                server.invoke(ident)
                try:
                    self.app.proc.wait(10)
                    break
                except subprocess.TimeoutExpired:
                    listed = server.listed()
                    ident = listed[0] if listed else ident
        return self.app.wait_exit(30)


# --- the rows -----------------------------------------------------------------------

def xembed_tray_goes_for_good(row):
    server = row.server()
    trayer = trayhelp.start_trayer(row.desk)
    row.start_program()
    trayhelp.wait_docked(row.desk, row.app, timeout=STEP_S)
    row.settle()
    row.test.assertEqual(len(server.calls("Notify")), 0)
    gone = time.monotonic()
    trayer.kill()
    trayer.wait(10)
    report(f"tray gone: the notification {server.wait('Notify')['t'] - gone:.1f} s after")


def watcher_restarts(row):
    server = row.server()
    old = Watcher(row.desk)
    row.start_program()
    first = wait_for(row.items, STEP_S, "the item")
    standby = Watcher(row.desk, "--standby")
    row.settle()
    old.proc.kill()
    old.proc.wait(10)
    dh.wait_name(row.bus, dh.WATCHER, present=False, timeout=STEP_S)
    # kded5 is back about a second after it went.
    time.sleep(1.0)
    back = time.monotonic()
    standby.proc.send_signal(signal.SIGUSR2)
    wait_for(lambda: "registered /StatusNotifierItem" in standby.output(), STEP_S, "the item, registered again")
    report(f"watcher back: the item registered again within {time.monotonic() - back:.1f} s")
    row.test.assertEqual(wait_for(row.items, STEP_S, "the item"), first)
    row.test.assertEqual(len(server.calls("Notify")), 0, "no notification while the watcher restarted")
    row.test.assertNotIn(NO_AREA, row.stderr())


def server_not_ready(row):
    row.start_program()
    wait_for(lambda: "no desktop notification either" in row.stderr(), STEP_S, "the line about no server")
    # The server comes up; its first two calls find no object yet.
    up = time.monotonic()
    server = row.server("--unready-calls", "2")
    report(f"server not ready at first: the notification {server.wait('Notify')['t'] - up:.1f} s after it started")
    wait_for(lambda: "now stands in" in row.stderr(), STEP_S, "the line saying the notification came after all")
    refused = [json.loads(line) for line in server.lines()[1:] if '"unready": true' in line]
    row.test.assertEqual([c["call"] for c in refused], ["GetCapabilities"] * 2)


def watcher_not_ready(row):
    server = row.server()
    watcher = Watcher(row.desk, "--unready-calls", "2")
    row.start_program()
    # Read from the watcher's output, not asked of it: a question of the
    # test's own would take one of the failures.
    wait_for(lambda: "registered /StatusNotifierItem" in watcher.output() or server.calls("Notify"), STEP_S,
             "the item registered, or a notification")
    sent = [n["id"] for n in server.calls("Notify")]
    row.test.assertEqual(sent, [], "no notification while a watcher with a host is there")
    unique = dh.name_owner(row.bus, f"{ITEM}-{row.app.pid}-1")
    row.test.assertEqual(watcher.unready(), [("Get", unique)] * 2 + [("RegisterStatusNotifierItem", unique)] * 2)
    row.test.assertEqual(wait_for(row.items, STEP_S, "the item"), [unique])
    row.test.assertEqual([n["id"] for n in server.calls("Notify")], [])
    row.test.assertNotIn(NO_AREA, row.stderr())


def notify_answered_late(row):
    server = row.server("--notify-delay", "10")
    row.start_program()
    server.wait("Notify")
    wait_for(lambda: "has not answered within" in row.stderr(), STEP_S, "the line about the timeout")
    # Its Esci works once the id has come, late.
    wait_for(lambda: "answered after all" in row.stderr(), STEP_S, "the late answer")
    row.test.assertNotIn("refused", row.stderr())


def watcher_while_notify_waits_and_server_restarts(row):
    slow = row.server("--notify-delay", "600")
    row.start_program()
    slow.wait("Notify")
    Watcher(row.desk)
    slow.kill()
    row.server()
    wait_for(row.items, STEP_S, "the item")


def server_restarts_keeping_what_it_showed(row):
    store = os.path.join(row.desk.home, "shown.json")
    first = row.server("--store", store)
    row.start_program()
    shown = first.wait("Notify")
    first.kill()
    # GNOME's new relay owns the name a moment before its object exists.
    second = row.server("--store", store, "--unready-calls", "2")
    again = second.wait("Notify")
    report(f"server restarted: {len(second.listed())} listed, replaces_id {again['replaces_id']} (was {shown['id']})")
    row.test.assertEqual(again["replaces_id"], shown["id"], "the old one replaced through the new server")
    refused = [json.loads(line)["call"] for line in second.lines()[1:] if '"unready": true' in line]
    row.test.assertEqual(refused, ["GetCapabilities"] * 2)
    row.test.assertEqual(second.listed(), [shown["id"]])


def server_handed_over(row):
    first = row.server("--replaceable")
    row.start_program()
    shown = first.wait("Notify")
    second = row.server("--replace", "--first-id", "500")
    row.test.assertTrue(first.running())
    closed = first.wait("CloseNotification")
    row.test.assertEqual(closed["id"], shown["id"], "closed where it was shown")
    again = second.wait("Notify")
    row.test.assertEqual((again["id"], again["replaces_id"]), (500, 0))
    wait_for(lambda: first.listed() == [], STEP_S, "nothing left at the old server")


def server_hangs_and_hands_over(row):
    first = row.server("--replaceable", "--hold-notify")
    row.start_program()
    held = first.wait("Notify")
    second = row.server("--replace", "--first-id", "500")
    again = second.wait("Notify")
    row.test.assertEqual((again["id"], again["replaces_id"]), (500, 0))
    # The old server answers at last: that id is no longer wanted.
    first.act("Answer", "")
    closed = first.wait("CloseNotification")
    row.test.assertEqual(closed["id"], held["id"], "the late id closed where it was given")
    wait_for(lambda: first.listed() == [], STEP_S, "nothing left at the old server")
    row.test.assertNotIn("kept", row.stderr())


def server_goes_for_good(row):
    first = row.server()
    row.start_program()
    first.wait("Notify")
    wait_for(lambda: NO_AREA in row.stderr(), STEP_S, "the line that the notification stands in")
    first.stop()
    wait_for(lambda: GONE in row.stderr(), STEP_S, "the line that nothing stands in any more")
    # A server that cannot show commands changes nothing: the same loss.
    mute = row.server("--caps", "body,persistence")
    mute.wait("GetCapabilities")
    mute.stop()
    second = row.server()
    second.wait("Notify")
    wait_for(lambda: AGAIN in row.stderr(), STEP_S, "the line that the notification stands in again")
    err = row.stderr()
    row.test.assertEqual((err.count(GONE), err.count(AGAIN)), (1, 1), err)
    row.test.assertLess(err.index(GONE), err.index(AGAIN), err)


def server_expires_notifications(row):
    server = row.server("--expire-ms", "2500", "--caps", "actions,body")
    row.start_program()
    fourth = server.wait("Notify", 4)
    sent = server.calls("Notify")[:4]
    row.test.assertEqual([n["hints"]["urgency"] for n in sent], [1, 0, 0, 0], "one banner in all")
    times = [n["t"] for n in sent]
    gaps = [b - a for a, b in zip(times, times[1:])]
    report(f"expiring server: gaps between sends {[round(g, 1) for g in gaps]} s")
    # Each waits out the expiry (2.5 s) and then 1, 2, 4 s: never sooner.
    for gap, least in zip(gaps, (3.4, 4.4, 6.4)):
        row.test.assertGreaterEqual(gap, least, gaps)
    row.test.assertTrue(fourth)


def tray_while_close_hangs(row):
    server = row.server("--hold-close")
    row.start_program()
    shown = server.wait("Notify")
    wait_for(lambda: NO_AREA in row.stderr(), STEP_S, "the line that the notification stands in")
    came = time.monotonic()
    Watcher(row.desk)
    closed = server.wait("CloseNotification")
    row.test.assertEqual(closed["id"], shown["id"], "the notification withdrawn")
    wait_for(row.items, STEP_S, "the item, with the withdrawal still unanswered")
    report(f"withdrawal never answered: the item {time.monotonic() - came:.1f} s after the tray came")
    row.test.assertEqual(len(server.calls("Notify")), 1)


ROWS = [
    ("an XEmbed tray that goes for good", xembed_tray_goes_for_good),
    ("a watcher that restarts within a moment", watcher_restarts),
    ("a server whose object is not there yet", server_not_ready),
    ("a watcher whose object is not there yet", watcher_not_ready),
    ("a Notify answered late", notify_answered_late),
    ("a tray while the Notify waits, and a restart", watcher_while_notify_waits_and_server_restarts),
    ("a server that restarts keeping what it showed", server_restarts_keeping_what_it_showed),
    ("a server handed over while it runs", server_handed_over),
    ("a server that hangs on Notify, handed over", server_hangs_and_hands_over),
    ("a server that goes for good", server_goes_for_good),
    ("a server that expires notifications", server_expires_notifications),
    ("a tray while the server hangs on our withdrawal", tray_while_close_hangs),
]


class OnePresenceAndEsciEndsTheProgram(unittest.TestCase):
    def test_rows(self):
        only = os.environ.get("PRESENCE_ROWS")
        chosen = [(name, stage) for name, stage in ROWS if not only or stage.__name__ in only.split(",")]
        self.assertTrue(chosen, f"no row is named {only!r}")
        for name, stage in chosen:
            with self.subTest(name):
                started = time.monotonic()
                with PanelDesktop("xfce", start=False, activation=False) as desk:
                    row = Row(self, desk)
                    stage(row)
                    self.assertEqual(row.esci(), 0)
                    self.assertNotIn("refused", row.stderr())
                report(f"{name}: {time.monotonic() - started:.1f} s")


if __name__ == "__main__":
    unittest.main()
