"""The error box and the fatal report: a framed, modal dialog centred in the
work area, with the caption as its title, a red error sign, the text and an
OK button; every usual way of dismissing it works, and it says its piece on
stderr too."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import X11BOXDEMO, Desktop, near  # noqa: E402

RED = (0xE8, 0x11, 0x23)


class ErrorBox(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desk = Desktop(1024, 768, wm="icewm")

    @classmethod
    def tearDownClass(cls):
        cls.desk.close()

    def open_box(self, *args):
        box = self.desk.start_app(args, program=X11BOXDEMO)
        return box, box.wait_window()

    def test_looks_like_an_error_box(self):
        box, win = self.open_box("error", "Sveglo", "Non ci sono abbastanza timer disponibili.")
        self.desk.probe("pointer")
        self.desk.screenshot("error-box.png")
        self.assertIn('"Sveglo"', self.desk.window_property(win.id, "_NET_WM_NAME"))
        self.assertIn("_NET_WM_WINDOW_TYPE_DIALOG", self.desk.window_property(win.id, "_NET_WM_WINDOW_TYPE"))
        self.assertIn("_NET_WM_STATE_MODAL", self.desk.window_property(win.id, "_NET_WM_STATE"))
        left, top, right, bottom = self.desk.work_area()
        self.assertAlmostEqual(win.x + win.width // 2, (left + right) // 2, delta=2)
        # The window manager's title bar may push the client area down.
        self.assertGreaterEqual(win.y + win.height // 2, (top + bottom) // 2 - 2)
        self.assertLessEqual(win.y + win.height // 2, (top + bottom) // 2 + 30)

        shot = self.desk.grab(win.x, win.y, win.width, win.height)
        sign = list(shot.pixels(12, 12, 44, 44))
        self.assertGreater(sum(near(p, RED, 30) for p in sign), 300, "a red disc")
        self.assertTrue(any(p == (255, 255, 255) for p in shot.pixels(24, 24, 32, 32)), "its white cross")
        text = list(shot.pixels(54, 12, win.width - 12, 44))
        self.assertGreater(sum(max(p) < 0x70 for p in text), 60, "the text")

        self.desk.run("xdotool", "key", "Return")
        self.assertEqual(box.wait_exit(), 0)
        out, err = box.output()
        self.assertEqual(out, "dismissed\n")
        self.assertEqual(err, "Sveglo: Non ci sono abbastanza timer disponibili.\n")

    def test_every_usual_way_dismisses_it(self):
        def click_ok(win):
            # OK sits in the bottom-right corner, 12 px in from the edges.
            self.desk.run("xdotool", "mousemove", str(win.x + win.width - 40), str(win.y + win.height - 20),
                          "click", "1")

        ways = {
            "Return": lambda win: self.desk.run("xdotool", "key", "Return"),
            "Escape": lambda win: self.desk.run("xdotool", "key", "Escape"),
            "space": lambda win: self.desk.run("xdotool", "key", "space"),
            "click on OK": click_ok,
            "close request": lambda win: self.desk.probe("close", hex(win.id)),
            "Alt+F4": lambda win: self.desk.run("xdotool", "key", "alt+F4"),
        }
        for way, dismiss in ways.items():
            with self.subTest(way=way):
                box, win = self.open_box("error", "Sveglo", way)
                dismiss(win)
                self.assertEqual(box.wait_exit(), 0)
                self.assertEqual(box.output()[0], "dismissed\n")

    def test_a_click_beside_ok_does_not_dismiss(self):
        box, win = self.open_box("error", "Sveglo", "still here")
        self.desk.run("xdotool", "mousemove", str(win.x + 20), str(win.y + 20), "click", "1")
        self.desk.run("xdotool", "mousemove", str(win.x + 20), str(win.y + win.height - 10), "click", "1")
        self.desk.probe("pointer")
        self.assertIsNone(box.proc.poll())
        self.desk.run("xdotool", "key", "Escape")
        self.assertEqual(box.wait_exit(), 0)

    def test_fatal_report(self):
        text = "Exception EReadError in module sveglo.\nProperty Colour does not exist."
        box, win = self.open_box("fatal", text)
        self.assertIn('"Application Error"', self.desk.window_property(win.id, "_NET_WM_NAME"))
        self.desk.run("xdotool", "key", "Return")
        self.assertEqual(box.wait_exit(), 0)
        self.assertEqual(box.output()[1], f"Application Error: {text}\n")


if __name__ == "__main__":
    unittest.main(verbosity=2)
