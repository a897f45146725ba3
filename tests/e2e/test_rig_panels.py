"""Self-checks of the panel rig, with no part of the program: in
xfce4-panel and in lxqt-panel a tiny StatusNotifierItem (fakesni.py)
registers with the panel's own watcher, its pixels show in the panel, a
right-click on it makes the panel read its menu, and
after the panel is killed and started again it registers and shows again;
closing the desktop leaves no process behind."""

import os
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dbushelp as dh  # noqa: E402
from harness import wait_for  # noqa: E402
from panelrig import PanelDesktop  # noqa: E402
from rigbase import session_processes  # noqa: E402

FAKE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fakesni.py")
COLOUR = (0x10, 0xC0, 0x9F)


class PanelsHostAnItem(unittest.TestCase):
    def check(self, kind):
        desk = PanelDesktop(kind)
        try:
            out_path = os.path.join(desk.home, "fake.out")
            with open(out_path, "w") as out:
                item = subprocess.Popen(["/usr/bin/python3", FAKE, "--colour", "%02X%02X%02X" % COLOUR],
                                        env=desk.env(), stdout=out, stderr=subprocess.STDOUT)
            desk.children.append(item)

            def output():
                with open(out_path) as f:
                    return f.read()
            bus = desk.bus()
            entry = dh.wait_item(bus, timeout=10)
            self.assertEqual(dh.split_item(entry)[0], f"org.kde.StatusNotifierItem-{item.pid}-1")
            left, top, width, height, _ = desk.wait_icon(COLOUR, tolerance=4, min_count=100)
            self.assertTrue(12 <= width <= 48 and 12 <= height <= 48, (width, height))
            desk.screenshot(f"rig-{kind}-item.png")

            # A right-click makes the panel read the item's menu to show it.
            desk.run("xdotool", "mousemove", str(left + width // 2), str(top + height // 2), "click", "3")
            wait_for(lambda: "GetLayout 0" in output(), 10, "the panel to read the menu")
            desk.run("xdotool", "key", "Escape")

            desk.kill_panel(signal.SIGKILL)
            self.assertEqual(dh.registered_items(bus), [])
            desk.wait_no_icon(COLOUR, tolerance=4, min_count=100)
            desk.start_panel()
            self.assertEqual(dh.wait_item(bus, timeout=10), entry)
            desk.wait_icon(COLOUR, tolerance=4, min_count=100)
            self.assertIsNone(item.poll())
        finally:
            token = desk.token
            desk.close()
        self.assertEqual(session_processes(token), [])

    def test_xfce4_panel(self):
        self.check("xfce")

    def test_lxqt_panel(self):
        self.check("lxqt")


if __name__ == "__main__":
    unittest.main()
