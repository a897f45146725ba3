"""The tray icon in tint2 under openbox with a compositor: the host offers a
32-bit visual, and the icon's transparency shows the panel through it."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import Desktop, wait_for  # noqa: E402
from trayhelp import (assert_background_shows, assert_icon_drawn, assert_menu_drawn, click,  # noqa: E402
                      icons, open_menu, start_tint2, tray_owner, wait_docked)


class TrayInTint2(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desk = Desktop(wm="openbox")
        cls.desk.spawn("xcompmgr")
        wait_for(lambda: tray_owner(cls.desk, "_NET_WM_CM_S0"), 5, "the compositor")
        cls.tint2 = start_tint2(cls.desk)
        wait_for(lambda: "# 0x" in cls.desk.window_property(tray_owner(cls.desk), "_NET_SYSTEM_TRAY_VISUAL"), 5,
                 "tint2 to offer its visual")

    @classmethod
    def tearDownClass(cls):
        cls.desk.close()

    def test_icon_uses_the_hosts_visual_and_shows_the_panel_through_it(self):
        app = self.desk.start_app()
        icon = wait_docked(self.desk, app)
        self.assertEqual((icon.width, icon.height), (22, 22))
        self.assertIn("Depth: 32", self.desk.run("xwininfo", "-id", hex(icon.id)))
        assert_icon_drawn(self, self.desk, icon)
        assert_background_shows(self, self.desk, icon, (icon.x - 1, icon.y + icon.height // 2))
        self.desk.screenshot("tray-tint2-icon.png")

        menu = open_menu(self.desk, icon)
        assert_menu_drawn(self, self.desk, menu)
        # The panel is at the bottom: the menu opens upwards, on the screen.
        self.assertLessEqual(menu.y + menu.height, icon.centre()[1])
        self.assertLessEqual(menu.x + menu.width, self.desk.width)
        # Either button chooses: the right one on Esci.
        click(self.desk, menu.x + 40, menu.y + 1 + 3 + 22 + 11, 3)
        self.assertEqual(app.wait_exit(), 0)
        self.assertEqual(icons(self.desk), [])


if __name__ == "__main__":
    unittest.main()
