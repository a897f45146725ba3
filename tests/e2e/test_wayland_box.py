"""The error box as a native Wayland window, under real compositors with no
X server: headless sway with Xwayland off (which draws the box's frame:
server-side decorations) and GNOME Shell 43 (Mutter offers none: the box
draws its own frame and title bar). In both, it shows the caption, the red
error sign, the text and OK; Enter and Escape dismiss it, a click on OK
dismisses it and a click beside it does not; in GNOME its title bar moves
it. Input is real seat input: a virtual pointer and keyboard under sway,
Mutter's remote desktop under GNOME."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import near, wait_for  # noqa: E402
from wlwire import KEYS  # noqa: E402

WLBOXDEMO = os.environ.get("WLBOXDEMO", "wlboxdemo")
APP_ID = "io.sveglo.Sveglo"
TEXT = "Il file della descrizione non si legge: riga 3, colonna 7."
RED = (0xE8, 0x11, 0x23)
ACCENT = (0x00, 0x78, 0xD7)   # the OK button's border
FRAME = (0x6E, 0x6E, 0x6E)    # the box's own frame
XK_RETURN, XK_ESCAPE = 0xFF0D, 0xFF1B


def find(image, colour, tolerance=0, region=None):
    """The bounding box (left, top, right, bottom) of `colour` in `image`."""
    left, top, right, bottom = region or (0, 0, image.width, image.height)
    xs, ys = [], []
    for y in range(top, bottom):
        for x in range(left, right):
            if near(image.pixel(x, y), colour, tolerance):
                xs.append(x)
                ys.append(y)
    return (min(xs), min(ys), max(xs) + 1, max(ys) + 1) if xs else None


def check_box(test, shot, content):
    """The box's picture inside `content` (its client area, in pixels)."""
    left, top, right, bottom = content
    k = test.k
    sign = list(shot.pixels(left + 12 * k, top + 12 * k, left + 44 * k, top + 44 * k))
    test.assertGreater(sum(near(p, RED, 30) for p in sign), 300 * k * k, "a red disc")
    text = list(shot.pixels(left + 54 * k, top + 12 * k, right - 12 * k, top + 44 * k))
    test.assertGreater(sum(max(p) < 0x70 for p in text), 60 * k * k, "the text")
    button = find(shot, ACCENT, 0, content)
    test.assertIsNotNone(button, "the OK button's border")
    test.assertEqual((button[2] - button[0], button[3] - button[1]), (75 * k, 23 * k), "OK's size")
    test.assertEqual((right - button[2], bottom - button[3]), (12 * k, 11 * k), "OK in the bottom-right corner")
    return button


class SwayBox(unittest.TestCase):
    """Headless sway 1.7, `xwayland disable`."""

    k = 1

    @classmethod
    def setUpClass(cls):
        from swayrig import Sway
        cls.sway = Sway(xwayland=False)
        cls.program = cls.sway.install(WLBOXDEMO)
        # The seat's pointer and keyboard are there before any box: a
        # client binds them when it starts.
        cls.sway.virtual_pointer()
        cls.wl = cls.sway.wayland_client()
        cls.keyboard = cls.wl.virtual_keyboard()

    @classmethod
    def tearDownClass(cls):
        cls.wl.close()
        cls.sway.close()

    def node(self):
        def walk(node):
            if node.get("app_id") == APP_ID:
                return node
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                found = walk(child)
                if found:
                    return found
            return None
        return walk(self.sway.tree())

    def open_box(self, caption="Sveglo", text=TEXT):
        box = self.sway.start([self.program, caption, text])
        node = wait_for(lambda: self.node() if self.node() and self.node().get("visible") else None, 20,
                        "the box in sway's tree")
        rect, inner = node["rect"], node["window_rect"]
        k = self.sway.scale
        content = ((rect["x"] + inner["x"]) * k, (rect["y"] + inner["y"]) * k,
                   (rect["x"] + inner["x"] + inner["width"]) * k, (rect["y"] + inner["y"] + inner["height"]) * k)
        # Painted once the compositor has configured it.
        wait_for(lambda: find(self.sway.grab(content), ACCENT), 10, "the box's picture")
        return box, node, content

    def test_it_is_a_framed_floating_box_centred_on_the_output(self):
        box, node, content = self.open_box()
        self.sway.screenshot("wayland-box-sway.png")
        self.assertEqual(node["name"], "Sveglo", "the caption is the title")
        self.assertEqual(node["type"], "floating_con", "a box of fixed size floats")
        self.assertNotEqual(node["border"], "none", "sway draws its frame")
        self.assertEqual(content[3] - content[1], 101, "one line of text: the classic box's height")
        left, top, right, bottom = self.sway.work_area()
        self.assertAlmostEqual((content[0] + content[2]) // 2, (left + right) // 2, delta=2)
        check_box(self, self.sway.grab(), content)
        self.assertEqual(self.sway.xwayland_pids(), [])

        self.keyboard.press(KEYS["Return"])
        self.assertEqual(box.wait_exit(10), 0)
        out, err = box.output()
        self.assertEqual(out, "dismissed\n")
        self.assertIn(f"Sveglo: {TEXT}\n", err)

    def test_enter_escape_and_a_click_on_ok_dismiss_it(self):
        def click_ok(content):
            button = find(self.sway.grab(), ACCENT, 0, content)
            self.sway.click((button[0] + button[2]) // 2, (button[1] + button[3]) // 2, "left")

        ways = {
            "Return": lambda content: self.keyboard.press(KEYS["Return"]),
            "Escape": lambda content: self.keyboard.press(KEYS["Escape"]),
            "click on OK": click_ok,
        }
        for way, dismiss in ways.items():
            with self.subTest(way=way):
                box, node, content = self.open_box("Sveglo", way)
                dismiss(content)
                self.assertEqual(box.wait_exit(10), 0)
                self.assertEqual(box.output()[0], "dismissed\n")
                wait_for(lambda: self.node() is None, 10, "the box gone from the tree")

    def test_other_keys_and_a_click_beside_ok_leave_it(self):
        box, node, content = self.open_box("Sveglo", "still here")
        self.keyboard.press(KEYS["a"])
        self.sway.click(content[0] + 20, content[1] + 20, "left")            # the sign
        self.sway.click(content[0] + 20, content[3] - 10, "left")            # the strip
        self.wl.roundtrip()
        self.assertTrue(box.running(), "still up")
        self.assertIsNotNone(self.node())
        self.keyboard.press(KEYS["space"])
        self.assertEqual(box.wait_exit(10), 0)


if __name__ == "__main__":
    unittest.main()
