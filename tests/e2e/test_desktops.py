"""The program on real desktops, one table over Debian's releases: each row
is a desktop and a release (desktops.py starts it: Debian 12's desktops on
the host, Debian 13's in their root file system), and every row asserts the
same effect, judged by the desktop's own services, never by what the
program sent:

  - the splash's place and life (GNOME, sway, labwc, the X11 panels):
    held on screen (the
    heldclock preload keeps the program's clock until the test lets it
    run), it is one window of the program's, 241x76 (Mutter's frame; on
    sway, drawn on the screen), where the desktop puts it: on GNOME, centred in the work area where
    Mutter centres new windows (org.gnome.mutter center-new-windows: off
    on 43, on by default on 48), else wholly within the work area; on
    sway, centred in the work area (the output less swaybar), on labwc
    likewise (the output less waybar, as drawn); on the X11 panels, the
    program's X window centred in the work area the window manager
    reports (_NET_WORKAREA); then it goes once the clock runs, the program
    living on;
  - presence: where the desktop has a tray, the item is registered with
    the desktop's own watcher, whose host is the desktop's (GNOME Shell's
    AppIndicator extension, plasmashell, swaybar, waybar, xfce4-panel,
    lxqt-panel, mate-panel, Cinnamon's xapp-sn-watcher; budgie-daemon's
    watcher, budgie-panel's tray applet), the host asked the item
    for its properties, and its menu is the bold disabled title and
    "Esci"; where it has none (vanilla GNOME), GNOME Shell's message tray
    holds the resident notification "Sveglo v1" with the one action
    "Esci". Where pictures can be had (GNOME's top bar, swaybar, waybar,
    the X11 panels), the icon is drawn there. Cinnamon without
    xapp-sn-watcher has no watcher: the program's XEmbed icon is docked in
    its tray and drawn;
  - kept awake by the desktop's own services: GNOME's session manager
    holds the program's idle inhibition (IsInhibited(8)) and its Presence
    stays available past idle-delay with no input at all; powerdevil's
    PolicyAgent holds the screen settings (HasInhibition(4)) and lists the
    program, and the program has asked powerdevil who holds (Plasma 6.7:
    its ActiveInhibitions) and said nothing of the answer; sway's and
    labwc's idle timer (swayidle, 65 s) stays quiet for 80 s, past the
    program's first nudge; on the X11 panels, with no input at all, the X
    server's idle time (xprintidle) grows for most of a minute and falls
    at the nudge;
  - "Esci", chosen as the desktop chooses it (the menu's Event from the
    host's side, the notification's action as GNOME Shell invokes it, or
    on an XEmbed tray the program's own menu, by a right-click and the key),
    ends the program with 0, its item or notification goes, and what held
    the session awake is released: the control that shows the row can fail
    (GNOME's Presence goes idle, powerdevil holds nothing, swayidle fires);
    on the X11 panels the icon leaves the panel.

Where a release differs, the row says so from what its desktop reports, with
the same assertion: the top bar's height is GNOME Shell's own
(Main.panel.height), the icon's colour the opacity GNOME Shell paints it
at, and the splash's place Mutter's setting; on the X11 panels the room
the panel takes is the window manager's work area (xfce4-panel 4.18 and
4.20 leave 0,0 to 1280,771, lxqt-panel 1.2 and 2.1 1280,768, mate-panel's
two panels 0,25 to 1280,776, Cinnamon's 1280,760, budgie-panel's
1280,764 under budgie-wm), and on labwc the bar's
edge as drawn. Plasma's rows have no pictures: KWin 6.3 offers no
ScreenShot2 under --virtual.

Run as `test_desktops.py DESKTOP RELEASE` (CTest has one test per row,
e2e_desktops.DESKTOP.RELEASE, labelled with the release: debian12,
debian13, unstable); without arguments, every row in turn."""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dbushelp as dh  # noqa: E402
import desktops  # noqa: E402
import trayhelp  # noqa: E402
from harness import HELDCLOCK, SVEGLO, Window, wait_for  # noqa: E402
from rigbase import find_runs  # noqa: E402
from trayhelp import BODY  # noqa: E402

