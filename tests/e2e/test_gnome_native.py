"""The program as a native Wayland client of a real GNOME Shell 43 session
(gnomerig.py), whose Xwayland runs from the start: Mutter offers no layer
shell, so the splash is an xdg_toplevel, and the program must not become
an X client of that Xwayland. It is started with the session's own
variables, the X display among them, as GNOME starts it.

What GNOME Shell says (org.gnome.Shell.Eval: Mutter's own windows, their
client type, frame, stacking and focus) is what counts:
  - on a clear desktop (the overview closed, no window), the splash is a
    Wayland window (not X11) of the program's, 241x76, focused and whole on
    the screen; a client cannot place a toplevel, and with GNOME's defaults
    Mutter puts a first window near the work area's top left corner, not
    in its middle (the place is reported); it goes once the program's clock
    runs (the heldclock preload keeps it up until then);
  - with GNOME Tweaks' "Center New Windows" on (org.gnome.mutter
    center-new-windows), Mutter centres it in the work area, exactly where
    the X11 splash centres itself;
  - gnome-session holds the program's idle inhibition (IsInhibited(8)),
    and gives it back after SIGTERM, which ends the program with 0;
  - the program never connected to an X socket (the connectlog preload's
    record of its connect calls) and holds no socket whose other end
    Xwayland holds.
Then a measure, reported and not judged: with another window (wev) on
the desktop and focused, where the splash lands, whether it is above that
window and whether it takes the focus; Mutter decides both, from the
activation token a launcher would hand over, which here there is none of.
"""

import os
import signal
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gnomerig import Gnome  # noqa: E402
from harness import HELDCLOCK, SVEGLO, wait_for  # noqa: E402
from rigbase import ConnectLog, crop, find_runs, process_name, x_clients  # noqa: E402

BACKGROUND = (0xF0, 0xF0, 0xF0)
INHIBIT_IDLE = 8
WAYLAND_CLIENT = 0  # Meta.WindowClientType
# Mutter's windows, bottom to top.
WINDOWS = """global.get_window_actors().map((actor, i) => {
    const w = actor.meta_window, r = w.get_frame_rect();
    return {stack: i, title: w.get_title(), type: w.get_client_type(), pid: w.get_pid(), x: r.x, y: r.y,
            width: r.width, height: r.height, above: w.is_above(), focus: w.has_focus(),
            shown: actor.visible && !w.minimized};
})"""
WORK_AREA = """(() => {
    const r = global.workspace_manager.get_active_workspace().get_work_area_for_monitor(
        global.display.get_primary_monitor());
    return [r.x, r.y, r.width, r.height];
})()"""


def report(text):
    print(f"gnome native: {text}", file=sys.stderr, flush=True)


