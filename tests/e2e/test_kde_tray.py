"""The tray icon on a real KDE Plasma desktop (kderig; 5.27, or 6.3 or 6.7
from Debian 13's or unstable's root file system: `test_kde_tray.py
[RELEASE]`, bookworm by default: KWin on Wayland, plasmashell, kded's
StatusNotifierWatcher, kded5 or kded6): the item registers with the
watcher whose host is plasmashell's system tray, plasmashell draws the
pale-blue mouse in its panel, a right-click there (KWin's fake input, as a
mouse would) opens plasmashell's own rendering of the item's menu, with the
title greyed out above "Esci", and a click on "Esci" ends the program with
0, takes the item off the watcher and the icon out of the tray. Before the
menu, the desktop restarts under the program as a living one does: kded5
(the watcher) ends and starts again, and the item is registered again with
no notification sent meanwhile (the watcher is back within a second, and
the program gives it a few); plasmashell is replaced by a new one, and the
icon is back in the new panel. The closed session leaves no process and no
folder behind.

The program is started with the session's own variables, the X display of
KWin's Xwayland among them, and takes the native way, staying off that
Xwayland: its splash is a layer surface on KWin's overlay layer (libwayland's
own record of the requests, WAYLAND_DEBUG=client: get_layer_surface on
layer 3), which KWin shows 241x76 and centred on the screen until the
program's clock runs (the heldclock preload holds it until then), and takes
away after; the program never connects to an X socket (the connectlog
preload's record of its connect calls) and holds no socket whose other end
Xwayland holds.

The pictures (artifacts): plasma-tray.png, the panel's right end with the
icon; plasma-tray-menu.png, the same with the menu open; plasma-splash.png,
the splash on the desktop.

Where KWin offers no pictures (under --virtual 6.3 serves no
org.kde.KWin.ScreenShot2: its introspection of /org/kde/KWin lists no such
object; 6.7 cancels every capture), the row says
what Plasma does from what it asks on the bus: plasmashell (a connection
of a plasmashell process) reads the item's properties, as its tray does to
draw it, once at the start, again after kded6's restart, and from the new
plasmashell after the replacement; the menu is read as plasmashell reads
it (GetLayout: the title disabled, "Esci") and "Esci" chosen with the Event
plasmashell sends; the splash is asked for as the same layer surface, and
its place and life are KWin's own account of its windows (a KWin script's
workspace.stackingOrder and the work area, clientArea(MaximizeArea))."""

import os
import re
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dbushelp as dh  # noqa: E402
from harness import HELDCLOCK, SVEGLO, wait_for  # noqa: E402
from desktops import VERSIONS, start  # noqa: E402
from rigbase import ConnectLog, find_colour, find_runs, process_name, session_processes, x_clients  # noqa: E402
from trayhelp import BODY, OUTLINE  # noqa: E402

SPLASH_BACKGROUND = (0xF0, 0xF0, 0xF0)
# libwayland's line for the request that makes the splash a layer surface
# on the overlay layer (3), on the output the compositor picks or another.
# (libwayland 1.21 names objects iface@id, 1.23 iface#id.)
LAYER_SURFACE = re.compile(r"-> zwlr_layer_shell_v1[@#]\d+\.get_layer_surface\(new id zwlr_layer_surface_v1[@#]\d+, "
                           r"wl_surface[@#]\d+, [^,]+, 3, ")

RELEASE = "bookworm"


def program_lines(app):
    """The program's own stderr lines, without libwayland's record."""
    return [line for line in app.stderr().splitlines() if not line.startswith("[")]


