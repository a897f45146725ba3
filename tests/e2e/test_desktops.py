"""The program on real desktops, one table over Debian's releases: each row
is a desktop and a release (desktops.py starts it: Debian 12's desktops on
the host, Debian 13's in their root file system), and every row asserts the
same effect, judged by the desktop's own services, never by what the
program sent:

  - presence: where the desktop has a tray, the item is registered with
    the desktop's own watcher, whose host is the desktop's (GNOME Shell's
    AppIndicator extension, plasmashell, swaybar), the host asked the item
    for its properties, and its menu is the bold disabled title and
    "Esci"; where it has none (vanilla GNOME), GNOME Shell's message tray
    holds the resident notification "Sveglo v1" with the one action
    "Esci". Where pictures can be had (GNOME's top bar, swaybar), the icon
    is drawn there;
  - kept awake by the desktop's own services: GNOME's session manager
    holds the program's idle inhibition (IsInhibited(8)) and its Presence
    stays available past idle-delay with no input at all; powerdevil's
    PolicyAgent holds the screen settings (HasInhibition(4)) and lists the
    program; sway's idle timer (swayidle, 65 s) stays quiet for 80 s, past
    the program's first nudge;
  - "Esci", chosen as the desktop chooses it (the menu's Event from the
    host's side, or the notification's action as GNOME Shell invokes it),
    ends the program with 0, its item or notification goes, and what held
    the session awake is released: the control that shows the row can fail
    (GNOME's Presence goes idle, powerdevil holds nothing, swayidle fires).

Where a release differs, the row says so from what its desktop reports, with
the same assertion: the top bar's height is GNOME Shell's own
(Main.panel.height).

Run as `test_desktops.py DESKTOP RELEASE` (CTest has one test per row,
e2e_desktops.DESKTOP.RELEASE, labelled with the release: debian12,
debian13); without arguments, every row in turn."""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dbushelp as dh  # noqa: E402
import desktops  # noqa: E402
from harness import SVEGLO, wait_for  # noqa: E402
from trayhelp import BODY  # noqa: E402

# desktop -> (family, rig options)
DESKTOPS = {
    "gnome-appindicator": ("gnome", {"extension": True}),
    "gnome-vanilla": ("gnome", {"extension": False}),
    "plasma": ("plasma", {"lock_minutes": 0}),
    "sway": ("sway", {"bar": True}),
}
RELEASES = ("bookworm", "trixie")
ROWS = [(desktop, release) for desktop in DESKTOPS for release in RELEASES]

INHIBIT_IDLE = 8
REASON = "Tiene sveglia la sessione"
SCREEN_SETTINGS = 4
IDLE_DELAY = 10           # GNOME's idle-delay in the rows, seconds
SWAYIDLE_TIMEOUT = 65     # more than the program's minute between nudges
SWAY_QUIET = 80           # past the first nudge, short of two timeouts
# The opacity GNOME Shell paints the item's icon at: the AppIndicator
# extension's icon actor (43's extension paints it at its icon-opacity, 240;
# 48's at 255, with the same setting).
ICON_OPACITY = """Object.entries(Main.panel.statusArea).filter(([k]) => k.startsWith('appindicator-')).map(([k, v]) => {
    const find = a => a.constructor.name.endsWith('IconActor') ? a : a.get_children().map(find).find(x => x);
    const icon = find(v);
    return icon ? icon.get_paint_opacity() : null;
})"""
# Every notification GNOME Shell's message tray holds.
NOTIFICATIONS = """Main.messageTray.getSources().flatMap(s => s.notifications.map(n => (
    {source: s.title, title: n.title, resident: n.resident, actions: n.actions.map(a => a.label)})))"""
# GNOME Shell invokes a notification action as a click on its button does.
INVOKE_ESCI = """(() => {
    const n = Main.messageTray.getSources().flatMap(s => s.notifications).find(n => n.title === 'Sveglo v1');
    const action = n.actions.find(a => a.label === 'Esci');
    // GNOME 43's action is {label, callback}; 46 on, an Action whose
    // activate() calls it.
    if (action.activate)
        action.activate();
    else
        action.callback();
    return true;
})()"""


