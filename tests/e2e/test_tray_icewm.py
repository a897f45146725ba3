"""The tray icon in icewm, a window manager with its own tray: a tray that
starts after the program, and the tooltip. (Its restart is in
test_tray_restart.py, with the other hosts'.)"""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import Desktop  # noqa: E402
from trayhelp import (MENU_TYPE, TOOLTIP_TYPE, Copy, assert_background_shows, assert_icon_drawn,  # noqa: E402
                      assert_menu_drawn, click_until, icons, open_menu, popups, wait_docked, wait_no_popup,
                      wait_popup)


class TrayInIcewm(unittest.TestCase):
    def setUp(self):
        self.desk = Desktop()
        self.addCleanup(self.desk.close)

    def start_icewm(self):
        self.desk.start_wm("icewm")
        return self.desk.children[-1]

    def test_tray_that_starts_later_takes_the_icon_and_shows_its_tooltip(self):
        # The tooltip is the title, made from the file name: on Linux a
        # backslash is part of a file name, never a folder separator.
        app = Copy(self.desk, "TEAM\\NUDGE", hold_splash=True)
        app.wait_window()
        app.release_splash()
        time.sleep(0.3)
        self.assertEqual([i for i in icons(self.desk, app) if i.docked], [], "no tray yet")
        self.start_icewm()
        icon = wait_docked(self.desk, app)
        self.assertEqual((icon.width, icon.height), (24, 24))
        assert_icon_drawn(self, self.desk, icon)
        assert_background_shows(self, self.desk, icon, (icon.x - 1, icon.y + icon.height // 2))
        self.desk.screenshot("tray-icewm-icon.png")

        # The pointer rests on the icon: after a moment, the tooltip.
        x, y = icon.centre()
        self.desk.run("xdotool", "mousemove", str(x), str(y))
        tip = wait_popup(self.desk, TOOLTIP_TYPE)
        self.assertEqual(tip.name, "Team\\nudge")
        self.assertGreaterEqual(tip.x, 0)
        self.assertLessEqual(tip.x + tip.width, self.desk.width)
        self.assertLessEqual(tip.y + tip.height, icon.y, "above the icon at the bottom edge")
        self.desk.screenshot("tray-icewm-tooltip.png")
        # It goes when the pointer leaves, and when a button is pressed.
        self.desk.run("xdotool", "mousemove", "300", "300")
        wait_no_popup(self.desk, TOOLTIP_TYPE)
        self.desk.run("xdotool", "mousemove", str(x), str(y))
        wait_popup(self.desk, TOOLTIP_TYPE)

        menu = open_menu(self.desk, icon)
        self.assertEqual(popups(self.desk, TOOLTIP_TYPE), [])
        assert_menu_drawn(self, self.desk, menu)
        # Hovering Esci highlights it.
        click_x, click_y = menu.x + 40, menu.y + 1 + 3 + 22 + 11
        self.desk.run("xdotool", "mousemove", str(click_x), str(click_y))
        time.sleep(0.2)
        self.desk.screenshot("tray-icewm-menu.png")
        click_until(self.desk, click_x, click_y, lambda: app.proc.poll() is not None, "Esci to end the program")
        self.assertEqual(app.wait_exit(), 0)
        wait_no_popup(self.desk, MENU_TYPE)
        self.assertEqual(icons(self.desk), [])


if __name__ == "__main__":
    unittest.main()
