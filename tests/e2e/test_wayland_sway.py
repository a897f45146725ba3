"""The program in a sway session with no X at all (`xwayland disable`),
swaybar hosting its item and a private session bus: everything it does
there is spoken without X.

  - its item registers with swaybar's watcher and its pixels show in the
    bar;
  - the splash goes (the clock runs as it does for a user);
  - the nudge, once a minute, moves the compositor's cursor one pixel
    right and straight back through the program's virtual pointer, as the
    rig's PointerWatcher (wev, a Wayland client) sees it;
  - "Esci" from the item's menu (the menu's Event call, as a host sends
    it) ends the program with 0 and takes the item away;
  - no Xwayland ran at any time and the program never connected to an X
    socket (the connectlog preload's record of its connect calls).
And the item's own popup menu, which swaybar 1.7 asks the program to open
(ContextMenu) rather than draw it: a right-click on the item in the bar
shows the greyed title and "Esci" at the point swaybar names; Escape and a
click elsewhere close it with the program running on; a click on "Esci"
ends the program with 0.
The minute's wait is the test's length: it runs early in the suite (COST),
beside the rest.
"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dbushelp as dh  # noqa: E402
from harness import SVEGLO, wait_for  # noqa: E402
from rigbase import ConnectLog, find_runs  # noqa: E402
from swayrig import Sway  # noqa: E402
from trayhelp import BODY, GREYED, HIGHLIGHT, TEXT, menu_frame, pixels_of  # noqa: E402

WIDTH, HEIGHT = 640, 480
START = (300, 200)
BACKGROUND = (0xF0, 0xF0, 0xF0)   # the splash's


class SwayWithoutX(unittest.TestCase):
    def test_item_nudge_and_esci_with_no_x(self):
        with Sway(bar=True, xwayland=False, width=WIDTH, height=HEIGHT) as sway:
            self.assertEqual(sway.display, "")
            bus = sway.bus()
            log = ConnectLog(sway)
            app = sway.start([sway.install(SVEGLO)], env=log.env())
            pid = app.pid

            # The item, in swaybar.
            service = f"org.kde.StatusNotifierItem-{pid}-1"
            entry = dh.wait_item(bus, lambda e: dh.is_item_of(bus, e, service), timeout=30)
            sway.wait_icon(BODY, min_count=20, timeout=20)

            # The splash goes before the watcher covers the output.
            wait_for(lambda: find_runs(sway.grab(), BACKGROUND) is None, 20, "the splash to go")
            watcher = sway.pointer_watcher()
            sway.cursor_set(*START)
            watcher.wait_position(lambda p: p == START, 10, f"the cursor at {START}")
            seen = len(watcher.positions())

            # The nudge: one step right and one back, and nothing else.
            # The first comes a minute after the start; should the rig have
            # been slower than that, the second.
            wait_for(lambda: len(watcher.positions()) >= seen + 2, 140, "the nudge's two motions", step=0.2)
            self.assertEqual(watcher.positions()[seen:seen + 2], [(START[0] + 1, START[1]), START])
            self.assertTrue(app.running(), app.stderr())
            watcher.stop()

            # "Esci" from the item's menu.
            _, root = dh.get_layout(bus, service, "/MenuBar")
            dh.menu_event(bus, service, "/MenuBar", root.find("_Esci").id)
            self.assertEqual(app.wait_exit(10), 0)
            wait_for(lambda: entry not in dh.registered_items(bus), 10, "the watcher to drop the item")
            sway.wait_no_icon(BODY, min_count=20, timeout=10)

            self.assertEqual(sway.xwayland_pids(), [])
            self.assertNotIn("Xwayland", sway.process_names())
            self.assertEqual(log.x_connects(), [], "no connection to an X server")
            self.assertIn(os.path.join(sway.runtime_dir, sway.wayland_display), log.connects())
            self.assertNotIn("nothing keeps", app.stderr())


KEY_DOWN = 108


class SwaybarWithoutX(unittest.TestCase):
    def menu_at(self, sway, point):
        """The menu's frame (left, top, right, bottom) in a screenshot
        around the point swaybar gave, or None."""
        x, y = point
        region = (max(0, x - 220), max(0, y - 120), min(sway.width, x + 220), min(sway.height, y + 120))
        image = sway.grab()
        frame = menu_frame(image, region)
        return (frame, image) if frame else None

    def test_right_click_opens_the_menu_escape_and_a_click_elsewhere_close_it_esci_ends(self):
        from wlwire import KEYS
        with Sway(bar=True, xwayland=False) as sway:
            self.assertEqual(sway.display, "")
            # The seat's pointer and keyboard are there before the program:
            # it binds them when it starts.
            sway.virtual_pointer()
            bus = sway.bus()
            with sway.wayland_client() as wl, dh.NameWatch(sway.bus_address, calls=[dh.ITEM_IFACE]) as names:
                keyboard = wl.virtual_keyboard()
                app = sway.start([sway.install(SVEGLO)])
                service = f"org.kde.StatusNotifierItem-{app.pid}-1"
                dh.wait_item(bus, lambda e: dh.is_item_of(bus, e, service), timeout=20)
                left, top, width, height, _ = sway.wait_icon(BODY, min_count=20, timeout=20)
                centre = (left + width // 2, top + height // 2)
                bar = sway.watcher_owner()
                ours = (service, dh.name_owner(bus, service))

                def context_menus():
                    return [c for c in names.calls("ContextMenu") if c.sender == bar and c.destination in ours]

                def shown():
                    return self.menu_at(sway, centre)

                def closed():
                    return self.menu_at(sway, centre) is None

                for way in ["Escape", "a click elsewhere", "Esci"]:
                    with self.subTest(way):
                        before = len(context_menus())
                        (frame, image) = sway.click_until(*centre, shown, "the program's popup menu")
                        calls = context_menus()
                        self.assertEqual(len(calls), before + 1)
                        at = tuple(calls[-1].args)
                        # Opened at swaybar's point, as on X11: right and
                        # down from it, leftward or upward where it would
                        # leave the output (the item is in its bottom-right
                        # corner).
                        mleft, mtop, mright, mbottom = frame
                        self.assertEqual(mbottom - mtop, 2 * (1 + 3) + 2 * 22)
                        w, h = mright - mleft, mbottom - mtop
                        placed = tuple(max(0, min(v if v + e <= size else v - e, size - e))
                                       for v, e, size in [(at[0], w, sway.width), (at[1], h, sway.height)])
                        self.assertEqual((mleft, mtop), placed, (frame, at))
                        title = (mleft + 28, mtop + 4, mright - 4, mtop + 26)
                        esci = (mleft + 28, mtop + 26, mright - 4, mtop + 48)
                        self.assertGreater(pixels_of(image, GREYED, title), 20, "the greyed title")
                        self.assertEqual(pixels_of(image, TEXT, title), 0)
                        self.assertGreater(pixels_of(image, TEXT, esci), 20, "Esci in black")
                        if way == "Escape":
                            sway.screenshot("sni-sway-nox-menu.png")
                            # The keyboard is the menu's: Down skips the
                            # greyed title and lights "Esci".
                            keyboard.press(KEY_DOWN)
                            wait_for(lambda: pixels_of(sway.grab(), HIGHLIGHT, esci) > 100, 10, "Down to light Esci")
                            keyboard.press(KEYS["Escape"])
                        elif way == "a click elsewhere":
                            sway.click(sway.width // 2, sway.height // 3, "left")
                        else:
                            sway.click((mleft + mright) // 2, (esci[1] + esci[3]) // 2, "left")
                            self.assertEqual(app.wait_exit(10), 0)
                            names.wait(service, appeared=False)
                            break
                        wait_for(closed, 10, f"{way} to close the menu")
                        self.assertTrue(app.running())
                        self.assertEqual(dh.name_owner(bus, service), ours[1])


if __name__ == "__main__":
    unittest.main(verbosity=2)