# desktop -> (family, rig options)
DESKTOPS = {
    "gnome-appindicator": ("gnome", {"extension": True}),
    "gnome-vanilla": ("gnome", {"extension": False}),
    "plasma": ("plasma", {"lock_minutes": 0}),
    "sway": ("sway", {"bar": True}),
    "xfce": ("xfce", {}),
    "lxqt": ("lxqt", {}),
    "mate": ("mate", {}),
    "cinnamon": ("cinnamon", {}),
    "cinnamon-xembed": ("cinnamon", {"sn_watcher": False}),
    "budgie": ("budgie", {}),
    "labwc": ("labwc", {}),
}
RELEASES = ("bookworm", "trixie")
# Desktops of Debian 13 (and for labwc, unstable) only: mate-panel, Cinnamon,
# budgie-panel and labwc have no rig on Debian 12.
TRIXIE_ONLY = ("mate", "cinnamon", "cinnamon-xembed", "budgie", "labwc")
# Unstable (ctest --preset unstable): GNOME Shell 51 (gnomerig starts its
# session without systemd, and opens Eval through an extension of the
# test's), Plasma 6.7, sway 1.12 and labwc 0.20 with waybar 0.15.
ROWS = [(desktop, release) for desktop in DESKTOPS for release in RELEASES
        if release == "trixie" or desktop not in TRIXIE_ONLY] + [
    ("gnome-appindicator", "sid"), ("gnome-vanilla", "sid"), ("plasma", "sid"), ("sway", "sid"), ("labwc", "sid")]
XEMBED_ONLY = ("cinnamon-xembed",)
# The X server's idle time (xprintidle) falls at the program's nudge, which
# comes a minute after its start: looked for up to this long.
NUDGE_WITHIN = 90

