"""Keeping a Wayland session awake where the compositor offers no virtual
pointer (GNOME, KDE Plasma): the program holds an idle inhibition over the
session bus for its whole run, from the first of the desktop portal, GNOME's
session manager and org.freedesktop.ScreenSaver that accepts.

The compositor is weston (headless, with Xwayland), which offers no
zwlr_virtual_pointer_manager_v1; the services are stand-ins
(inhibit_standin.py) on the session's private bus, each told to accept,
refuse or not answer, and each printing every call it gets. The tests look
at the order of the attempts, the flags and texts sent, what a refusing or
silent service leads to, the release on every way out, and the one line
that says nothing works.
"""

import json
import os
import signal
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import dbushelp as dh  # noqa: E402
from harness import SVEGLO, X11PROBE, wait_for  # noqa: E402
from westonrig import Weston  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
STANDIN = os.path.join(HERE, "inhibit_standin.py")
FAKE_WATCHER = os.path.join(HERE, "fakewatcher.py")
APP_ID = "Sveglo"
REASON = "Tiene sveglia la sessione"
NOTHING = "nothing keeps this Wayland session awake"


def calls(standin):
    return [json.loads(line) for line in standin.stdout().splitlines() if line.startswith("{")]


def brief(standin):
    """(service, method) of every call so far."""
    return [(c["service"], c["method"]) for c in calls(standin)]


def wait_call(standin, service, method, timeout=15):
    return wait_for(lambda: next((c for c in calls(standin) if (c["service"], c["method"]) == (service, method)),
                                 None), timeout, f"{service} {method}")


