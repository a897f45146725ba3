"""The error box as a native Wayland window, under real compositors with no
X server: headless sway with Xwayland off (which draws the box's frame:
server-side decorations) and GNOME Shell 43 (Mutter offers none: the box
draws its own frame and title bar). The program itself shows its fatal
report there before any other window (sveglo_broken: its description does
not load); wlboxdemo shows the box alone for the rest. In both, it shows
the caption, the red error sign, the text and OK; Enter and Escape dismiss
it, a click on OK dismisses it and a click beside it does not; in GNOME its
title bar moves it. Input is real seat input: a virtual pointer and
keyboard under sway, Mutter's remote desktop under GNOME. A stand-in
compositor stages the faults a real one does not."""

import json
import os
import signal
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import near, wait_for  # noqa: E402
from wlwire import KEYS  # noqa: E402

WLBOXDEMO = os.environ.get("WLBOXDEMO", "wlboxdemo")
# The program itself, with a description it cannot load: its fatal report
# comes before any other window.
SVEGLO_BROKEN = os.environ.get("SVEGLO_BROKEN", "sveglo_broken")
FATAL = "Exception EReadError in module sveglo_broken."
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


def sway_box(test, sway, program, caption="Sveglo", text=TEXT, argv=None):
    """The box started in `sway`: (its process, its node in sway's tree,
    its client area in the output's pixels), once it is painted."""
    def node():
        def walk(n):
            if n.get("app_id") == APP_ID:
                return n
            for child in n.get("nodes", []) + n.get("floating_nodes", []):
                found = walk(child)
                if found:
                    return found
            return None
        return walk(sway.tree())

    box = sway.start(argv or [program, caption, text])
    k = sway.scale

    def placed():
        # The node's place and the picture agree: OK stands in the
        # bottom-right corner of the client area sway reports (a floating
        # window may be moved once after it is mapped).
        n = node()
        if not n or not n.get("visible"):
            return None
        rect, inner = n["rect"], n["window_rect"]
        area = ((rect["x"] + inner["x"]) * k, (rect["y"] + inner["y"]) * k,
                (rect["x"] + inner["x"] + inner["width"]) * k, (rect["y"] + inner["y"] + inner["height"]) * k)
        button = find(sway.grab(area), ACCENT)
        corner = (area[2] - area[0] - 12 * k, area[3] - area[1] - 11 * k)
        return (n, area) if button and button[2:] == corner else None
    found, content = wait_for(placed, 20, "the box painted where sway's tree puts it", step=0.1)
    return box, found, content, node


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

    def open_box(self, caption="Sveglo", text=TEXT):
        box, node, content, self.node = sway_box(self, self.sway, self.program, caption, text)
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

    def test_the_programs_fatal_report_before_any_window(self):
        program = self.sway.install(SVEGLO_BROKEN)
        box, node, content, self.node = sway_box(self, self.sway, None, argv=[program])
        self.sway.screenshot("wayland-fatal-sway.png")
        self.assertEqual(node["name"], "Application Error")
        self.assertEqual(content[3] - content[1], 24 + 32 + 45, "two lines of text, beside the sign")
        check_box(self, self.sway.grab(), content)
        self.assertEqual(self.sway.xwayland_pids(), [])
        self.sway.click(content[2] - 12 - 37, content[3] - 11 - 11, "left")
        self.assertEqual(box.wait_exit(10), 1, "the program could not start")
        self.assertIn(FATAL, box.stderr())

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


class SwayBoxAtScale2(unittest.TestCase):
    """An output of scale 2: the box is laid out at 192 dpi, crisp."""

    k = 2

    def test_every_length_doubles(self):
        from swayrig import Sway
        with Sway(xwayland=False, scale=2) as sway:
            box, node, content, _ = sway_box(self, sway, sway.install(WLBOXDEMO))
            sway.screenshot("wayland-box-sway-scale2.png")
            self.assertEqual(content[3] - content[1], 202)
            check_box(self, sway.grab(), content)
            box.stop()


