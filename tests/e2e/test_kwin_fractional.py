"""The splash at fractional output scales on KWin 5.27, which offers
wp_fractional_scale_v1 with wp_viewporter: `kwin_wayland --virtual
--scale S` alone (no Plasma, no X), one run per scale. In each:
  - KWin offers both globals (the program's own protocol log,
    WAYLAND_DEBUG=client);
  - the splash's surface is 241x76 in the compositor's coordinates (every
    wp_viewport.set_destination) and every buffer it ever makes holds the
    output's own pixels for that, S times as many (362x114 at 1.5): laid
    out for S x 96 dpi and never drawn at another scale and stretched,
    not even its first frame, although KWin tells a new surface a
    preferred scale of 1 before it stands on any output;
  - a buffer of that size is committed after the viewport is set;
  - SIGTERM ends the program with 0.
And live changes of the output's scale while the splash is up
(kscreen-doctor, KWin's own output management), one row per sequence:
after each change the splash's last buffer and its viewport are those of
a start at that scale (362x114 under 241x76 at 1.5, 482x152 under 241x76
at 2), whatever scales came before: the layout is made afresh for each
scale, never scaled on from the last one, whose rounding would add up.
And the tray's own menu (asked for over the bus, ContextMenu, as swaybar
does, of an item a stand-in StatusNotifierWatcher took), one row each at
scale 1 and 2: opened while the splash is up, at the splash's middle, it
is above the splash and whole (KWin's ScreenShot2), as large and with as
much ink as the same menu once the splash has gone.
The program's clock is held (the heldclock preload), so that its splash
stays up whatever the machine's load."""

import os
import re
import signal
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dbushelp as dh  # noqa: E402
from harness import HELDCLOCK, SVEGLO, wait_for  # noqa: E402
from kderig import _qimage_to_rgb  # noqa: E402
from rigbase import Session, find_runs  # noqa: E402
from trayhelp import menu_frame  # noqa: E402

WATCHER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fakewatcher.py")

# (output scale, the splash's buffers)
SCALES = [("1", (241, 76)), ("1.5", (362, 114)), ("2", (482, 152))]
LOGICAL = (241, 76)
BUFFER = dict(SCALES)
# (row, the scale KWin starts at, the scales set one after the other while
# the splash is up)
LIVE = [("1.5 then 2", "1.5", ["2"]),
        ("2 then 1.5", "2", ["1.5"]),
        ("1, 1.5, 2, back to 1.5", "1", ["1.5", "2", "1.5"])]
# (row, KWin's scale, whether the splash is still up when the menu opens)
MENU = [("scale 1, the splash gone", "1", False), ("scale 1, over the splash", "1", True),
        ("scale 2, the splash gone", "2", False), ("scale 2, over the splash", "2", True)]
SPLASH_BACK = (0xF0, 0xF0, 0xF0)


class KWinAlone(Session):
    kind = "kwin"

    def _start(self):
        self.start_bus()


