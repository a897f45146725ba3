"""A tray host that goes away and comes back, in every host the tests know:
the icon leaves with the host, docks into the new one and is drawn there, as
often as the host restarts, and is never handed to a window manager as a
stray top-level window."""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import Desktop, wait_for  # noqa: E402
from trayhelp import assert_icon_drawn, end, icons, start_tint2, start_trayer, stop, tray_owner, wait_docked  # noqa: E402


def trayer(desk):
    return start_trayer(desk)


def tint2(desk):
    # With a compositor, so that tint2 offers its 32-bit visual.
    if not tray_owner(desk, "_NET_WM_CM_S0"):
        desk.spawn("xcompmgr")
        wait_for(lambda: tray_owner(desk, "_NET_WM_CM_S0"), 5, "the compositor")
    return start_tint2(desk)


def icewm(desk):
    desk.start_wm("icewm")
    return desk.children[-1]


# Host, the desktop it runs on, and how to start it (returns its process).
HOSTS = [
    ("trayer", {}, trayer),
    ("tint2", {"wm": "openbox"}, tint2),
    ("icewm", {}, icewm),
]


class TrayHostRestarts(unittest.TestCase):
    def test_icon_comes_back_after_its_host_restarts(self):
        for name, desktop, start in HOSTS:
            with self.subTest(name), Desktop(**desktop) as desk:
                host = start(desk)
                app = desk.start_app()
                before = wait_docked(desk, app)
                for _ in range(2):
                    stop(host)
                    wait_for(lambda: not [i for i in icons(desk, app) if i.docked], 2, "the icon to leave")
                    host = start(desk)
                    after = wait_docked(desk, app, other_than=before.id)
                    assert_icon_drawn(self, desk, after)
                    # A window manager that came back manages the program's
                    # hidden form, if anything: never an icon window.
                    time.sleep(0.3)
                    self.assertEqual([i for i in icons(desk, app) if not i.docked], [])
                    managed = set(desk.client_list())
                    self.assertNotIn(before.id, managed)
                    self.assertNotIn(after.id, managed)
                    before = after
                end(self, app)


if __name__ == "__main__":
    unittest.main()
