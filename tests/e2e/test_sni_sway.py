"""The tray icon in a headless sway session, where swaybar is the only tray
host and hosts StatusNotifierItems only: the program registers its item
with swaybar's watcher, its pixels show in the bar, its menu lays out the
two entries, hostile calls change nothing, a swaybar restart brings the icon
back, a right-click in the bar (swaybar calls ContextMenu, having no menu
of its own) opens the program's own popup menu under Xwayland, and a
"clicked" event on "Esci" ends the program with 0 and takes its name off
the bus."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dbushelp as dh  # noqa: E402
from harness import SVEGLO, wait_for  # noqa: E402
from swayrig import Sway  # noqa: E402
from trayhelp import BODY  # noqa: E402


class SwaybarShowsTheItem(unittest.TestCase):
    def test_registers_shows_survives_and_ends_on_esci(self):
        with Sway(bar=True) as sway:
            bus = sway.bus()
            with dh.NameWatch(sway.bus_address) as names:
                app = sway.start([sway.install(SVEGLO)])
                service = f"org.kde.StatusNotifierItem-{app.pid}-1"
                entry = dh.wait_item(bus, lambda e: dh.split_item(e)[0] == service, timeout=20)
                self.assertEqual(dh.split_item(entry), (service, "/StatusNotifierItem"))

                props = dh.item_properties(bus, service)
                self.assertEqual((props["Category"], props["Status"], props["Id"], props["Title"]),
                                 ("ApplicationStatus", "Active", "sveglo", "sveglo"))
                self.assertEqual(props["ToolTip"][2], "sveglo")
                self.assertEqual((props["ItemIsMenu"], props["Menu"]), (True, "/MenuBar"))
                pixmaps = dh.icon_pixmaps(props)
                self.assertEqual([(w, h) for w, h, _ in pixmaps], [(16, 16), (22, 22), (24, 24), (32, 32), (48, 48)])
                image, alpha = dh.pixmap_rgba(*pixmaps[3])
                self.assertEqual((image.pixel(16, 16), alpha[16 * 32 + 16]), (BODY, 255), "the 32 px body")

                # swaybar draws it at the bottom.
                left, top, width, height, _ = sway.wait_icon(BODY, min_count=20, timeout=20)
                self.assertGreaterEqual(top, sway.height - 40)
                sway.screenshot("sni-sway.png")

                revision, root = dh.get_layout(bus, service, "/MenuBar")
                self.assertEqual(root.id, 0)
                self.assertEqual([(n.id, n.props.get("label"), n.props.get("enabled", True)) for n in root.children],
                                 [(1, "_Sveglo v1", False), (2, "_Esci", True)])
                self.assertEqual(dh.menu_property(bus, service, "/MenuBar", "Version"), 3)
                self.assertEqual(dh.menu_property(bus, service, "/MenuBar", "Status"), "normal")

                # Hostile calls get an error or are ignored; a click on the
                # title does nothing.
                for label, method, signature, args in dh.HOSTILE_MENU_CALLS:
                    with self.subTest(label):
                        dh.raw_call(bus, service, "/MenuBar", dh.MENU_IFACE, method, signature, args)
                for label, method, signature, args in dh.HOSTILE_ITEM_CALLS:
                    if method == "ContextMenu":
                        continue  # opens the menu: a call, not an attack
                    with self.subTest(label):
                        dh.raw_call(bus, service, "/StatusNotifierItem", dh.ITEM_IFACE, method, signature, args)
                dh.menu_event(bus, service, "/MenuBar", 1)
                self.assertTrue(app.running())
                self.assertEqual(dh.get_layout(bus, service, "/MenuBar")[0], revision)
                self.assertEqual(dh.name_owner(bus, service), names.wait(service, appeared=True)[2])
                self.assertEqual(dh.raw_call(bus, service, "/MenuBar", dh.MENU_IFACE, "Event", "isvu",
                                             (99, "clicked", dh.int_variant(0), 0))[0], "error")

                # swaybar restarts with its watcher: the item registers again.
                sway.reload()
                self.assertEqual(dh.wait_item(bus, lambda e: dh.split_item(e)[0] == service, timeout=20), entry)
                left, top, width, height, _ = sway.wait_icon(BODY, min_count=20, timeout=20)

                def menu_shown():
                    info = sway.run(["xwininfo", "-name", "Menu"], env={"DISPLAY": sway.display})
                    return "IsViewable" in info.stdout
                sway.click_until(left + width // 2, top + height // 2, menu_shown, "the program's popup menu")
                sway.screenshot("sni-sway-menu.png")
                # More ContextMenu calls while it is open open no more menus.
                for _ in range(50):
                    self.assertEqual(dh.raw_call(bus, service, "/StatusNotifierItem", dh.ITEM_IFACE, "ContextMenu",
                                                 "ii", (10, 10))[0], "ok")
                tree = sway.run(["xwininfo", "-root", "-children"], env={"DISPLAY": sway.display}).stdout
                self.assertEqual(tree.count('"Menu"'), 1, tree)

                # "Esci" chosen over the bus while that menu is open.
                dh.menu_event(bus, service, "/MenuBar", 2)
                self.assertEqual(app.wait_exit(10), 0)
                names.wait(service, appeared=False)
                self.assertIsNone(dh.name_owner(bus, service))
                wait_for(lambda: entry not in dh.registered_items(bus), 5, "the watcher to drop the item")
                sway.wait_no_icon(BODY, min_count=20, timeout=10)


if __name__ == "__main__":
    unittest.main()