class PlasmaTray(unittest.TestCase):
    def test_icon_shows_its_menu_opens_and_esci_ends_the_program(self):
        started = time.monotonic()
        kde = start("plasma", RELEASE, lock_minutes=0)
        try:
            self.pictures = screenshots(kde)
            with dh.NameWatch(kde.bus_address, calls=[dh.ITEM_IFACE, "org.freedesktop.DBus.Properties"]) as names:
                self.names = names
                self.check(kde)
        except BaseException:
            kde.dump_logs()
            raise
        finally:
            kde.close()
        self.assertEqual(session_processes(kde.token), [])
        self.assertFalse(os.path.exists(kde.dir))
        print(f"kde tray, {VERSIONS['plasma', RELEASE]}: desktop ready after {kde.ready_after:.1f} s, "
              f"whole test {time.monotonic() - started:.1f} s, pictures {self.pictures}", file=sys.stderr)

    def read_by_plasmashell(self, kde, service, after, old=()):
        """Waits until a plasmashell process (not one of `old`) reads the
        item's properties after `after`; its pid."""
        bus = kde.bus()
        ours = dh.name_owner(bus, service)
        shells = {}

        def reader():
            for call in self.names.calls():
                if call.time < after or call.destination not in (ours, service) or call.member not in (
                        "Get", "GetAll"):
                    continue
                if call.sender not in shells:
                    try:
                        shells[call.sender] = int(bus.call_blocking(
                            "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                            "GetConnectionUnixProcessID", "s", (call.sender,), timeout=10))
                    except Exception:
                        shells[call.sender] = None
                pid = shells[call.sender]
                if pid and pid not in old and process_name(pid) == "plasmashell":
                    return pid
            return None
        return wait_for(reader, 60, "plasmashell to read the item's properties", step=0.2)

    def check(self, kde):
        bus = kde.bus()
        host = kde.watcher_ready()
        self.assertTrue(host)
        xwayland = [pid for pid in kde.processes() if process_name(pid) == "Xwayland"]
        self.assertTrue(xwayland, "KWin's Xwayland runs")
        if not self.pictures:
            # The panel's room taken from the work area, and settled (the
            # panel grows into its place after plasmashell is up), before
            # KWin places the splash in what is left.
            last = [None]

            def settled():
                area = kwin_windows(kde)[0]
                steady, last[0] = area == last[0], area
                return steady and area[3] < kde.height and area
            self.work_area = wait_for(settled, 30, "KWin's work area, less the panel", step=0.5)
        log = ConnectLog(kde)
        hold = kde.write("home/hold", "")
        app = kde.start([kde.install(SVEGLO)], env=log.env([kde.install(HELDCLOCK)], {
            "HELDCLOCK_FILE": hold, "WAYLAND_DEBUG": "client"}))

        if not self.pictures:
            return self.check_on_the_bus(kde, app, log, hold, xwayland, host)

        # The splash, a layer surface on the overlay layer, centred.
        splash = wait_for(lambda: find_runs(kde.grab(), SPLASH_BACKGROUND), 30, "the splash", step=0.2)
        left, top, right, bottom = splash
        self.assertEqual((right - left, bottom - top), (241, 76))
        # KWin centres a layer surface on the whole output: Plasma's panel
        # is not a layer surface whose exclusive zone it would leave out.
        self.assertEqual((left, top), ((kde.width - 241) // 2, (kde.height - 76) // 2))
        self.assertTrue([line for line in app.stderr().splitlines() if LAYER_SURFACE.search(line)],
                        "get_layer_surface on the overlay layer")
        kde.screenshot("plasma-splash.png")
        os.remove(hold)
        wait_for(lambda: find_runs(kde.grab(), SPLASH_BACKGROUND) is None, 20, "the splash to go", step=0.2)

        service = f"org.kde.StatusNotifierItem-{app.pid}-1"
        entry = dh.wait_item(bus, lambda e: dh.is_item_of(bus, e, service), timeout=30)
        # Registered by its path: listed under its unique name.
        self.assertEqual(dh.split_item(entry), (dh.name_owner(bus, service), "/StatusNotifierItem"))
        self.assertEqual(dh.item_property(bus, service, "Status"), "Active")

        kde.wait_icon(BODY, min_count=60, timeout=30)

        # kded5 restarts: the item is registered with the new watcher, and
        # no notification stands in meanwhile.
        with dh.NameWatch(kde.bus_address, calls=["org.freedesktop.Notifications"]) as watch:
            away = kde.restart_kded()
            dh.wait_item(bus, lambda e: dh.is_item_of(bus, e, service), timeout=30)
            kde.wait_icon(BODY, min_count=60, timeout=30)
            ours = dh.name_owner(bus, service)
            sent = [c for c in watch.calls("Notify") if c.sender == ours]
        self.assertEqual(sent, [], "a notification while kded5 restarted")
        self.assertNotIn("no notification area", app.stderr())
        print(f"kde tray: kded5's watcher away {away:.2f} s", file=sys.stderr)

        # plasmashell replaced: the icon is back in the new one's panel.
        kde.replace_plasmashell()
        dh.wait_item(bus, lambda e: dh.is_item_of(bus, e, service), timeout=30)
        host = kde.watcher_ready()

        # plasmashell draws it in the panel's tray: the body and its outline.
        left, top, width, height, count = kde.wait_icon(BODY, min_count=60, timeout=60)
        self.assertGreaterEqual(top, kde.panel_top())
        self.assertTrue(12 <= width <= 32 and 12 <= height <= 32, (width, height))
        shot = kde.grab()
        outline = find_colour(shot, OUTLINE, 24, 8, (left - 4, top - 4, left + width + 4, top + height + 4))
        self.assertIsNotNone(outline, "the icon's dark blue outline around its body")
        corner = (kde.width - 320, kde.height - 150, kde.width, kde.height)
        kde.screenshot("plasma-tray.png", corner, shot)

        # A right-click on it: plasmashell shows the item's menu itself.
        centre = (left + width // 2, top + height // 2)
        # Two lines of text, the first (the title, disabled) drawn lighter
        # than the second ("Esci"); a tooltip that comes first is not it.
        menu = kde.click_popup(centre, "right", lambda popup: len(popup.rows) == 2
                               and popup.rows[0][4] > popup.rows[1][4] + 40)
        title, esci = menu.rows
        self.assertLess(title[1], esci[0], menu)
        self.assertLess(menu.body[3], kde.panel_top() + 1, menu)
        kde.screenshot("plasma-tray-menu.png", corner, menu.image)

        self.assertEqual(x_clients(app.pid, xwayland), [], "no connection to Xwayland")
        kde.click(*menu.row_centre(1), "left")
        self.assertEqual(app.wait_exit(15), 0)
        self.assertEqual(program_lines(app), [])
        self.assertEqual(log.x_connects(), [], "no connection to an X server")
        self.assertIn(os.path.join(kde.runtime_dir, kde.wayland_display), log.connects())
        wait_for(lambda: entry not in dh.registered_items(bus), 10, "the watcher to drop the item")
        self.assertIsNone(dh.name_owner(bus, service))
        kde.wait_no_icon(BODY, min_count=20, timeout=15)
        self.assertEqual(kde.watcher_ready(), host)

    def check_on_the_bus(self, kde, app, log, hold, xwayland, host):
        """The same story where KWin gives no pictures: what plasmashell
        asks of the item stands for what it draws."""
        bus = kde.bus()
        wait_for(lambda: [line for line in app.stderr().splitlines() if LAYER_SURFACE.search(line)], 30,
                 "get_layer_surface on the overlay layer", step=0.2)
        # The splash as KWin has it: the program's one window, 241x76,
        # centred in the work area (6.3's floating panel is an exclusive
        # zone the centre leaves out), and gone once the clock runs.
        def splash_windows():
            area, windows = kwin_windows(kde)
            return area, [w for w in windows if w["pid"] == app.pid]
        area, shown = wait_for(lambda: (lambda a, w: w and (a, w))(*splash_windows()), 30,
                               "the splash among KWin's windows", step=0.2)
        self.assertEqual([(w["width"], w["height"]) for w in shown], [(241, 76)], shown)
        left, top, width, height = area
        x, y = shown[0]["x"], shown[0]["y"]
        self.assertLessEqual(abs(2 * x - (2 * left + width - 241)), 1, (shown, area))
        self.assertLessEqual(abs(2 * y - (2 * top + height - 76)), 1, (shown, area))
        self.assertEqual(area, self.work_area)
        print(f"kde tray: splash at {x},{y} in the work area {area}", file=sys.stderr)
        os.remove(hold)
        wait_for(lambda: not splash_windows()[1], 20, "the splash to leave KWin's windows", step=0.2)

        start_at = time.monotonic() - 60
        service = f"org.kde.StatusNotifierItem-{app.pid}-1"
        entry = dh.wait_item(bus, lambda e: dh.is_item_of(bus, e, service), timeout=30)
        self.assertEqual(dh.split_item(entry), (dh.name_owner(bus, service), "/StatusNotifierItem"))
        self.assertEqual(dh.item_property(bus, service, "Status"), "Active")
        first = self.read_by_plasmashell(kde, service, start_at)

        # kded restarts: the item is registered with the new watcher, and
        # plasmashell reads it again from there; no notification meanwhile.
        with dh.NameWatch(kde.bus_address, calls=["org.freedesktop.Notifications"]) as watch:
            restarted = time.monotonic()
            away = kde.restart_kded()
            dh.wait_item(bus, lambda e: dh.is_item_of(bus, e, service), timeout=30)
            self.assertEqual(self.read_by_plasmashell(kde, service, restarted), first)
            ours = dh.name_owner(bus, service)
            sent = [c for c in watch.calls("Notify") if c.sender == ours]
        self.assertEqual(sent, [], f"a notification while {kde.kded} restarted")
        self.assertNotIn("no notification area", app.stderr())
        print(f"kde tray: {kde.kded}'s watcher away {away:.2f} s", file=sys.stderr)

        # plasmashell replaced: the new one's tray reads the item.
        replaced = time.monotonic()
        kde.replace_plasmashell()
        dh.wait_item(bus, lambda e: dh.is_item_of(bus, e, service), timeout=30)
        host = kde.watcher_ready()
        second = self.read_by_plasmashell(kde, service, replaced, old=(first,))
        self.assertNotEqual(second, first)

        # The menu as plasmashell reads it, and Esci as it sends it.
        menu_path = dh.item_property(bus, service, "Menu")
        _, root = dh.get_layout(bus, service, menu_path)
        self.assertEqual([(n.props.get("label"), n.props.get("enabled", True)) for n in root.children],
                         [("_Sveglo v1", False), ("_Esci", True)])
        self.assertEqual(x_clients(app.pid, xwayland), [], "no connection to Xwayland")
        dh.menu_event(bus, service, menu_path, root.find("_Esci").id)
        self.assertEqual(app.wait_exit(15), 0)
        self.assertEqual(program_lines(app), [])
        self.assertEqual(log.x_connects(), [], "no connection to an X server")
        self.assertIn(os.path.join(kde.runtime_dir, kde.wayland_display), log.connects())
        wait_for(lambda: entry not in dh.registered_items(bus), 10, "the watcher to drop the item")
        self.assertIsNone(dh.name_owner(bus, service))
        self.assertEqual(kde.watcher_ready(), host)


# KWin's windows and work area, printed by a script KWin runs (its print()
# lines land in KWin's log as "js: ...").
KWIN_WINDOWS = """
const area = workspace.clientArea(KWin.MaximizeArea, workspace.activeScreen, workspace.currentDesktop);
print("%(marker)s " + JSON.stringify({area: [area.x, area.y, area.width, area.height],
    windows: workspace.stackingOrder.map(w => ({pid: w.pid, resourceClass: w.resourceClass,
        x: w.frameGeometry.x, y: w.frameGeometry.y, width: w.frameGeometry.width, height: w.frameGeometry.height}))}));
"""
_scripts = [0]


def kwin_windows(kde):
    """(work area (x, y, width, height), [window: pid, resourceClass, x, y,
    width, height]) as KWin has them now."""
    import json
    _scripts[0] += 1
    name = f"sveglo-windows-{_scripts[0]}"
    path = kde.write(f"home/{name}.js", KWIN_WINDOWS % {"marker": name})
    bus = kde.bus()
    script = bus.call_blocking("org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", "loadScript", "ss",
                               (path, name), timeout=10)
    if script < 0:
        raise AssertionError(f"KWin would not load the script {path}")
    bus.call_blocking("org.kde.KWin", f"/Scripting/Script{script}", "org.kde.kwin.Script", "run", "", (), timeout=10)

    def printed():
        for line in kde.log("kwin").splitlines():
            if line.startswith(f"js: {name} "):
                return json.loads(line[len(f"js: {name} "):])
        return None
    seen = wait_for(printed, 10, "the script's line in KWin's log", step=0.05)
    bus.call_blocking("org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", "unloadScript", "s", (name,),
                      timeout=10)
    return tuple(seen["area"]), seen["windows"]


def screenshots(kde):
    """Whether KWin gives pictures: its introspection of /org/kde/KWin lists
    the object ScreenShot2 (6.3 under --virtual does not), and a capture
    of the screen is not cancelled (6.7 under --virtual cancels it)."""
    import dbus
    xml = kde.bus().call_blocking("org.kde.KWin", "/org/kde/KWin", "org.freedesktop.DBus.Introspectable",
                                  "Introspect", "", (), timeout=10)
    if '<node name="ScreenShot2"' not in str(xml):
        return False
    try:
        kde.grab()
    except dbus.DBusException as e:
        if e.get_dbus_name() == "org.kde.KWin.ScreenShot2.Error.Cancelled":
            return False
        raise
    return True


if __name__ == "__main__":
    if len(sys.argv) >= 2 and not sys.argv[1].startswith("-") and "." not in sys.argv[1]:
        RELEASE = sys.argv.pop(1)
    unittest.main(verbosity=2)