class FractionalSplash(unittest.TestCase):
    def test_the_splash_is_drawn_at_the_outputs_own_pixels(self):
        for n, (scale, buffer) in enumerate(SCALES):
            with self.subTest(scale=scale), KWinAlone() as session:
                self.check(session, n, scale, buffer)

    def test_live_scale_changes_end_as_a_start_at_the_last_scale(self):
        for n, (row, start, changes) in enumerate(LIVE):
            with self.subTest(row), KWinAlone() as session:
                app, socket = self.start(session, 10 + n, start)
                wait_for(lambda: self.drawn(app) == (BUFFER[start], LOGICAL), 30, f"the splash at {start}")
                for scale in changes:
                    result = session.run(["kscreen-doctor", f"output.Virtual-0.scale.{scale}"], timeout=30,
                                         env={"WAYLAND_DISPLAY": socket, "QT_QPA_PLATFORM": "wayland"})
                    self.assertEqual(result.returncode, 0, result.stderr[-2000:])
                    try:
                        wait_for(lambda: self.drawn(app) == (BUFFER[scale], LOGICAL), 30, f"the splash at {scale}")
                    finally:
                        print(f"kwin {row}: at {scale}, buffer and viewport {self.drawn(app)}", file=sys.stderr,
                              flush=True)
                app.signal(signal.SIGTERM)
                self.assertEqual(app.wait_exit(10), 0, app.stderr()[-3000:])
                # And nothing else drawn after it.
                self.assertEqual(self.drawn(app), (BUFFER[changes[-1]], LOGICAL))

    def test_the_menu_opens_above_the_splash_and_whole(self):
        seen = {}
        for n, (row, scale, over) in enumerate(MENU):
            with self.subTest(row), KWinAlone() as session:
                watcher = session.start(["/usr/bin/python3", session.install(WATCHER)], name="watcher")
                watcher.wait_output("ready", stream="stdout")
                app, _ = self.start(session, 20 + n, scale, debug=False)
                bus = session.bus()
                item = dh.split_item(dh.wait_item(bus, timeout=30))
                k = int(scale)
                splash = wait_for(lambda: find_runs(self.grab(session), SPLASH_BACK, run=60), 30, "the splash")
                if not over:
                    os.remove(session.path("home", "hold"))
                    wait_for(lambda: find_runs(self.grab(session), SPLASH_BACK, run=60) is None, 30,
                             "the splash to go")
                # The splash's middle, in KWin's logical pixels.
                point = ((splash[0] + splash[2]) // 2 // k, (splash[1] + splash[3]) // 2 // k)
                self.assertEqual(dh.raw_call(bus, *item, dh.ITEM_IFACE, "ContextMenu", "ii", point)[0], "ok")
                last = [None]

                def settled():
                    image = self.grab(session)
                    frame = menu_frame(image, (0, 0, image.width, image.height))
                    same = frame is not None and frame == last[0]
                    last[0] = frame
                    return (frame, image) if same else None
                frame, image = wait_for(settled, 20, "the menu drawn")
                left, top, right, bottom = frame
                ink = sum(1 for y in range(top, bottom) for x in range(left, right)
                          if max(image.pixel(x, y)) < 0x70)
                seen[row] = ((right - left, bottom - top), ink)
                print(f"kwin menu: {row}: {seen[row][0][0]}x{seen[row][0][1]}, {ink} dark pixels at "
                      f"{left},{top} (the splash {splash})", file=sys.stderr, flush=True)
                self.assertEqual(bottom - top, 52 * k, "the menu whole")
                if over:
                    self.assertEqual(seen[row], seen[row.replace("over the splash", "the splash gone")])
                    self.assertTrue(splash[0] < left < splash[2] and splash[1] < top < splash[3], (frame, splash))
                app.signal(signal.SIGTERM)
                self.assertEqual(app.wait_exit(10), 0, app.stderr()[-3000:])

    @staticmethod
    def grab(session):
        """KWin's screen, through ScreenShot2 (KWin lets any client take it
        here: KWIN_SCREENSHOT_NO_PERMISSION_CHECKS)."""
        import dbus
        read_end, write_end = os.pipe()
        try:
            reply = session.bus().call_blocking(
                "org.kde.KWin", "/org/kde/KWin/ScreenShot2", "org.kde.KWin.ScreenShot2", "CaptureScreen", "sa{sv}h",
                ("Virtual-0", {"native-resolution": True}, dbus.types.UnixFd(write_end)), timeout=20)
        finally:
            os.close(write_end)
        with os.fdopen(read_end, "rb") as f:
            data = f.read()
        return _qimage_to_rgb(dh.plain(reply), data)

    @staticmethod
    def drawn(app):
        """The splash's last buffer made and the last viewport set."""
        lines = app.stderr().splitlines()
        made = [tuple(map(int, m.groups())) for line in lines
                for m in [re.search(r"create_buffer\(new id wl_buffer@\d+, \d+, (\d+), (\d+),", line)] if m]
        destinations = [tuple(map(int, m.groups())) for line in lines
                        for m in [re.search(r"set_destination\((\d+), (\d+)\)", line)] if m]
        return (made[-1] if made else None, destinations[-1] if destinations else None)

    def start(self, session, n, scale, debug=True):
        """KWin alone at `scale`, and the program in it with its clock held
        (its protocol log on stderr where `debug`); the program and KWin's
        socket."""
        kwin = session.install("/usr/bin/kwin_wayland")
        ready = session.path("home", "ready")
        socket = f"wayland-kwin-{n}"
        kwin_proc = session.spawn_server([kwin, "--virtual", "--width", "1280", "--height", "800", "--scale", scale,
                                          "--socket", socket, f"touch {ready}"], log="kwin",
                                         env={"KWIN_SCREENSHOT_NO_PERMISSION_CHECKS": "1"})

        def up():
            if kwin_proc.poll() is not None:
                raise AssertionError(f"kwin_wayland ended ({kwin_proc.returncode}):\n{session.log('kwin')[-3000:]}")
            return os.path.exists(ready)
        wait_for(up, 60, "KWin's start")
        hold = session.write("home/hold", "")
        app = session.start([session.install(SVEGLO)],
                            env={"WAYLAND_DISPLAY": socket, "DISPLAY": None, "WAYLAND_DEBUG": "client" if debug else None,
                                 "LD_PRELOAD": session.install(HELDCLOCK), "HELDCLOCK_FILE": hold}, name="sveglo")
        return app, socket

    def check(self, session, n, scale, buffer):
        app, _ = self.start(session, n, scale)

        def log():
            return app.stderr().splitlines()

        def shown():
            lines = log()
            at = [i for i, line in enumerate(lines) if ".set_destination(" in line]
            return at and any(re.search(r"-> wl_surface@\d+\.commit\(\)", line) for line in lines[at[0]:])
        wait_for(shown, 30, "the splash committed after its viewport is set")
        app.signal(signal.SIGTERM)
        self.assertEqual(app.wait_exit(10), 0, app.stderr()[-3000:])

        lines = log()
        offered = {m.group(1) for line in lines for m in [re.search(r'wl_registry@\d+\.global\(\d+, "(\w+)"', line)]
                   if m}
        self.assertLessEqual({"wp_fractional_scale_manager_v1", "wp_viewporter"}, offered)
        made = [tuple(map(int, m.groups())) for line in lines
                for m in [re.search(r"create_buffer\(new id wl_buffer@\d+, \d+, (\d+), (\d+),", line)] if m]
        destinations = [tuple(map(int, m.groups())) for line in lines
                        for m in [re.search(r"set_destination\((\d+), (\d+)\)", line)] if m]
        preferred = [m.group(1) for line in lines for m in [re.search(r"preferred_scale\((\d+)\)", line)] if m]
        print(f"kwin at {scale}: buffers {sorted(set(made))}, destinations {sorted(set(destinations))}, "
              f"preferred scales told {preferred}", file=sys.stderr, flush=True)
        self.assertEqual(set(made), {buffer})
        self.assertEqual(set(destinations), {LOGICAL})


if __name__ == "__main__":
    unittest.main(verbosity=2)
