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
The program's clock is held (the heldclock preload), so that its splash
stays up whatever the machine's load."""

import os
import re
import signal
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import HELDCLOCK, SVEGLO, wait_for  # noqa: E402
from rigbase import Session  # noqa: E402

# (output scale, the splash's buffers)
SCALES = [("1", (241, 76)), ("1.5", (362, 114)), ("2", (482, 152))]
LOGICAL = (241, 76)
BUFFER = dict(SCALES)
# (row, the scale KWin starts at, the scales set one after the other while
# the splash is up)
LIVE = [("1.5 then 2", "1.5", ["2"]),
        ("2 then 1.5", "2", ["1.5"]),
        ("1, 1.5, 2, back to 1.5", "1", ["1.5", "2", "1.5"])]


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

    @staticmethod
    def drawn(app):
        """The splash's last buffer made and the last viewport set."""
        lines = app.stderr().splitlines()
        made = [tuple(map(int, m.groups())) for line in lines
                for m in [re.search(r"create_buffer\(new id wl_buffer@\d+, \d+, (\d+), (\d+),", line)] if m]
        destinations = [tuple(map(int, m.groups())) for line in lines
                        for m in [re.search(r"set_destination\((\d+), (\d+)\)", line)] if m]
        return (made[-1] if made else None, destinations[-1] if destinations else None)

    def start(self, session, n, scale):
        """KWin alone at `scale`, and the program in it with its clock held;
        the program and KWin's socket."""
        kwin = session.install("/usr/bin/kwin_wayland")
        ready = session.path("home", "ready")
        socket = f"wayland-kwin-{n}"
        kwin_proc = session.spawn_server([kwin, "--virtual", "--width", "1280", "--height", "800", "--scale", scale,
                                          "--socket", socket, f"touch {ready}"], log="kwin")

        def up():
            if kwin_proc.poll() is not None:
                raise AssertionError(f"kwin_wayland ended ({kwin_proc.returncode}):\n{session.log('kwin')[-3000:]}")
            return os.path.exists(ready)
        wait_for(up, 60, "KWin's start")
        hold = session.write("home/hold", "")
        app = session.start([session.install(SVEGLO)],
                            env={"WAYLAND_DISPLAY": socket, "DISPLAY": None, "WAYLAND_DEBUG": "client",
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