SPLASH_SIZE = (241, 76)
SPLASH_BACKGROUND = (0xF0, 0xF0, 0xF0)
# Mutter's windows of a process, and the work area.
WINDOWS = """global.get_window_actors().map(actor => {
    const w = actor.meta_window, r = w.get_frame_rect();
    return {pid: w.get_pid(), type: w.get_client_type(), x: r.x, y: r.y, width: r.width, height: r.height,
            shown: actor.visible && !w.minimized};
})"""
WORK_AREA = """(() => {
    const r = global.workspace_manager.get_active_workspace().get_work_area_for_monitor(
        global.display.get_primary_monitor());
    return [r.x, r.y, r.width, r.height];
})()"""
WAYLAND_CLIENT = 0  # Meta.WindowClientType
INHIBIT_IDLE = 8
REASON = "Tiene sveglia la sessione"
SCREEN_SETTINGS = 4
POLICY_AGENT = "org.kde.Solid.PowerManagement.PolicyAgent"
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
# The keys of the top bar's indicators (the AppIndicator extension's:
# "appindicator-" and the item's bus name and path).
STATUS_AREA = "Object.keys(Main.panel.statusArea)"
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
        self.x11 = self.family in desktops.PANELS
        self.xembed = desktop in XEMBED_ONLY
        # wlroots compositors with a bar: swayidle, grim, a virtual pointer.
        self.wlroots = self.family in ("sway", "labwc")
        self.name = f"{desktop} on {desktops.VERSIONS[(self.family, release)]} ({release})"
        if self.xembed:
            self.name = f"{desktop} (XEmbed) on {desktops.VERSIONS[(self.family, release)]} ({release})"

    def run(self):
        options = dict(self.options)
        if self.family == "gnome":
            options["idle_delay"] = IDLE_DELAY
        with desktops.start(self.family, self.release, **options) as rig:
            report(self.name, f"ready in {rig.ready_after:.1f} s")
            self.rig = rig
            bus = rig.bus()
            with dh.NameWatch(rig.bus_address, calls=[dh.ITEM_IFACE, "org.freedesktop.DBus.Properties",
                                                      POLICY_AGENT]) as names:
                self.names = names
                idle = rig.swayidle(SWAYIDLE_TIMEOUT) if self.wlroots else None
                if self.family == "gnome":
                    # The pointer out of the way: it starts in the middle
                    # of the screen, where the splash comes, and GNOME
                    # draws it into its pictures. Its remote desktop
                    # session ended, whose indicator moves the top bar's
                    # items. The last input there is.
                    rig.move_to(rig.width - 1, rig.height - 1)
                    rig.stop_input()
                    self.last_input = time.monotonic()
                started = time.monotonic()
                hold = rig.write("home/hold", "")
                app = rig.start([rig.install(SVEGLO)], env={"LD_PRELOAD": rig.install(HELDCLOCK),
                                                            "HELDCLOCK_FILE": hold})
                self.app = app
                self.splash(hold)
                self.presence(bus)
                self.kept_awake(bus, started, idle)
                self.esci(bus)
                self.test.assertEqual(app.wait_exit(15), 0, app.stderr())
                self.released(bus, idle)
            # Nothing on stderr but, on a desktop without a tray, that a
            # notification stands in.
            said = [line for line in app.stderr().splitlines() if line and "stands in for the icon" not in line]
            self.test.assertEqual(said, [], "the program warned of nothing")

    # --- the splash ----------------------------------------------------------------
    def splash(self, hold):
        rig, test, app = self.rig, self.test, self.app
        width, height = SPLASH_SIZE

        def running():
            if not app.running():
                raise AssertionError(f"the program ended ({app.proc.returncode}): {app.stderr()[-2000:]}")
            return True
        if self.family == "gnome":
            def windows():
                return [w for w in rig.eval(WINDOWS) if w["pid"] == app.pid and w["shown"]]
            shown = wait_for(lambda: running() and windows(), 30, "the splash among Mutter's windows", step=0.2)
            test.assertEqual([(w["type"], w["width"], w["height"]) for w in shown],
                             [(WAYLAND_CLIENT, width, height)], shown)
            x, y = shown[0]["x"], shown[0]["y"]
            left, top, area_w, area_h = rig.eval(WORK_AREA)
            centred = rig.get_setting("org.gnome.mutter", "center-new-windows") == "true"
            centre = (left + (area_w - width) // 2, top + (area_h - height) // 2)
            if centred:
                # Its middle on the work area's, but for the half pixel of
                # an odd room, which Mutter 43 rounds down and 48 up.
                test.assertLessEqual(abs(2 * x - (2 * left + area_w - width)), 1, (shown, centre))
                test.assertLessEqual(abs(2 * y - (2 * top + area_h - height)), 1, (shown, centre))
            else:
                test.assertTrue(left <= x <= left + area_w - width and top <= y <= top + area_h - height,
                                (shown, (left, top, area_w, area_h)))
            # What Mutter reports, not a picture: the headless GNOME Shell
            # 48 draws a new window at 0.95 of its size, 31 px above its
            # frame, and leaves it so (test_gnome_native holds 43's picture).
            os.remove(hold)
            wait_for(lambda: running() and not windows(), 20, "the splash to go", step=0.2)
        elif self.wlroots:
            # Within the output's middle half (quicker to grab, and clear of
            # the bar).
            middle = (rig.width // 4, rig.height // 4, 3 * rig.width // 4, 3 * rig.height // 4)

            def box():
                found = find_runs(rig.grab(middle), SPLASH_BACKGROUND)
                return found and (found[0] + middle[0], found[1] + middle[1], found[2] + middle[0],
                                  found[3] + middle[1])
            seen = wait_for(lambda: running() and box(), 30, "the splash on the screen", step=0.1)
            seen = wait_for(lambda: box() == seen and seen, 10, "the splash to settle")
            test.assertEqual((seen[2] - seen[0], seen[3] - seen[1]), SPLASH_SIZE)
            left, top, right, bottom = rig.work_area()
            test.assertLess(bottom, rig.height, "the bar takes room from the work area")
            centre = (left + (right - left - width) // 2, top + (bottom - top - height) // 2)
            # sway halves the room and the surface each and rounds both
            # down: one pixel either way of the X11 rule (labwc's centre
            # placement likewise).
            test.assertAlmostEqual(seen[0], centre[0], delta=1)
            test.assertAlmostEqual(seen[1], centre[1], delta=1)
            x, y, centred = seen[0], seen[1], True
            os.remove(hold)
            wait_for(lambda: running() and box() is None, 20, "the splash to go", step=0.1)
        elif self.x11:
            # The program's own X window: the size the program gives it, in
            # the middle of the work area the window manager reports
            # (_NET_WORKAREA: the screen less the panel's struts).
            def windows():
                return [w for w in (Window(line) for line in rig.probe("windows", str(app.pid)).splitlines()
                                    if line.strip()) if w.viewable]
            shown = wait_for(lambda: running() and windows(), 30, "the splash among the program's X windows",
                             step=0.1)
            test.assertEqual([(w.width, w.height) for w in shown], [SPLASH_SIZE], shown)
            left, top, right, bottom = rig.work_area()
            centre = (left + (right - left - width) // 2, top + (bottom - top - height) // 2)
            x, y = shown[0].x, shown[0].y
            test.assertAlmostEqual(x, centre[0], delta=1, msg=(shown, (left, top, right, bottom)))
            test.assertAlmostEqual(y, centre[1], delta=1, msg=(shown, (left, top, right, bottom)))
            centred = True
            os.remove(hold)
            wait_for(lambda: running() and not windows(), 20, "the splash to go", step=0.1)
            report(self.name, f"work area {left},{top} to {right},{bottom}")
        else:
            os.remove(hold)
            return
        report(self.name, f"splash at {x},{y}" + (" (centred)" if centred else f" (centred would be {centre})"))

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
        if self.xembed:
            # No watcher: the program docks its XEmbed icon in the panel's
            # tray (the owner of _NET_SYSTEM_TRAY_S0), which draws it.
            test.assertIsNone(dh.name_owner(bus, dh.WATCHER), "no watcher on this desktop")
            test.assertTrue(rig.tray_selection_owner(), "the panel holds the XEmbed tray")
            self.icon = trayhelp.wait_docked(rig, self.app, timeout=30)
            box = rig.wait_icon(BODY, min_count=20, timeout=30)
            test.assertIsNone(dh.name_owner(bus, self.service), "no item beside the XEmbed icon")
            report(self.name, f"XEmbed icon {self.icon} docked, drawn at {box[:4]}")
            return

        def ours_listed(entry):
            if dh.is_item_of(bus, entry, self.service):
                return True
            # AppIndicator 66's watcher (GNOME 51) lists an item registered
            # by its path as the path alone; GNOME Shell's status area keys
            # the indicator it made of it by the item's unique name and path.
            return self.family == "gnome" and entry.startswith("/") and (
                f"appindicator-{dh.name_owner(bus, self.service)}@{entry}" in rig.eval(STATUS_AREA))
        self.entry = dh.wait_item(bus, ours_listed, timeout=30)
        if not dh.is_item_of(bus, self.entry, self.service):
            report(self.name, f"the watcher lists the item as {self.entry!r}; GNOME Shell's status area as "
                              f"{[k for k in rig.eval(STATUS_AREA) if k.startswith('appindicator-')]}")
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
        elif self.wlroots:
            box = rig.wait_icon(BODY, min_count=20, timeout=30)
            report(self.name, f"icon in the bar at {box[:4]}")
        elif self.x11:
            box = rig.wait_icon(BODY, min_count=20, timeout=30)
            # One icon: the item, and no XEmbed window of the program's.
            test.assertEqual(trayhelp.icons(rig, self.app), [])
            report(self.name, f"item read by the host, icon in the panel at {box[:4]}")
        else:
            report(self.name, f"item {self.entry} read by the host")

    # --- kept awake ----------------------------------------------------------------
    def kept_awake(self, bus, started, idle):
        rig, test = self.rig, self.test
        if self.family == "gnome":
            wait_for(lambda: rig.is_inhibited(INHIBIT_IDLE), 20, "gnome-session to hold the idle inhibition")
            test.assertIn(("io.sveglo.Sveglo", REASON), [(app_id, reason) for app_id, reason, flags in rig.inhibitors()
                                                          if flags & INHIBIT_IDLE])
            # No input since the pointer was moved away: past idle-delay,
            # and a few seconds more, the session is still available.
            quiet_until = self.last_input + IDLE_DELAY + 8
            while time.monotonic() < quiet_until:
                test.assertEqual(rig.presence(), 0, "Presence available while the program runs")
                time.sleep(0.5)
            report(self.name, f"inhibited, Presence 0 for {time.monotonic() - self.last_input:.0f} s "
                              f"(idle-delay {IDLE_DELAY} s)")
        elif self.family == "plasma":
            wait_for(lambda: rig.has_inhibition(SCREEN_SETTINGS), 30, "powerdevil to hold the screen settings")
            listed = rig.inhibitions()
            test.assertTrue(any("sveglo" in app.lower() for app, _ in listed), listed)
            # The program asks powerdevil who holds (ActiveInhibitions, or
            # ListInhibitions) once it holds: that answer read, and what the
            # program said of it on stderr, before Esci.
            program = dh.name_owner(bus, self.service)
            wait_for(lambda: [c for c in self.names.calls() if c.sender == program and (
                c.member == "ListInhibitions" or (c.member == "Get" and "ActiveInhibitions" in c.args))],
                     30, "the program to ask powerdevil who holds its inhibition")
            for name in (POLICY_AGENT, program, POLICY_AGENT):
                bus.call_blocking(name, "/", "org.freedesktop.DBus.Peer", "Ping", "", [], timeout=10)
            report(self.name, f"HasInhibition(4) after {time.monotonic() - started:.1f} s; listed {listed}")
        elif self.x11:
            # No input from the test: the X server's idle time (xprintidle)
            # grows from the start, then falls at the program's nudge.
            before, reset = 0, None
            while reset is None:
                if time.monotonic() - started > NUDGE_WITHIN:
                    test.fail(f"the X server's idle time never fell in {NUDGE_WITHIN} s (last {before} ms)")
                test.assertTrue(self.app.running(), self.app.stderr()[-2000:])
                idle = rig.idle_ms()
                if idle < before - 20000:
                    reset = (before, idle, time.monotonic() - started)
                before = idle
                time.sleep(0.5)
            test.assertGreaterEqual(reset[0], 40000, f"idle for most of a minute before the nudge: {reset}")
            test.assertLess(reset[1], 5000, f"the idle time started again at the nudge: {reset}")
            report(self.name, f"xprintidle {reset[0]} ms, then {reset[1]} ms {reset[2]:.1f} s after start")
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
        if self.xembed:
            # The program's own menu, opened by a right-click on its icon;
            # the key letter of "_Esci" chooses it.
            trayhelp.open_menu(self.rig, self.icon)
            self.rig.run("xdotool", "key", "e")
            return
        revision, root = dh.get_layout(bus, self.service, "/MenuBar")
        dh.menu_event(bus, self.service, "/MenuBar", root.find("_Esci").id)
        self.esci_at = time.monotonic()

    def released(self, bus, idle):
        rig = self.rig
        after = time.monotonic()
        if self.desktop == "gnome-vanilla":
            wait_for(lambda: not [n for n in rig.eval(NOTIFICATIONS) if n["title"] == "Sveglo v1"], 10,
                     "the notification to go")
        elif self.xembed:
            wait_for(lambda: not trayhelp.icons(rig, self.app), 10, "the XEmbed icon to go")
        else:
            wait_for(lambda: self.entry not in dh.registered_items(bus), 10, "the watcher to drop the item")
        if self.desktop == "gnome-appindicator":
            wait_for(lambda: not [k for k in rig.eval(STATUS_AREA) if k.startswith("appindicator-")], 10,
                     "GNOME Shell's indicator of the item to go")
        if self.family == "gnome":
            wait_for(lambda: not rig.is_inhibited(INHIBIT_IDLE), 10, "the idle inhibition to go")
            went = wait_for(lambda: rig.presence() == 3 and time.monotonic(), IDLE_DELAY + 30,
                            "Presence to go idle once the program has ended")
            report(self.name, f"Esci: 0; idle {went - after:.1f} s later")
        elif self.family == "plasma":
            wait_for(lambda: not rig.has_inhibition(SCREEN_SETTINGS), 15, "powerdevil to release the screen")
            report(self.name, f"Esci: 0; released after {time.monotonic() - after:.1f} s")
        elif self.x11:
            rig.wait_no_icon(BODY, min_count=20, timeout=10)
            report(self.name, f"Esci: 0; the icon gone from the panel after {time.monotonic() - after:.1f} s")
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
