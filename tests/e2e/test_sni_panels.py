"""The tray icon on desktop panels that host StatusNotifierItems, each under
Xvfb with its own session bus: xfce4-panel (which hosts XEmbed icons too)
and lxqt-panel. The program registers its item, its pixels show in the
panel and only once (no XEmbed icon beside it), a panel restart brings it
back, a left click opens no menu (the panel calls Activate, which does
nothing), a right-click opens the panel's menu of the item, and "Esci"
chosen there by its key letter ends the program with 0 and takes the icon
away."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dbushelp as dh  # noqa: E402
import trayhelp  # noqa: E402
from harness import wait_for  # noqa: E402
from panelrig import PanelDesktop  # noqa: E402
from trayhelp import BODY, MENU_TYPE  # noqa: E402


class PanelsShowTheItem(unittest.TestCase):
    def check(self, kind):
        with PanelDesktop(kind) as desk, dh.NameWatch(desk.bus_address, calls=[dh.ITEM_IFACE]) as calls:
            bus = desk.bus()
            app = desk.start_app()
            service = f"org.kde.StatusNotifierItem-{app.pid}-1"
            entry = dh.wait_item(bus, lambda e: dh.is_item_of(bus, e, service), timeout=20)
            props = dh.item_properties(bus, service)
            self.assertEqual((props["Id"], props["Title"], props["Menu"]), ("sveglo", "sveglo", "/MenuBar"))
            left, top, width, height, _ = desk.wait_icon(BODY, min_count=20, timeout=20)
            self.assertTrue(12 <= width <= 48 and 12 <= height <= 48, (width, height))
            # One icon: the item, and no XEmbed window of ours beside it.
            self.assertEqual(trayhelp.icons(desk, app), [])
            desk.screenshot(f"sni-{kind}-icon.png")

            desk.restart_panel()
            self.assertEqual(dh.wait_item(bus, lambda e: dh.is_item_of(bus, e, service), timeout=20), entry)
            left, top, width, height, _ = desk.wait_icon(BODY, min_count=20, timeout=20)
            self.assertEqual(trayhelp.icons(desk, app), [])

            # A left click: the panel calls Activate, and no menu opens.
            centre = (left + width // 2, top + height // 2)
            ours = (service, dh.name_owner(bus, service))

            def to_item(member):
                return [c for c in calls.calls(member) if c.destination in ours]
            def where():
                left, top, width, height, _ = desk.wait_icon(BODY, min_count=20, timeout=20)
                return left + width // 2, top + height // 2
            trayhelp.click_until(desk, *centre, lambda: to_item("Activate"), "the panel's Activate", button=1,
                                 where=where)
            dh.item_property(bus, service, "Title")  # a round trip behind it
            self.assertEqual(trayhelp.popups(desk, MENU_TYPE), [])
            self.assertEqual(to_item("ContextMenu"), [])
            self.assertTrue(app.proc.poll() is None)

            # The panel draws the menu from the item's layout; the key letter
            # of "_Esci" chooses it.
            menu = trayhelp.click_until(desk, *centre, lambda: (trayhelp.popups(desk, MENU_TYPE) or [None])[0],
                                        "the panel's menu of the item", button=3)
            # Two rows of text, no more than a handful.
            self.assertTrue(30 <= menu.height <= 160, menu)
            desk.screenshot(f"sni-{kind}-menu.png")
            self.assertTrue(app.proc.poll() is None)
            desk.run("xdotool", "key", "e")
            self.assertEqual(app.wait_exit(10), 0)
            dh.wait_name(bus, service, present=False)
            wait_for(lambda: entry not in dh.registered_items(bus), 5, "the watcher to drop the item")
            desk.wait_no_icon(BODY, min_count=20, timeout=10)

    def test_xfce4_panel(self):
        self.check("xfce")

    def test_lxqt_panel(self):
        self.check("lxqt")


if __name__ == "__main__":
    unittest.main()