class Inhibit(unittest.TestCase):
    """One weston serves the tests that leave it standing; each test has
    its own stand-ins and its own run of the program."""

    @classmethod
    def setUpClass(cls):
        cls.weston = Weston()

    @classmethod
    def tearDownClass(cls):
        cls.weston.close()

    def start(self, weston, watcher=False, **modes):
        """The stand-ins (service=mode), with `watcher` a stand-in
        StatusNotifierWatcher too (so that the tray icon is an item whose
        menu the test can use), then the program; all are ended when the
        test ends, and their names have left the bus."""
        if watcher:
            proc = weston.start(["/usr/bin/python3", weston.install(FAKE_WATCHER)], name="watcher")
            self.addCleanup(self.stop_standin, weston, proc, ("org.kde.StatusNotifierWatcher",))
            proc.wait_output("ready", stream="stdout")
            self.watcher = proc
        if modes:
            argv = ["/usr/bin/python3", weston.install(STANDIN)] + [f"--{k}={v}" for k, v in modes.items()]
            standin = weston.start(argv, name="standin")
            self.addCleanup(self.stop_standin, weston, standin)
            standin.wait_output("ready", stream="stdout")
        else:
            standin = None
        app = weston.start([weston.install(SVEGLO)])
        self.addCleanup(app.stop)
        return standin, app

    @staticmethod
    def stop_standin(weston, standin, names=("org.freedesktop.portal.Desktop", "org.gnome.SessionManager",
                                             "org.freedesktop.ScreenSaver")):
        standin.stop()
        if weston.closed:
            return
        bus = weston.bus()
        for name in names:
            wait_for(lambda: not bus.name_has_owner(name), 5, f"{name} to leave the bus")

    def choose_esci(self, weston, app):
        """"Esci" from the tray icon's menu, as the panel would send it."""
        service = f"org.kde.StatusNotifierItem-{app.pid}-1"
        self.watcher.wait_output(f"registered {service}", timeout=10, stream="stdout")
        bus = weston.bus()
        _, root = dh.get_layout(bus, service, "/MenuBar")
        esci = root.find("_Esci")
        self.assertIsNotNone(esci, root)
        dh.menu_event(bus, service, "/MenuBar", esci.id)

    def main_window(self, weston, app):
        probe = weston.install(X11PROBE)
        lines = wait_for(lambda: weston.run([probe, "windows", str(app.pid)]).stdout.split("\n")[0].split(), 10,
                         "the program's window")
        return probe, lines[0]

    def test_order_flags_texts_a_late_grant_and_release_on_close_request(self):
        weston = self.weston
        standin, app = self.start(weston, portal="refuse", gnome="silent", screensaver="accept")

        held = wait_call(standin, "screensaver", "Inhibit", timeout=20)
        self.assertEqual(brief(standin), [("portal", "Inhibit"), ("gnome", "Inhibit"), ("screensaver", "Inhibit")])
        portal, gnome = calls(standin)[:2]
        self.assertEqual(portal["args"][:2], ["", 8])
        self.assertEqual(portal["args"][2]["reason"], REASON)
        self.assertRegex(portal["args"][2]["handle_token"], r"^[A-Za-z0-9_]+$")
        self.assertEqual(gnome["args"], [APP_ID, 0, REASON, 8])
        self.assertEqual(held["args"], [APP_ID, REASON])

        # GNOME's grant comes after the program has moved on: it is given
        # back at once, and the ScreenSaver's inhibition stays.
        standin.signal(signal.SIGUSR1)
        released = wait_call(standin, "gnome", "Uninhibit")
        self.assertEqual(released["args"], [202])
        time.sleep(0.5)
        self.assertNotIn(("screensaver", "UnInhibit"), brief(standin))
        self.assertTrue(app.running(), app.stderr())

        probe, window = self.main_window(weston, app)
        weston.run([probe, "close", window], check=True)
        self.assertEqual(app.wait_exit(5), 0)
        self.assertEqual(wait_call(standin, "screensaver", "UnInhibit")["args"], [303])
        self.assertNotIn(NOTHING, app.stderr())

    def test_no_move_at_the_minute_while_inhibited(self):
        weston = self.weston
        probe = weston.install(X11PROBE)
        watcher = weston.start([probe, "motion"])
        watcher.wait_output("ready", stream="stdout")
        standin, app = self.start(weston, screensaver="accept")
        wait_call(standin, "screensaver", "Inhibit")

        # The first nudge falls due a minute after start: its reading is
        # harmless and it moves nothing, so Xwayland sees no motion at all.
        time.sleep(max(0.0, app.started + 63 - time.monotonic()))
        self.assertTrue(app.running(), app.stderr())
        self.assertEqual([line for line in watcher.stdout().splitlines() if line != "ready"], [])
        # The watcher would have seen an XTest move.
        weston.run(["xdotool", "mousemove_relative", "--", "1", "0"], check=True)
        wait_for(lambda: "motion" in watcher.stdout(), 5, "the watcher to see an XTest move")
        self.assertEqual(brief(standin), [("screensaver", "Inhibit")])
        watcher.stop()

    def test_the_portal_first_and_closed_on_sigterm(self):
        weston = self.weston
        standin, app = self.start(weston, portal="accept", gnome="accept", screensaver="accept")
        inhibit = wait_call(standin, "portal", "Inhibit")
        self.assertEqual(inhibit["args"][:2], ["", 8])
        time.sleep(0.5)
        self.assertEqual(brief(standin), [("portal", "Inhibit")], "the first that accepts is the only one asked")

        app.signal(signal.SIGTERM)
        self.assertEqual(app.wait_exit(5), 0)
        close = wait_call(standin, "portal", "Close")
        token = inhibit["args"][2]["handle_token"]
        self.assertTrue(close["path"].startswith("/org/freedesktop/portal/desktop/request/"), close)
        self.assertTrue(close["path"].endswith("/" + token), close)
        self.assertEqual(close["sender"], inhibit["sender"])

    def test_gnome_when_no_portal_and_released_when_the_display_goes(self):
        # A weston of its own: this one ends it.
        weston = Weston()
        self.addCleanup(weston.close)
        standin, app = self.start(weston, gnome="accept", screensaver="accept")
        inhibit = wait_call(standin, "gnome", "Inhibit")
        self.assertEqual(inhibit["args"], [APP_ID, 0, REASON, 8])

        # The compositor goes, and Xwayland with it.
        weston.weston.terminate()
        self.assertEqual(app.wait_exit(10), 0)
        self.assertEqual(wait_call(standin, "gnome", "Uninhibit")["args"], [202])
        self.assertEqual(brief(standin), [("gnome", "Inhibit"), ("gnome", "Uninhibit")])

    def test_refused_everywhere_says_so_in_one_line_and_runs_on(self):
        weston = self.weston
        standin, app = self.start(weston, watcher=True, portal="refuse", gnome="refuse", screensaver="refuse")
        err = app.wait_output(NOTHING, timeout=15)
        self.assertEqual(brief(standin),
                         [("portal", "Inhibit"), ("gnome", "Inhibit"), ("screensaver", "Inhibit")])
        time.sleep(1)
        self.assertTrue(app.running())
        lines = [line for line in app.stderr().splitlines() if line.strip()]
        self.assertEqual(len(lines), 1, lines)
        self.assertIn(NOTHING, err)
        # The tray icon and its menu still work.
        self.choose_esci(weston, app)
        self.assertEqual(app.wait_exit(5), 0)

    def test_released_on_esci(self):
        weston = self.weston
        standin, app = self.start(weston, watcher=True, portal="refuse", screensaver="accept")
        self.assertEqual(wait_call(standin, "screensaver", "Inhibit")["args"], [APP_ID, REASON])
        self.choose_esci(weston, app)
        self.assertEqual(app.wait_exit(5), 0)
        self.assertEqual(wait_call(standin, "screensaver", "UnInhibit")["args"], [303])
        self.assertEqual(brief(standin), [("portal", "Inhibit"), ("screensaver", "Inhibit"),
                                          ("screensaver", "UnInhibit")])

    def test_a_holder_that_leaves_and_one_that_comes(self):
        weston = self.weston
        standin, app = self.start(weston, portal="refuse", gnome="refuse", screensaver="accept")
        wait_call(standin, "screensaver", "Inhibit")

        # The holder leaves the bus: the inhibition is gone, nothing else
        # answers, and the program says so once.
        self.stop_standin(weston, standin)
        app.wait_output(NOTHING, timeout=10)
        self.assertTrue(app.running())

        # A service that comes later is asked, and holds it from then on.
        again = weston.start(["/usr/bin/python3", weston.install(STANDIN), "--gnome=accept"], name="standin")
        self.addCleanup(self.stop_standin, weston, again)
        again.wait_output("ready", stream="stdout")
        self.assertEqual(wait_call(again, "gnome", "Inhibit")["args"], [APP_ID, 0, REASON, 8])
        app.signal(signal.SIGTERM)
        self.assertEqual(app.wait_exit(5), 0)
        self.assertEqual(wait_call(again, "gnome", "Uninhibit")["args"], [202])
        self.assertEqual(app.stderr().count(NOTHING), 1)

    def test_no_service_at_all(self):
        weston = self.weston
        _, app = self.start(weston)
        app.wait_output(NOTHING, timeout=15)
        time.sleep(1)
        self.assertTrue(app.running())
        lines = [line for line in app.stderr().splitlines() if line.strip()]
        self.assertEqual(len(lines), 1, lines)
        self.assertRegex(lines[0], r"^sveglo: ")
        app.signal(signal.SIGTERM)
        self.assertEqual(app.wait_exit(5), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
