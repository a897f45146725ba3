"""The splash as a native Wayland surface in a headless sway with swaybar,
against the X11 splash at the same resolution.

One row per session: sway with no X at all (`xwayland disable`) at output
scale 1 and at scale 2, and sway with its Xwayland started lazily (sway's
default), where the program, started with sway's own variables (the X
display among them), must take the native way and never wake Xwayland,
whose socket is there. In each, with the program's clock held (the heldclock preload)
so that a loaded machine cannot let the splash come and go unseen:
  - the splash shows, 241x76 at scale 1 and 482x152 at scale 2, centred
    in the output less the bar (sway places it, in logical coordinates,
    within a pixel of the X11 rule: it rounds the two halves apart);
  - its picture has the size, the ink rows and the ink columns of the X11
    splash (Xvfb with Xft.dpi 96 or 192, as test_splash.py takes it);
  - it goes once the clock runs again (1.5 s of the program's time);
  - the program never connects to an X socket (the connectlog preload's
    record of its connect calls), so it opens no X connection and wakes no
    lazy Xwayland (without X, no Xwayland runs at all); SIGTERM then ends
    it with 0.
Figures go to stderr: the time from exec to the splash first seen on the
screen (grim's own time included), and how many pixels differ from the
X11 splash. The pictures are kept in E2E_ARTIFACTS (wayland-splash-*.png).
"""

import os
import signal
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import ARTIFACTS, HELDCLOCK, SVEGLO, Desktop, wait_for  # noqa: E402
from rigbase import ConnectLog, crop, find_runs, save_png  # noqa: E402
from swayrig import Sway  # noqa: E402

BACKGROUND = (0xF0, 0xF0, 0xF0)
SIZE = (241, 76)
WIDTH, HEIGHT = 1280, 720

# (row, sway's xwayland setting, output scale)
SESSIONS = [("no X, scale 1", False, 1),
            ("no X, scale 2", False, 2),
            ("lazy Xwayland, scale 1", "lazy", 1)]


def report(text):
    print(f"wayland splash: {text}", file=sys.stderr, flush=True)


def splash_box(image):
    """(left, top, right, bottom) of the splash's background in the image,
    or None."""
    return find_runs(image, BACKGROUND)


def ink(image):
    """The rows and the columns that hold text's ink (a dark pixel)."""
    dark = [(x, y) for y in range(image.height) for x in range(image.width) if max(image.pixel(x, y)) < 0x70]
    return sorted({y for _, y in dark}), sorted({x for x, _ in dark})



class NativeSplash(unittest.TestCase):
    x11 = {}

    def x11_splash(self, scale):
        """The X11 splash at 96 dpi times `scale`, as a harness.Image."""
        if scale not in self.x11:
            with Desktop(1024, 768, dpi=96 * scale) as desk:
                app = desk.start_app(hold_splash=True)
                win = app.wait_window()
                self.x11[scale] = desk.grab(win.x, win.y, win.width, win.height)
                app.signal(signal.SIGTERM)
                self.assertEqual(app.wait_exit(), 0)
        return self.x11[scale]

    def test_shows_centred_like_the_x11_splash_and_goes_with_no_x(self):
        for row, xwayland, scale in SESSIONS:
            with self.subTest(row), Sway(bar=True, xwayland=xwayland, width=WIDTH, height=HEIGHT,
                                          scale=scale) as sway:
                self.check(sway, row, scale)

    def check(self, sway, row, scale):
        hold = sway.write("home/hold", "")
        log = ConnectLog(sway)
        env = log.env([sway.install(HELDCLOCK)], {"HELDCLOCK_FILE": hold})
        begin = time.monotonic()
        app = sway.start([sway.install(SVEGLO)], env=env)
        # The splash lies within the middle half of the output; grim takes
        # that much quicker than the whole.
        middle = (WIDTH // 4, HEIGHT // 4, 3 * WIDTH // 4, 3 * HEIGHT // 4)

        def shown():
            if not app.running():
                raise AssertionError(f"the program ended ({app.proc.returncode}): {app.stderr()[-2000:]}")
            return splash_box(sway.grab(middle))
        found = wait_for(shown, 20, "the splash on the screen", step=0.05)
        seen_after = time.monotonic() - begin
        # Both sides drawn: one more look, a frame later.
        box = wait_for(lambda: splash_box(sway.grab(middle)) == found and found, 10, "the splash to settle")
        left, top, right, bottom = (box[0] + middle[0], box[1] + middle[1], box[2] + middle[0], box[3] + middle[1])
        width, height = right - left, bottom - top
        self.assertEqual((width, height), (SIZE[0] * scale, SIZE[1] * scale))

        # Centred in the output less the bar, in sway's logical pixels.
        # Where the room left is odd, sway halves the room and the surface
        # each on its own and rounds both down, which puts it one pixel
        # right of (or below) where the X11 splash's rule would.
        area = [v // scale for v in sway.work_area()]
        self.assertLess(area[3], HEIGHT // scale, "swaybar takes room from the work area")
        centre = (area[0] + (area[2] - area[0] - SIZE[0]) // 2, area[1] + (area[3] - area[1] - SIZE[1]) // 2)
        self.assertAlmostEqual(left / scale, centre[0], delta=1)
        self.assertAlmostEqual(top / scale, centre[1], delta=1)

        shot = sway.grab()
        splash = crop(shot, (left, top, right, bottom))
        save_png(shot, os.path.join(ARTIFACTS, f"wayland-splash-{row.replace(' ', '').replace(',', '-')}.png"))
        reference = self.x11_splash(scale)
        self.assertEqual((splash.width, splash.height), (reference.width, reference.height))
        rows, columns = ink(splash)
        x11_rows, x11_columns = ink(reference)
        self.assertTrue(rows and columns, "text on the splash")
        self.assertEqual(rows, x11_rows, "the ink rows of the X11 splash")
        self.assertEqual(columns, x11_columns, "the ink columns of the X11 splash")
        differ = sum(1 for y in range(splash.height) for x in range(splash.width)
                     if splash.pixel(x, y) != reference.pixel(x, y))
        report(f"{row}: seen {seen_after * 1000:.0f} ms after exec, {width}x{height}+{left}+{top} in a work area "
               f"of {sway.work_area()} (the X11 rule: +{centre[0] * scale}+{centre[1] * scale}); {len(rows)} ink rows, {len(columns)} ink columns as on X11; "
               f"{differ} of {width * height} pixels differ from the X11 splash")

        # The clock runs on: the splash goes.
        os.remove(hold)
        wait_for(lambda: splash_box(sway.grab(middle)) is None, 20, "the splash to go")
        self.assertTrue(app.running(), app.stderr())

        app.signal(signal.SIGTERM)
        self.assertEqual(app.wait_exit(10), 0)
        # A lazy Xwayland starts at the first connect to its socket, so the
        # program's own record is what says it woke none: on a busy machine
        # any other X client that knocks at a display number (":0" most of
        # all) wakes it too.
        self.assertEqual(log.x_connects(), [], "no connection to an X server")
        self.assertIn(os.path.join(sway.runtime_dir, sway.wayland_display), log.connects())
        if not sway.display:
            self.assertEqual(sway.xwayland_pids(), [], "no Xwayland in a session without X")


if __name__ == "__main__":
    unittest.main(verbosity=2)
