"""Self-checks of the headless sway rig, with no part of the program: a tiny
StatusNotifierItem (fakesni.py) registers with swaybar's watcher, shows in a
grim screenshot, takes clicks through swaybar, answers its menu, survives hostile calls and comes back
after swaybar restarts; a screen copy (wlwire) sees what grim sees; swayidle fires without input, and a compositor-side
cursor move both wakes it and restarts its timer; a virtual pointer moves
the cursor that wev reports; and a closed session leaves nothing behind."""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dbushelp as dh  # noqa: E402
from harness import wait_for  # noqa: E402
from rigbase import session_processes  # noqa: E402
from swayrig import Sway  # noqa: E402

FAKE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fakesni.py")
COLOUR = (0xE0, 0x10, 0x9F)


class SwaybarHostsAnItem(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sway = Sway(bar=True)

    @classmethod
    def tearDownClass(cls):
        cls.sway.close()

    def bar_icon(self):
        return self.sway.find_icon(COLOUR, 4, 100)

    def test_item_registers_shows_answers_and_leaves(self):
        sway, bus = self.sway, self.sway.bus()
        with dh.NameWatch(sway.bus_address) as names:
            item = sway.start(["/usr/bin/python3", sway.install(FAKE)])
            item.wait_output("registered", stream="stdout")
            entry = dh.wait_item(bus)
            service, path = dh.split_item(entry)
            self.assertEqual((service, path), (f"org.kde.StatusNotifierItem-{item.pid}-1", "/StatusNotifierItem"))

            props = dh.item_properties(bus, service, path)
            self.assertEqual(props["Id"], "rig-fake-item")
            self.assertEqual([(w, h) for w, h, _ in dh.icon_pixmaps(props)], [(16, 16), (22, 22), (32, 32), (48, 48)])
            image, alpha = dh.pixmap_rgba(*dh.icon_pixmaps(props)[0])
            self.assertEqual((image.pixel(3, 3), alpha[0]), (COLOUR, 255))

            # swaybar draws the item's pixmap in the bar.
            left, top, width, height, _ = wait_for(self.bar_icon, 10, "the item in swaybar")
            self.assertGreaterEqual(top, sway.height - 40)
            self.assertTrue(12 <= width <= 48 and 12 <= height <= 48, (width, height))
            sway.screenshot("rig-sway-item.png")

            # Clicks on the icon reach the item through swaybar; an item that
            # is only a menu gets ContextMenu for the left button too.
            centre = (left + width // 2, top + height // 2)
            sway.click_until(*centre, lambda: "ContextMenu" in item.stdout(), "ContextMenu", "right")
            calls = item.stdout().count("ContextMenu")
            sway.click(*centre, "left")
            wait_for(lambda: item.stdout().count("ContextMenu") > calls, 5, "a ContextMenu for the left button")
            self.assertNotIn("Activate", item.stdout())

            revision, root = dh.get_layout(bus, service, props["Menu"])
            self.assertEqual([(n.id, n.props.get("label"), n.props.get("enabled", True)) for n in root.children],
                             [(1, "Rig title", False), (2, "_Quit", True)])

            for label, method, signature, args in dh.HOSTILE_MENU_CALLS:
                with self.subTest(label):
                    dh.raw_call(bus, service, props["Menu"], dh.MENU_IFACE, method, signature, args)
            self.assertTrue(item.running())
            self.assertEqual(dh.get_layout(bus, service, props["Menu"])[0], revision)

            # swaybar restarts with `swaymsg reload`, and its watcher with it.
            sway.reload()
            wait_for(lambda: item.stdout().count("registered") >= 2, 10, "the item to register again")
            self.assertEqual(dh.wait_item(bus), entry)
            wait_for(self.bar_icon, 10, "the item in the new swaybar")

            dh.menu_event(bus, service, props["Menu"], 2)
            self.assertEqual(item.wait_exit(5), 0)
            came, went = names.wait(service, appeared=True), names.wait(service, appeared=False)
            self.assertLess(came[3], went[3])
            self.assertIsNone(dh.name_owner(bus, service))
            wait_for(lambda: entry not in dh.registered_items(bus), 5, "the watcher to drop the item")
            wait_for(lambda: self.bar_icon() is None, 10, "the icon to leave the bar")


    def test_a_screen_copy_sees_what_grim_sees(self):
        sway = self.sway
        region = (0, sway.height - 40, sway.width, sway.height)
        with sway.wayland_client() as wl:
            copier = wl.screen_copy()
            before = time.monotonic()
            image, presented = copier.capture(*region)
            copier.close()
        self.assertLessEqual(presented, time.monotonic())
        self.assertGreater(presented, before - 1, "the frame's time on the monotonic clock")
        self.assertEqual((image.width, image.height), (sway.width, 40))
        self.assertEqual(image.data, sway.grab(region).data)


class SwayIdleAndTheCursor(unittest.TestCase):
    def test_idle_fires_without_input_and_a_cursor_move_wakes_and_restarts_it(self):
        timeout_s = 2
        with Sway() as sway:
            idle = sway.swayidle(timeout_s)
            idle.wait_idle(timeout_s + 20)
            before = time.monotonic()
            sway.cursor_move(1, 0)
            idle.wait_resume(10)
            again = idle.wait_idle(timeout_s + 20)
            # A lower bound, sound on a loaded machine: the move restarted
            # the timer, so the next idle cannot come sooner.
            self.assertGreaterEqual(again - before, timeout_s)
            self.assertEqual([kind for kind, _ in idle.events()], ["idle", "resume", "idle"])

    def test_a_virtual_pointer_moves_the_cursor_wev_reports(self):
        with Sway() as sway:
            self.assertEqual(sway.pointer_devices(), [])
            watcher = sway.pointer_watcher()
            with sway.wayland_client() as wl:
                self.assertTrue(wl.has("zwlr_virtual_pointer_manager_v1"))
                pointer = wl.virtual_pointer()
                wait_for(lambda: sway.pointer_devices() == ["0:0:virtual_pointer"], 5, "the virtual pointer")
                sway.cursor_set(300, 200)
                watcher.wait_position(lambda p: p == (300, 200), 5, "the cursor at 300,200")
                seen = len(watcher.positions())
                pointer.motion(1, 0)
                pointer.motion(-1, 0)
                wl.roundtrip()
                wait_for(lambda: watcher.positions()[seen:] == [(301, 200), (300, 200)], 5,
                         "the nudge's two motions")


class Teardown(unittest.TestCase):
    def test_a_closed_session_leaves_no_process_and_no_folder(self):
        sway = Sway(bar=True)
        item = sway.start(["/usr/bin/python3", sway.install(FAKE)])
        item.wait_output("registered", stream="stdout")
        names = set(sway.process_names())
        self.assertTrue({"sway", "swaybar", "Xwayland", "dbus-daemon", "python3"} <= names, names)
        sway.close()
        self.assertEqual(session_processes(sway.token), [])
        self.assertFalse(os.path.exists(sway.dir))


if __name__ == "__main__":
    unittest.main()
