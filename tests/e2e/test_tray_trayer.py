"""The tray icon and its menu in trayer, a bare tray with no window manager:
docking, drawing, the menu and its keys and clicks, two copies at once, and
hosts and clients that misbehave. (Its restart is in test_tray_restart.py,
with the other hosts'.)"""

import os
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import Desktop, wait_for  # noqa: E402
from trayhelp import (MENU_TYPE, TOOLTIP_TYPE, TRAYPROBE, Copy, assert_icon_drawn, assert_menu_drawn,  # noqa: E402
                      click, end, icons, open_menu, popups, start_trayer, stop, wait_docked, wait_no_popup,
                      wait_popup)


class TrayInTrayer(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desk = Desktop()
        cls.trayer = start_trayer(cls.desk)

    @classmethod
    def tearDownClass(cls):
        cls.desk.close()

    def test_icon_docks_draws_and_leaves_with_esci_by_its_key(self):
        app = self.desk.start_app()
        icon = wait_docked(self.desk, app)
        # trayer sizes the icon from its hints: a square slot, not a pixel.
        self.assertEqual((icon.width, icon.height), (22, 22))
        assert_icon_drawn(self, self.desk, icon)
        self.desk.screenshot("tray-trayer-icon.png")

        menu = open_menu(self.desk, icon)
        # Opened at the pointer, turned up and left to stay on the screen.
        x, y = icon.centre()
        self.assertEqual((menu.x + menu.width, menu.y + menu.height), (x, y))
        assert_menu_drawn(self, self.desk, menu)
        self.desk.screenshot("tray-trayer-menu.png")

        self.desk.run("xdotool", "key", "e")
        self.assertEqual(app.wait_exit(), 0)
        self.assertEqual(icons(self.desk), [], "the icon left the tray")
        self.assertEqual(popups(self.desk, MENU_TYPE), [])

    def test_without_any_font_the_tooltip_and_menu_still_open(self):
        # Fontconfig with no font at all: the server's core font draws the
        # tooltip and the menu, and "Esci" is still within reach.
        config = os.path.join(self.desk.home, "no-fonts.conf")
        with open(config, "w") as f:
            f.write('<?xml version="1.0"?>\n<fontconfig></fontconfig>\n')
        app = self.desk.start_app(env={"FONTCONFIG_FILE": config})
        icon = wait_docked(self.desk, app)
        x, y = icon.centre()
        self.desk.run("xdotool", "mousemove", str(x), str(y))
        tip = wait_popup(self.desk, TOOLTIP_TYPE)
        self.assertEqual(tip.name, "sveglo")
        self.assertGreater(tip.width, 20)
        menu = open_menu(self.desk, icon)
        assert_menu_drawn(self, self.desk, menu)
        self.desk.run("xdotool", "key", "e")
        self.assertEqual(app.wait_exit(), 0)

    def test_only_a_right_button_release_opens_the_menu(self):
        app = self.desk.start_app()
        icon = wait_docked(self.desk, app)
        x, y = icon.centre()
        for button, repeat in [(1, 1), (2, 1), (1, 2)]:
            with self.subTest(button=button, repeat=repeat):
                click(self.desk, x, y, button, repeat)
                time.sleep(0.3)
                self.assertEqual(popups(self.desk, MENU_TYPE), [])
        end(self, app)

    def test_menu_closes_without_choosing(self):
        app = self.desk.start_app()
        icon = wait_docked(self.desk, app)
        ways = {
            "Escape": lambda menu: self.desk.run("xdotool", "key", "Escape"),
            "click elsewhere": lambda menu: click(self.desk, 100, 100),
            "right click elsewhere": lambda menu: click(self.desk, 100, 100, 3),
            # The title is disabled: neither its key nor a click chooses it.
            "click on the title": lambda menu: (click(self.desk, menu.x + 30, menu.y + 15),
                                                self.desk.run("xdotool", "key", "s", "Escape")),
        }
        for name, close in ways.items():
            with self.subTest(name):
                menu = open_menu(self.desk, icon)
                close(menu)
                wait_no_popup(self.desk, MENU_TYPE)
                self.assertIsNone(app.proc.poll(), "nothing was chosen")
        end(self, app)

    def test_session_end_closes_an_open_menu(self):
        app = self.desk.start_app()
        open_menu(self.desk, wait_docked(self.desk, app))
        app.signal(signal.SIGTERM)
        self.assertEqual(app.wait_exit(), 0)
        self.assertEqual(popups(self.desk, MENU_TYPE), [])
        self.assertEqual(icons(self.desk), [])

    def test_arrows_and_enter_choose_esci(self):
        app = self.desk.start_app()
        open_menu(self.desk, wait_docked(self.desk, app))
        # Down lands on Esci (the title is skipped), Up wraps back to it.
        self.desk.run("xdotool", "key", "Down", "Up", "Return")
        self.assertEqual(app.wait_exit(), 0)

    def test_two_copies_two_icons_and_esci_ends_only_its_own(self):
        first = self.desk.start_app()
        second = Copy(self.desk, "sveglo2")
        one = wait_docked(self.desk, first)
        two = wait_docked(self.desk, second)
        self.assertNotEqual((one.x, one.y), (two.x, two.y))

        menu = open_menu(self.desk, two)
        # Esci is the second row: frame, padding, the title's row, half a row.
        click(self.desk, menu.x + 40, menu.y + 1 + 3 + 22 + 11)
        self.assertEqual(second.wait_exit(), 0)
        wait_for(lambda: not icons(self.desk, second), 2, "the second icon to go")
        self.assertEqual(len(icons(self.desk, first)), 1)
        end(self, first)

    def test_menu_follows_the_systems_resolution(self):
        with Desktop(dpi=192) as desk:
            start_trayer(desk)
            app = desk.start_app()
            menu = open_menu(desk, wait_docked(desk, app))
            # Rows, frame and padding double; so does the form's font, once:
            # the widest caption at twice 11 px keeps the menu well under
            # what a font scaled twice would need.
            self.assertEqual(menu.height, 2 * (2 + 6) + 2 * 44)
            self.assertGreater(menu.width, 192)
            self.assertLess(menu.width, 260)
            assert_menu_drawn(self, desk, menu)
            desk.run("xdotool", "key", "e")
            self.assertEqual(app.wait_exit(), 0)

    def test_misbehaving_hosts_and_clients_change_nothing(self):
        # A host that takes the selection and dies the moment it is asked to
        # dock, then a flood of malformed and bogus messages; the real tray
        # takes the icon once it comes back.
        stop(self.trayer)
        vanishing = subprocess.Popen([TRAYPROBE, "vanishing-tray"], env=self.desk.env(),
                                     stdout=subprocess.PIPE, text=True)
        try:
            self.assertEqual(vanishing.stdout.readline().strip(), "ready")
            app = self.desk.start_app()
            self.assertEqual(vanishing.stdout.readline().strip(), "request")
            self.assertEqual(vanishing.wait(5), 0)
        finally:
            if vanishing.poll() is None:
                vanishing.kill()
            vanishing.wait()
            vanishing.stdout.close()
        self.desk.run(TRAYPROBE, "garbage")
        type(self).trayer = start_trayer(self.desk)
        icon = wait_docked(self.desk, app)
        self.desk.run(TRAYPROBE, "garbage")
        time.sleep(0.2)
        self.assertEqual([i.id for i in icons(self.desk, app)], [icon.id], "still docked, once")
        assert_icon_drawn(self, self.desk, icon)
        end(self, app)


if __name__ == "__main__":
    unittest.main()
