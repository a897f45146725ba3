"""Self-checks of the weston rig, with no part of the program: a compositor
with Xwayland and without zwlr_virtual_pointer_manager_v1, and stand-in
session services on its private bus that answer, refuse or stay silent, and
a bus that activates only what the test provides."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dbushelp as dh  # noqa: E402
from rigbase import session_processes  # noqa: E402
from westonrig import Weston  # noqa: E402
from wlwire import WaylandClient  # noqa: E402

SCREENSAVER = ("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver")


class WestonWithStandIns(unittest.TestCase):
    def test_no_virtual_pointer_an_x_server_and_stand_ins(self):
        with Weston() as weston:
            with WaylandClient(weston.runtime_dir, weston.wayland_display) as wl:
                self.assertTrue(wl.has("wl_compositor"))
                self.assertFalse(wl.has("zwlr_virtual_pointer_manager_v1"))
            self.assertRegex(weston.display, r"^:\d+$")
            self.assertIn("window id", weston.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], check=True).stdout)

            mock = weston.start_mock(*SCREENSAVER)
            mock.add_method("Inhibit", "ss", "u", "ret = 7")
            mock.add_method("UnInhibit", "u", "",
                            "raise dbus.exceptions.DBusException('refused', name='org.example.Refused')")
            mock.add_method("GetActive", "", "b", "time.sleep(30); ret = False")
            bus = weston.bus()
            self.assertEqual(dh.raw_call(bus, SCREENSAVER[0], SCREENSAVER[1], SCREENSAVER[2], "Inhibit", "ss",
                                         ("Sveglo", "resta sveglio")), ("ok", 7))
            self.assertEqual(mock.wait_call("Inhibit")[1], ["Sveglo", "resta sveglio"])
            self.assertEqual(dh.raw_call(bus, *SCREENSAVER, "UnInhibit", "u", (7,))[:2], ("error", "org.example.Refused"))
            self.assertEqual(dh.raw_call(bus, *SCREENSAVER, "GetActive", "", (), timeout=0.5)[:2],
                             ("error", "org.freedesktop.DBus.Error.NoReply"))
            # Only what the test provides is activatable on the bus.
            names = bus.call_blocking("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                      "ListActivatableNames", "", ())
            self.assertNotIn("org.xfce.Xfconf", names)
            weston.add_service("org.example.Activated", ["/usr/bin/python3", "-m", "dbusmock", "org.example.Activated",
                                                         "/", "org.example.Activated"])
            reply = dh.raw_call(bus, "org.example.Activated", "/", "org.freedesktop.DBus.Introspectable",
                                "Introspect", "", (), timeout=20)
            self.assertEqual(reply[0], "ok", reply)
            token = weston.token
        self.assertEqual(session_processes(token), [])


if __name__ == "__main__":
    unittest.main()
