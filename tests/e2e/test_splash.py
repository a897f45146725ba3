"""The splash under a real window manager with a taskbar (icewm): its size
at two resolutions, its place in the work area, its state and taskbar
listing, what it looks like, how long it stays, text wider than the window
(SVEGLO_WIDE: the program with a longer copyright line), and that the
window manager's close keystroke ends the program."""

import os
import signal
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import Desktop, near, wait_for  # noqa: E402

SVEGLO_WIDE = os.environ.get("SVEGLO_WIDE", "sveglo_wide")

BACKGROUND = (0xF0, 0xF0, 0xF0)
ICON_OUTLINE = (0x38, 0x5D, 0x8A)
ICON_FILL = (0xC6, 0xD8, 0xF1)
# Where the description puts things, at 96 dpi: (left, top, right, bottom).
ICON = (8, 14, 40, 46)
LABELS = {"Sveglo": (46, 17, 89, 30), "Versione v1": (46, 28, 87, 41),
          "-- mantiene vivo il mouse!": (46, 40, 169, 53), "credits": (46, 55, 154, 68)}


def scaled(box, k):
    return tuple(v * k for v in box)


class Splash(unittest.TestCase):
    def check_splash(self, desk, app, k):
        win = app.wait_window()
        self.assertEqual((win.width, win.height), (241 * k, 76 * k))

        left, top, right, bottom = desk.work_area()
        self.assertLess(bottom, desk.height, "icewm's taskbar takes room from the work area")
        self.assertAlmostEqual(win.x, left + (right - left - win.width) // 2, delta=1)
        self.assertAlmostEqual(win.y, top + (bottom - top - win.height) // 2, delta=1)

        self.assertIn("_NET_WM_STATE_ABOVE", desk.window_property(win.id, "_NET_WM_STATE"))
        self.assertIn(win.id, desk.client_list(), "listed for the taskbar while shown")

        shot = desk.grab(win.x, win.y, win.width, win.height)
        for corner in [(0, 0), (win.width - 1, 0), (0, win.height - 1), (win.width - 1, win.height - 1)]:
            self.assertEqual(shot.pixel(*corner), BACKGROUND)
        icon = list(shot.pixels(*scaled(ICON, k)))
        self.assertTrue(any(near(p, ICON_OUTLINE, 40) for p in icon), "the icon's outline")
        self.assertTrue(any(near(p, ICON_FILL, 24) for p in icon), "the icon's fill")
        for label, box in LABELS.items():
            ink = [p for p in shot.pixels(*scaled(box, k)) if max(p) < 0x70]
            self.assertGreater(len(ink), 10 * k * k, f"dark text where '{label}' stands")
        if k == 1:
            # Text stands where GDI puts it: a line of Tahoma at 11 px is 13
            # high with its baseline 11 below the label's top, so the ink of
            # "Sveglo" (its "l") starts on row 19, two below the label's top.
            left, top, right, bottom = LABELS["Sveglo"]
            ink_rows = [y for y in range(top, bottom + 3)
                        if any(max(shot.pixel(x, y)) < 0x70 for x in range(left, right))]
            self.assertEqual(ink_rows[:1], [19], "the first row of Label1's ink")
        # Right of the longest line and below the last: plain background.
        self.assertTrue(all(p == BACKGROUND for p in shot.pixels(190 * k, 0, 241 * k, 76 * k)))
        return win

    def test_splash_at_96_and_192_dpi(self):
        for dpi in (96, 192):
            with self.subTest(dpi=dpi), Desktop(1024, 768, dpi=dpi, wm="icewm") as desk:
                app = desk.start_app(hold_splash=True)
                win = self.check_splash(desk, app, dpi // 96)
                desk.screenshot(f"splash-{dpi}.png")

                app.release_splash()
                app.wait_window(viewable=False)
                self.assertNotIn(win.id, desk.client_list(), "gone from the taskbar once hidden")
                self.assertIsNone(app.proc.poll())
                app.signal(signal.SIGTERM)
                self.assertEqual(app.wait_exit(), 0)

    def test_placement_without_a_live_window_manager(self):
        def none(desk):
            pass

        def stale(desk):
            # icewm leaves _NET_WORKAREA and _NET_SUPPORTING_WM_CHECK behind.
            desk.start_wm("icewm")
            for proc in desk.children:
                proc.kill()
                proc.wait()
            self.assertIn("=", desk.root_property("_NET_WORKAREA"))

        def two_monitors(desk):
            desk.run("xrandr", "--setmonitor", "left", "400/100x768/200+0+0", "none")
            desk.run("xrandr", "--setmonitor", "right", "624/100x768/200+400+0", "none")

        def nonsense(desk):
            # A live (self-naming) supporting window with a work area that
            # has no size and lies off the screen.
            root = desk.run("xwininfo", "-root").split("Window id:")[1].split()[0]
            desk.probe("set32", "root", "_NET_SUPPORTING_WM_CHECK", "WINDOW", root)
            desk.probe("set32", "root", "_NET_WORKAREA", "CARDINAL", "5000", "5000", "0", "0")

        # (case, set-up, the area the splash is centred in)
        cases = [("no window manager", none, (0, 0, 1024, 768)),
                 ("one that has left", stale, (0, 0, 1024, 768)),
                 ("two monitors", two_monitors, (0, 0, 400, 768)),
                 ("a nonsense work area", nonsense, (0, 0, 1024, 768))]
        for name, set_up, (left, top, right, bottom) in cases:
            with self.subTest(case=name), Desktop(1024, 768) as desk:
                set_up(desk)
                app = desk.start_app(hold_splash=True)
                win = app.wait_window()
                self.assertEqual((win.x, win.y), (left + (right - left - 241) // 2, top + (bottom - top - 76) // 2))
                app.signal(signal.SIGTERM)
                self.assertEqual(app.wait_exit(), 0)

    def test_resolution_change_while_shown_rescales(self):
        with Desktop(1024, 768, dpi=96, wm="icewm") as desk:
            app = desk.start_app(hold_splash=True)
            app.wait_window()
            desk.set_dpi(192)
            wait_for(lambda: [w for w in app.windows() if (w.width, w.height) == (482, 152)], 20,
                     "the splash at twice its size")
            app.signal(signal.SIGTERM)
            self.assertEqual(app.wait_exit(), 0)

    def test_text_wider_than_the_window_is_cut_at_its_right_edge(self):
        # The labels grow with their text and the window does not: a
        # copyright line far wider than the window starts as the program's
        # own does and runs on, letter after letter, into the window's last
        # columns, where it is cut. Nothing else on the splash changes.
        shots = {}
        with Desktop(1024, 768, wm="icewm") as desk:
            for name, program in (("own", None), ("wide", SVEGLO_WIDE)):
                app = desk.start_app(program=program, hold_splash=True)
                win = app.wait_window()
                self.assertEqual((win.width, win.height), (241, 76), f"the {name} splash's size")
                shots[name] = desk.grab(win.x, win.y, win.width, win.height)
                app.signal(signal.SIGTERM)
                self.assertEqual(app.wait_exit(), 0)
        own, wide = shots["own"], shots["wide"]
        left, top, right, bottom = LABELS["credits"]
        self.assertEqual(list(wide.pixels(0, 0, right, 76)), list(own.pixels(0, 0, right, 76)),
                         "the line's start and everything left of it as in the program's own splash")
        self.assertEqual(list(wide.pixels(0, 0, 241, top)), list(own.pixels(0, 0, 241, top)),
                         "everything above the line as in the program's own splash")
        ink = sorted({x for x in range(right, 241) for y in range(top, bottom)
                      if max(wide.pixel(x, y)) < 0x70})
        self.assertTrue(ink, "the line runs on past its short caption")
        self.assertGreaterEqual(ink[-1], 238, "the line's ink reaches the window's right edge")
        self.assertLessEqual(max(b - a for a, b in zip([right] + ink, ink)), 5,
                             "no gap wider than a space between letters: nothing shortened or elided")

    def test_close_keystroke_ends_the_program(self):
        # The keystroke counts while the splash is up and focused: held on
        # screen, it is, once the window manager has activated it.
        with Desktop(1024, 768, wm="icewm") as desk:
            app = desk.start_app(hold_splash=True)
            win = app.wait_window()
            desk.run("xdotool", "windowactivate", "--sync", str(win.id))
            desk.run("xdotool", "key", "alt+F4")
            self.assertEqual(app.wait_exit(), 0)
            self.assertEqual(app.output()[1], "")


if __name__ == "__main__":
    unittest.main(verbosity=2)
