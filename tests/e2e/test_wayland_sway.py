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
from trayhelp import BODY  # noqa: E402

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


if __name__ == "__main__":
    unittest.main(verbosity=2)