class GnomeNative(unittest.TestCase):
    def start_held(self, gnome, log):
        hold = gnome.write(f"home/hold-{time.monotonic_ns()}", "")
        app = gnome.start([gnome.install(SVEGLO)], env=log.env([gnome.install(HELDCLOCK)], {
            "HELDCLOCK_FILE": hold}))
        self.addCleanup(app.stop)
        return app, app.pid, hold

    def windows_of(self, gnome, pid):
        return [w for w in gnome.eval(WINDOWS) if w["pid"] == pid]

    def test_no_x_connection_the_splash_placed_and_gone_and_the_inhibition(self):
        with Gnome(extension=False, unsafe=True) as gnome:
            report(f"session ready in {gnome.ready_after:.1f} s")
            xwayland = [pid for pid in gnome.processes() if process_name(pid) == "Xwayland"]
            self.assertTrue(xwayland, "GNOME's Xwayland runs")
            shell = gnome.shell_pid()
            self.assertEqual([w for w in gnome.eval(WINDOWS) if w["pid"] != shell], [],
                             "a clear desktop: no window but the shell's own (a hidden 1x1 X11 one)")

            log = ConnectLog(gnome)
            app, pid, hold = self.start_held(gnome, log)
            splash = wait_for(lambda: [w for w in self.windows_of(gnome, pid) if w["shown"]], 30,
                              "the splash among Mutter's windows", step=0.2)
            self.assertEqual(len(splash), 1, splash)
            splash = splash[0]
            self.assertEqual(splash["type"], WAYLAND_CLIENT, "a Wayland window, not an X11 one")
            self.assertEqual((splash["width"], splash["height"]), (241, 76))
            # Mutter places it (a client cannot), wholly in the work area,
            # where its own rule puts a first window; it is on the screen
            # whole, and focused.
            left, top, width, height = gnome.eval(WORK_AREA)
            centre = (left + (width - 241) // 2, top + (height - 76) // 2)
            self.assertTrue(left <= splash["x"] <= left + width - 241 and top <= splash["y"] <= top + height - 76,
                            (splash, (left, top, width, height)))
            box = (splash["x"], splash["y"], splash["x"] + 241, splash["y"] + 76)
            seen = find_runs(crop(gnome.grab(), box), BACKGROUND)
            self.assertEqual(seen, (0, 0, 241, 76), "the splash on the screen")
            self.assertTrue(splash["focus"])
            gnome.screenshot("gnome-native-splash.png")
            report(f"clear desktop, GNOME's defaults: the splash at {splash['x']},{splash['y']} (centred would be "
                   f"{centre[0]},{centre[1]}) in a work area of {left},{top} {width}x{height}; "
                   f"focused {splash['focus']}, above {splash['above']}")

            os.remove(hold)
            wait_for(lambda: not [w for w in self.windows_of(gnome, pid) if w["shown"]], 20, "the splash to go",
                     step=0.2)
            wait_for(lambda: gnome.is_inhibited(INHIBIT_IDLE), 20, "gnome-session to hold the inhibition")
            self.assertEqual(x_clients(pid, xwayland), [], "no connection to Xwayland")
            app.signal(signal.SIGTERM)
            self.assertEqual(app.wait_exit(10), 0)
            wait_for(lambda: not gnome.is_inhibited(INHIBIT_IDLE), 10, "the inhibition to be given back")
            self.assertEqual(log.x_connects(), [], "no connection to an X server")
            self.assertIn(os.path.join(gnome.runtime_dir, gnome.wayland_display), log.connects())

            # With "Center New Windows" on (org.gnome.mutter
            # center-new-windows, in GNOME Tweaks), Mutter centres it in the
            # work area, where the X11 splash centres itself.
            gnome.set_setting("org.gnome.mutter", "center-new-windows", "true")
            app, pid, hold = self.start_held(gnome, ConnectLog(gnome))
            splash = wait_for(lambda: [w for w in self.windows_of(gnome, pid) if w["shown"]], 30,
                              "the splash, centred", step=0.2)[0]
            self.assertEqual((splash["x"], splash["y"]), centre)
            report(f"clear desktop, center-new-windows: the splash at {splash['x']},{splash['y']}")
            os.remove(hold)
            app.signal(signal.SIGTERM)
            self.assertEqual(app.wait_exit(10), 0)
            gnome.set_setting("org.gnome.mutter", "center-new-windows", "false")

            # The measure: another window, focused, then the splash.
            other = gnome.start(["wev"], name="wev")
            self.addCleanup(other.stop)
            wev = wait_for(lambda: [w for w in gnome.eval(WINDOWS) if w["pid"] == other.pid and w["shown"]], 20,
                           "wev's window", step=0.2)[0]
            if not wev["focus"]:
                gnome.eval(f"global.get_window_actors().map(a => a.meta_window).filter(w => w.get_pid() === "
                           f"{other.pid}).forEach(w => w.activate(global.get_current_time())), true")
            wait_for(lambda: [w for w in gnome.eval(WINDOWS) if w["pid"] == other.pid and w["focus"]], 10,
                     "wev focused", step=0.2)
            log = ConnectLog(gnome)
            app, pid, hold = self.start_held(gnome, log)
            splash = wait_for(lambda: [w for w in self.windows_of(gnome, pid) if w["shown"]], 30,
                              "the splash beside wev", step=0.2)[0]
            last = [None]

            def settled():
                now = gnome.eval(WINDOWS)
                same, last[0] = now == last[0], now
                return now if same else None
            windows = wait_for(settled, 10, "Mutter's placement and stacking to settle", step=0.5)
            splash = next(w for w in windows if w["pid"] == pid)
            wev = next(w for w in windows if w["pid"] == other.pid)
            box = (splash["x"], splash["y"], splash["x"] + 241, splash["y"] + 76)
            visible = find_runs(crop(gnome.grab(), box), BACKGROUND)
            gnome.screenshot("gnome-native-splash-beside-a-window.png")
            report(f"with wev focused at {wev['x']},{wev['y']} {wev['width']}x{wev['height']}: the splash at "
                   f"{splash['x']},{splash['y']} (centred would be {centre[0]},{centre[1]}), "
                   f"{'above' if splash['stack'] > wev['stack'] else 'below'} wev, "
                   f"focus {'on the splash' if splash['focus'] else 'on wev' if wev['focus'] else 'elsewhere'}, "
                   f"its background seen on screen over {visible}")
            os.remove(hold)
            app.signal(signal.SIGTERM)
            self.assertEqual(app.wait_exit(10), 0)
            self.assertEqual(log.x_connects(), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
