"""The tray icon in a headless sway session (1.7, or 1.10 from Debian 13's
root file system: `test_sni_sway.py [RELEASE]`, bookworm by default; its
Xwayland started only on
an X client's demand), where swaybar is the only tray host and hosts
StatusNotifierItems only: the program registers its item
with swaybar's watcher, its pixels show in the bar, its menu lays out the
two entries, hostile calls change nothing (a ContextMenu far off the
screen opens the menu in its corner), a swaybar restart brings the icon
back, the left and middle buttons and a double click in the bar open
nothing (the item is not only a menu, so swaybar calls Activate and
SecondaryActivate), a right-click (swaybar calls ContextMenu, having no
menu of its own) opens the program's own popup menu, a Wayland surface of
its own, and a "clicked" event on "Esci" ends the program with 0 and takes
its name off the bus. The program never connects to the X socket."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dbushelp as dh  # noqa: E402
from harness import SVEGLO, wait_for  # noqa: E402
from rigbase import ConnectLog  # noqa: E402
from desktops import VERSIONS, start  # noqa: E402
from trayhelp import BODY, menu_frame  # noqa: E402
from wlwire import KEYS  # noqa: E402

RELEASE = "bookworm"


class SwaybarShowsTheItem(unittest.TestCase):
    def test_registers_shows_survives_and_ends_on_esci(self):
        with start("sway", RELEASE, bar=True, xwayland="lazy", width=640, height=480) as sway:
            print(f"sni sway: {VERSIONS['sway', RELEASE]}", file=sys.stderr)
            self.assertNotEqual(sway.display, "")
            # The seat's pointer and keyboard are there before the program:
            # it binds them when it starts.
            sway.virtual_pointer()
            bus = sway.bus()
            with sway.wayland_client() as wl, dh.NameWatch(sway.bus_address, calls=[dh.ITEM_IFACE]) as names:
                keyboard = wl.virtual_keyboard()
                log = ConnectLog(sway)
                app = sway.start([sway.install(SVEGLO)], env=log.env())
                service = f"org.kde.StatusNotifierItem-{app.pid}-1"
                entry = dh.wait_item(bus, lambda e: dh.is_item_of(bus, e, service), timeout=20)
                # Registered by its path: listed under its unique name.
                self.assertEqual(dh.split_item(entry), (dh.name_owner(bus, service), "/StatusNotifierItem"))

                props = dh.item_properties(bus, service)
                self.assertEqual((props["Category"], props["Status"], props["Id"], props["Title"]),
                                 ("ApplicationStatus", "Active", "sveglo", "sveglo"))
                self.assertEqual(props["ToolTip"][2], "sveglo")
                self.assertEqual((props["ItemIsMenu"], props["Menu"]), (False, "/MenuBar"))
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

                def menu_at(region=(0, 0, sway.width, sway.height)):
                    return menu_frame(sway.grab(), region)

                def menu_shown():
                    return menu_at() is not None

                # A host's position far off any screen opens the menu in the
                # screen's corner: the position is held to a screen's range
                # where it enters the program.
                self.assertEqual(dh.raw_call(bus, service, "/StatusNotifierItem", dh.ITEM_IFACE, "ContextMenu",
                                             "ii", (2**31 - 1, -2**31))[0], "ok")
                frame = wait_for(menu_at, 10, "the menu opened far away")
                self.assertEqual((frame[2], frame[1]), (sway.width, 0), frame)
                keyboard.press(KEYS["Escape"])
                wait_for(lambda: not menu_shown(), 10, "Escape to close the menu")
                self.assertTrue(app.running())

                # swaybar restarts with its watcher: the item registers again.
                sway.reload()
                self.assertEqual(dh.wait_item(bus, lambda e: dh.is_item_of(bus, e, service), timeout=20), entry)
                left, top, width, height, _ = sway.wait_icon(BODY, min_count=20, timeout=20)
                centre = (left + width // 2, top + height // 2)

                # The left button, the middle one and a double click open
                # nothing: swaybar calls Activate and SecondaryActivate.
                bar = sway.watcher_owner()

                ours = (service, dh.name_owner(bus, service))

                def from_bar(member):
                    return [c for c in names.calls(member) if c.sender == bar and c.destination in ours]
                sway.click_until(*centre, lambda: from_bar("Activate"), "swaybar's Activate", "left")
                sway.click(*centre, "middle")
                wait_for(lambda: from_bar("SecondaryActivate"), 5, "swaybar's SecondaryActivate")
                sway.click(*centre, "left")
                sway.click(*centre, "left")
                wait_for(lambda: len(from_bar("Activate")) >= 3, 5, "an Activate for each click of a double click")
                dh.item_property(bus, service, "Title")  # a round trip behind those calls
                self.assertEqual(from_bar("ContextMenu"), [])
                self.assertFalse(menu_shown())
                self.assertTrue(app.running())

                # The right button: swaybar calls ContextMenu, and the menu opens.
                sway.click_until(*centre, menu_shown, "the program's popup menu")
                self.assertEqual(len(from_bar("ContextMenu")), 1)
                sway.screenshot("sni-sway-menu.png")
                # More ContextMenu calls while it is open open no more menus:
                # none at their point, the one open stays.
                opened = menu_at()
                for _ in range(50):
                    self.assertEqual(dh.raw_call(bus, service, "/StatusNotifierItem", dh.ITEM_IFACE, "ContextMenu",
                                                 "ii", (10, 10))[0], "ok")
                dh.item_property(bus, service, "Title")  # a round trip behind those calls
                self.assertIsNone(menu_at((0, 0, sway.width // 2, sway.height // 2)))
                self.assertEqual(menu_at(), opened)

                # "Esci" chosen over the bus while that menu is open.
                dh.menu_event(bus, service, "/MenuBar", 2)
                self.assertEqual(app.wait_exit(10), 0)
                names.wait(service, appeared=False)
                self.assertIsNone(dh.name_owner(bus, service))
                wait_for(lambda: entry not in dh.registered_items(bus), 5, "the watcher to drop the item")
                sway.wait_no_icon(BODY, min_count=20, timeout=10)
                # It never knocked at the X socket, which is what starts a
                # lazy Xwayland.
                self.assertEqual(log.x_connects(), [], "no connection to an X server")


if __name__ == "__main__":
    if len(sys.argv) >= 2 and not sys.argv[1].startswith("-") and "." not in sys.argv[1]:
        RELEASE = sys.argv.pop(1)
    unittest.main(verbosity=2)