class GnomeBox(unittest.TestCase):
    """GNOME Shell 43 (Mutter): no server-side decorations, so the box
    draws its own frame and title bar."""

    k = 1

    @classmethod
    def setUpClass(cls):
        from gnomerig import Gnome
        cls.gnome = Gnome()
        cls.program = cls.gnome.install(WLBOXDEMO)
        # Mutter's remote-desktop devices appear at their first use; a
        # user's are there before any program starts.
        cls.gnome.move_to(cls.gnome.width - 1, cls.gnome.height - 1)
        cls.gnome.key(0xFFE1)   # Shift

    @classmethod
    def tearDownClass(cls):
        cls.gnome.close()

    def frame_of(self, shot, button):
        """The box's frame (left, top, right, bottom), outer edges, from
        its OK button."""
        right, bottom = button[2] + 12 + 1, button[3] + 11 + 1
        y = button[1]
        left = max(x for x in range(0, button[0]) if near(shot.pixel(x, y), FRAME, 0))
        x = button[0]
        top = max(t for t in range(0, button[1]) if near(shot.pixel(x, t), FRAME, 0))
        return left, top, right, bottom

    def open_box(self, text=TEXT):
        box = self.gnome.start([self.program, "Sveglo", text])
        button = wait_for(lambda: find(self.gnome.grab(), ACCENT), 20, "the box's OK button")
        shot = self.gnome.grab()
        return box, shot, button, self.frame_of(shot, button)

    def test_it_draws_its_own_frame_and_enter_dismisses_it(self):
        box, shot, button, frame = self.open_box()
        self.gnome.screenshot("wayland-box-gnome.png")
        left, top, right, bottom = frame
        for corner in [(left, top), (right - 1, top), (left, bottom - 1), (right - 1, bottom - 1)]:
            self.assertEqual(shot.pixel(*corner), FRAME, f"the frame at {corner}")
        title = (left + 1, top + 1, right - 1, top + 31)
        self.assertEqual(shot.pixel(left + 5, top + 5), (255, 255, 255), "a white title bar")
        caption = [p for p in shot.pixels(left + 1, top + 1, left + 60, top + 31) if max(p) < 0x70]
        self.assertGreater(len(caption), 30, "the caption in the title bar")
        close = [p for p in shot.pixels(right - 47, top + 1, right - 1, top + 31) if max(p) < 0x70]
        self.assertGreater(len(close), 10, "the close button's cross")
        self.assertEqual(bottom - top, 1 + 30 + 101 + 1, "the title bar above the classic box")
        check_box(self, shot, (left + 1, top + 31, right - 1, bottom - 1))
        print(f"GNOME placed the box at {frame[:2]}, {right - left}x{bottom - top}, on a {self.gnome.width}x"
              f"{self.gnome.height} output", file=sys.stderr)
        del title

        self.gnome.key(XK_RETURN)
        self.assertEqual(box.wait_exit(10), 0)
        self.assertEqual(box.output()[0], "dismissed\n")

    def test_the_programs_fatal_report_before_any_window(self):
        program = self.gnome.install(SVEGLO_BROKEN)
        # No X display named: the program's windows are native (with one,
        # it takes Xwayland, as on X11).
        box = self.gnome.start([program], env={"DISPLAY": ""})
        button = wait_for(lambda: find(self.gnome.grab(), ACCENT), 20, "the report's OK button")
        shot = self.gnome.grab()
        frame = self.frame_of(shot, button)
        self.gnome.screenshot("wayland-fatal-gnome.png")
        caption = [p for p in shot.pixels(frame[0] + 1, frame[1] + 1, frame[0] + 100, frame[1] + 31) if max(p) < 0x70]
        self.assertGreater(len(caption), 60, "\"Application Error\" in the title bar")
        check_box(self, shot, (frame[0] + 1, frame[1] + 31, frame[2] - 1, frame[3] - 1))
        self.gnome.key(XK_RETURN)
        self.assertEqual(box.wait_exit(10), 1, "the program could not start")
        self.assertIn(FATAL, box.stderr())

    def test_ok_and_the_close_button_dismiss_it_and_a_click_beside_does_not(self):
        box, shot, button, frame = self.open_box("beside")
        self.gnome.click(frame[0] + 20, frame[1] + 50)          # the sign
        self.gnome.click(frame[0] + 20, frame[3] - 10)          # the strip
        self.assertTrue(box.running(), "still up")
        self.gnome.click((button[0] + button[2]) // 2, (button[1] + button[3]) // 2)
        self.assertEqual(box.wait_exit(10), 0)
        self.assertEqual(box.output()[0], "dismissed\n")

        box, shot, button, frame = self.open_box("close")
        self.gnome.click(frame[2] - 20, frame[1] + 15)
        self.assertEqual(box.wait_exit(10), 0)

        box, shot, button, frame = self.open_box("escape")
        self.gnome.key(XK_ESCAPE)
        self.assertEqual(box.wait_exit(10), 0)

    def test_its_title_bar_moves_it(self):
        box, shot, button, frame = self.open_box("drag")
        self.gnome.move_to(frame[0] + 60, frame[1] + 15)
        self.gnome.button(True)

        # The box asks Mutter to move it when it hears of the press: the
        # pointer moves on, a step at a time, until the box follows.
        def followed():
            self.gnome.move_by(10, 10)
            now = find(self.gnome.grab(), ACCENT)
            return now if now and now != button else None
        moved = wait_for(followed, 10, "the box following the pointer", step=0.2)
        self.gnome.move_by(100, 50)
        self.gnome.button(False)
        last = wait_for(lambda: (lambda b: b if b and b[0] > moved[0] else None)(find(self.gnome.grab(), ACCENT)),
                        10, "the box moved along")
        self.assertEqual(last[2] - last[0], button[2] - button[0])
        self.assertGreater(last[1], button[1])
        self.gnome.key(XK_ESCAPE)
        self.assertEqual(box.wait_exit(10), 0)

# (row, stand-in options, the commit the box makes or None, staged signal,
# what its stderr then says)
HOSTILE = [
    ("a configure of a huge size", ["--configure", "huge"], {"width": 222, "height": 133}, signal.SIGTERM,
     "the compositor closed the connection"),
    ("a configure of 0x0", ["--configure", "zero"], {"width": 222, "height": 133}, signal.SIGUSR2,
     "the compositor closed the connection"),
    ("no configure at all", ["--configure", "never"], None, None,
     "did not configure the error box within 5 s; going on without it"),
    ("a refused buffer", ["--refuse-buffer"], None, None, "the compositor closed the connection"),
]


class HostileBox(unittest.TestCase):
    """A stand-in compositor (wlhostile.py, no decorations, a seat without
    devices) for what a real one does not do on request: the box keeps its
    own size whatever it is told, and a compositor that never configures
    it, refuses its buffer or goes away ends it with a line on stderr,
    never a crash or a hang."""

    def test_faults_end_the_box_cleanly(self):
        from rigbase import Session
        with Session() as session:
            script = session.install(os.path.join(os.path.dirname(os.path.abspath(__file__)), "wlhostile.py"))
            program = session.install(WLBOXDEMO)
            for n, (row, options, commit, staged, text) in enumerate(HOSTILE):
                with self.subTest(row):
                    socket = os.path.join(session.runtime_dir, f"wayland-{n}")
                    server = session.start(["/usr/bin/python3", script, socket, "--shell", "xdg"] + options,
                                           name="wlhostile")
                    server.wait_output('"ready"', stream="stdout")
                    box = session.start([program, "Sveglo", "hostile"], env={"WAYLAND_DISPLAY": f"wayland-{n}"})

                    def seen(kind):
                        return [e for e in (json.loads(line) for line in server.stdout().splitlines()
                                            if line.startswith("{")) if e["event"] == kind]
                    if commit is not None:
                        made = wait_for(lambda: seen("commit"), 10, "the box's commit")[0]
                        self.assertEqual({k: made[k] for k in commit}, commit, "the box's own size")
                        self.assertTrue(made["acked"])
                    if staged is not None:
                        server.signal(staged)
                    self.assertEqual(box.wait_exit(20), 1, "an orderly end, not a crash")
                    self.assertIn(text, box.stderr())
                    self.assertEqual(seen("violation"), [])
                    server.stop()


if __name__ == "__main__":
    unittest.main()