def report(row, text):
    print(f"desktops {row}: {text}", file=sys.stderr, flush=True)


class Row:
    """What a row does on its desktop, the same whatever the release."""

    def __init__(self, test, desktop, release):
        self.test, self.desktop, self.release = test, desktop, release
        self.family, self.options = DESKTOPS[desktop]
        self.name = f"{desktop} on {desktops.VERSIONS[(self.family, release)]} ({release})"

    def run(self):
        options = dict(self.options)
        if self.family == "gnome":
            options["idle_delay"] = IDLE_DELAY
        with desktops.start(self.family, self.release, **options) as rig:
            report(self.name, f"ready in {rig.ready_after:.1f} s")
            self.rig = rig
            bus = rig.bus()
            with dh.NameWatch(rig.bus_address, calls=[dh.ITEM_IFACE, "org.freedesktop.DBus.Properties"]) as names:
                self.names = names
                idle = rig.swayidle(SWAYIDLE_TIMEOUT) if self.family == "sway" else None
                started = time.monotonic()
                app = rig.start([rig.install(SVEGLO)])
                self.app = app
                self.presence(bus)
                self.kept_awake(bus, started, idle)
                self.esci(bus)
                self.test.assertEqual(app.wait_exit(15), 0, app.stderr())
                self.released(bus, idle)
            # Nothing on stderr but, on a desktop without a tray, that a
            # notification stands in.
            said = [line for line in app.stderr().splitlines() if line and "stands in for the icon" not in line]
            self.test.assertEqual(said, [], "the program warned of nothing")

    # --- presence --------------------------------------------------------------
    def presence(self, bus):
        rig, test = self.rig, self.test
        if self.desktop == "gnome-vanilla":
            def ours():
                found = [n for n in rig.eval(NOTIFICATIONS) if n["title"] == "Sveglo v1"]
                return found or None
            shown = wait_for(ours, 20, "GNOME Shell's message tray to hold the notification")
            test.assertEqual([(n["resident"], n["actions"]) for n in shown], [(True, ["Esci"])], shown)
            test.assertIsNone(dh.name_owner(bus, dh.WATCHER), "vanilla GNOME has no watcher")
            report(self.name, f"notification {shown}")
            return
        self.service = f"org.kde.StatusNotifierItem-{self.app.pid}-1"
        self.entry = dh.wait_item(bus, lambda e: dh.is_item_of(bus, e, self.service), timeout=30)
        host = rig.watcher_ready()
        test.assertIsNotNone(host, "the watcher has the desktop's host")
        ours = (self.service, dh.name_owner(bus, self.service))
        # The host (the watcher's owner, or plasmashell beside kded) reads
        # the item: a call from a connection that is not the program's and
        # not the test's.
        me = bus.get_unique_name()
        wait_for(lambda: [c for c in self.names.calls() if c.destination in ours and c.sender not in (me, *ours)],
                 30, "the desktop's host to read the item")
        revision, root = dh.get_layout(bus, self.service, "/MenuBar")
        test.assertEqual([(n.props.get("label"), n.props.get("enabled", True)) for n in root.children],
                         [("_Sveglo v1", False), ("_Esci", True)])
        if self.family == "gnome":
            bar = rig.eval("Main.panel.height")
            opacity = wait_for(lambda: (rig.eval(ICON_OPACITY) or [None])[0], 20, "the extension's icon actor")
            shown = tuple(round(c * opacity / 255) for c in BODY)
            region = (0, 0, rig.width, int(bar))
            box = rig.wait_icon(shown, min_count=20, region=region, timeout=30)
            report(self.name, f"top bar {bar} px high; icon painted at opacity {opacity}, at {box[:4]}")
        elif self.family == "sway":
            box = rig.wait_icon(BODY, min_count=20, timeout=30)
            report(self.name, f"icon in swaybar at {box[:4]}")
        else:
            report(self.name, f"item {self.entry} read by the host")

    # --- kept awake ----------------------------------------------------------------
    def kept_awake(self, bus, started, idle):
        rig, test = self.rig, self.test
        if self.family == "gnome":
            wait_for(lambda: rig.is_inhibited(INHIBIT_IDLE), 20, "gnome-session to hold the idle inhibition")
            test.assertIn(("io.sveglo.Sveglo", REASON), [(app_id, reason) for app_id, reason, flags in rig.inhibitors()
                                                          if flags & INHIBIT_IDLE])
            # No input since the shell started: past idle-delay, and a few
            # seconds more, the session is still available.
            quiet_until = rig.started_at + rig.ready_after + IDLE_DELAY + 8
            while time.monotonic() < quiet_until:
                test.assertEqual(rig.presence(), 0, "Presence available while the program runs")
                time.sleep(0.5)
            report(self.name, f"inhibited, Presence 0 for {time.monotonic() - rig.started_at:.0f} s "
                              f"(idle-delay {IDLE_DELAY} s)")
        elif self.family == "plasma":
            wait_for(lambda: rig.has_inhibition(SCREEN_SETTINGS), 30, "powerdevil to hold the screen settings")
            listed = rig.inhibitions()
            test.assertTrue(any("sveglo" in app.lower() for app, _ in listed), listed)
            report(self.name, f"HasInhibition(4) after {time.monotonic() - started:.1f} s; listed {listed}")
        else:
            while time.monotonic() - started < SWAY_QUIET:
                test.assertEqual(idle.count("idle"), 0, "swayidle quiet while the program runs")
                time.sleep(0.5)
            report(self.name, f"swayidle ({SWAYIDLE_TIMEOUT} s) quiet for {SWAY_QUIET} s")
        test.assertTrue(self.app.running())

    # --- Esci and after ----------------------------------------------------------
    def esci(self, bus):
        if self.desktop == "gnome-vanilla":
            self.rig.eval(INVOKE_ESCI)
            return
        revision, root = dh.get_layout(bus, self.service, "/MenuBar")
        dh.menu_event(bus, self.service, "/MenuBar", root.find("_Esci").id)
        self.esci_at = time.monotonic()

    def released(self, bus, idle):
        rig, test = self.rig, self.test
        after = time.monotonic()
        if self.desktop == "gnome-vanilla":
            wait_for(lambda: not [n for n in rig.eval(NOTIFICATIONS) if n["title"] == "Sveglo v1"], 10,
                     "the notification to go")
        else:
            wait_for(lambda: self.entry not in dh.registered_items(bus), 10, "the watcher to drop the item")
        if self.family == "gnome":
            wait_for(lambda: not rig.is_inhibited(INHIBIT_IDLE), 10, "the idle inhibition to go")
            went = wait_for(lambda: rig.presence() == 3 and time.monotonic(), IDLE_DELAY + 30,
                            "Presence to go idle once the program has ended")
            report(self.name, f"Esci: 0; idle {went - after:.1f} s later")
        elif self.family == "plasma":
            wait_for(lambda: not rig.has_inhibition(SCREEN_SETTINGS), 15, "powerdevil to release the screen")
            report(self.name, f"Esci: 0; released after {time.monotonic() - after:.1f} s")
        else:
            idle.wait_idle(SWAYIDLE_TIMEOUT + 30)
            report(self.name, f"Esci: 0; swayidle fired {time.monotonic() - after:.1f} s later")


class DesktopsOverReleases(unittest.TestCase):
    rows = ROWS

    def test_rows(self):
        for desktop, release in self.rows:
            with self.subTest(desktop=desktop, release=release):
                Row(self, desktop, release).run()


if __name__ == "__main__":
    if len(sys.argv) == 3:
        if tuple(sys.argv[1:]) not in ROWS:
            sys.exit(f"no row {sys.argv[1]} {sys.argv[2]}: one of {ROWS}")
        DesktopsOverReleases.rows = [tuple(sys.argv[1:])]
        del sys.argv[1:]
    unittest.main()
