"""Keeping a Wayland session awake where the compositor offers no virtual
pointer (GNOME, KDE Plasma): the program holds an idle inhibition over the
session bus for its whole run, from the first of GNOME's session manager,
org.freedesktop.ScreenSaver and the desktop portal that grants one the
session confirms.

The compositor is weston (headless, with Xwayland), which offers no
zwlr_virtual_pointer_manager_v1; the services are stand-ins
(inhibit_standin.py) on the session's private bus, each told to grant,
refuse, not answer or grant hollowly, and each printing every call it gets.
They stage what a real desktop cannot: hollow grants, refusals, silence, a
grant that comes more than a minute late, a service that leaves, a bus that
stops reading. The real GNOME and KDE sessions are the tests of the effect;
these prove the plumbing: the order of the attempts, the texts sent, the
confirmation, the release on every way out, and the one line that says
nothing works.
"""

import os
import signal
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import dbushelp as dh  # noqa: E402
from harness import SVEGLO, X11PROBE, wait_for  # noqa: E402
from inhibit_standin import (APP_NAME, DESKTOP_ID, REASON, SERVICES, calls, inhibits,  # noqa: E402
                             names_us)
import inhibit_standin  # noqa: E402
from westonrig import Weston  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
STANDIN = os.path.join(HERE, "inhibit_standin.py")
FAKE_WATCHER = os.path.join(HERE, "fakewatcher.py")
NOTHING = "nothing keeps this Wayland session awake"
AGAIN = "this Wayland session is kept awake again"
RELEASE = {"gnome": ("Uninhibit", [202]), "screensaver": ("UnInhibit", [303]), "portal": ("Close", [])}
# The program's question that settles a grant: GNOME's inhibitor listed
# under our id (ScreenSaver: our name, through GNOME's proxy), powerdevil's
# list naming us.
CONFIRMED = {"gnome": ("gnome", "GetAppId", names_us), "screensaver": ("gnome", "GetAppId", names_us),
             "kde": ("policyagent", "ListInhibitions", names_us)}


def wait_call(standin, service, method, timeout=15, result=None):
    return inhibit_standin.wait_call(standin, service, method, timeout, result)


def wait_confirmed(standin, by="gnome", timeout=15):
    """The program's first question that named its inhibition as held."""
    service, method, check = CONFIRMED[by]
    return wait_call(standin, service, method, timeout, check)


def settle(weston, standin):
    inhibit_standin.settle(weston.bus(), standin)


def keep_awake_lines(app):
    """The program's stderr lines but the tray's: a session without a tray
    host gets one line about that too, once the tray's wait is over."""
    return [line for line in app.stderr().splitlines() if line.strip() and "notification area" not in line]


class Inhibit(unittest.TestCase):
    """One weston serves the tests that leave it standing; each test has
    its own stand-ins and its own run of the program."""

    @classmethod
    def setUpClass(cls):
        cls.weston = Weston()

    @classmethod
    def tearDownClass(cls):
        cls.weston.close()

    def start(self, weston, watcher=False, desktop=None, **modes):
        """The stand-ins (service=mode), with `watcher` a stand-in
        StatusNotifierWatcher too (so that the tray icon is an item whose
        menu the test can use), then the program (XDG_CURRENT_DESKTOP =
        `desktop` if given); all are ended when the test ends, and their
        names have left the bus."""
        if watcher:
            proc = weston.start(["/usr/bin/python3", weston.install(FAKE_WATCHER)], name="watcher")
            self.addCleanup(self.stop_standin, weston, proc, ("org.kde.StatusNotifierWatcher",))
            proc.wait_output("ready", stream="stdout")
            self.watcher = proc
        standin = None
        if modes:
            argv = ["/usr/bin/python3", weston.install(STANDIN)]
            argv += [f"--{k.replace('_', '-')}={v}" for k, v in modes.items()]
            standin = weston.start(argv, name="standin")
            self.addCleanup(self.stop_standin, weston, standin)
            standin.wait_output("ready", stream="stdout")
        app = weston.start([weston.install(SVEGLO)], env={"XDG_CURRENT_DESKTOP": desktop} if desktop else None)
        self.addCleanup(app.stop)
        return standin, app

    @staticmethod
    def stop_standin(weston, standin, names=SERVICES):
        standin.stop()
        if weston.closed:
            return
        bus = weston.bus()
        for name in names:
            wait_for(lambda: not bus.name_has_owner(name), 5, f"{name} to leave the bus")

    def assert_texts(self, standin):
        """Every request carries the program's ids and reason; every
        release, what its grant gave."""
        tokens = []
        for c in calls(standin):
            what = (c["service"], c["method"])
            if what == ("gnome", "Inhibit"):
                self.assertEqual(c["args"], [DESKTOP_ID, 0, REASON, 8])
            elif what == ("screensaver", "Inhibit"):
                self.assertEqual(c["args"], [APP_NAME, REASON])
            elif what == ("portal", "Inhibit"):
                self.assertEqual(c["args"][:2], ["", 8])
                self.assertEqual(c["args"][2]["reason"], REASON)
                self.assertRegex(c["args"][2]["handle_token"], r"^[A-Za-z0-9_]+$")
                tokens.append(c["args"][2]["handle_token"])
            elif what == ("portal", "Close"):
                self.assertTrue(c["path"].startswith("/org/freedesktop/portal/desktop/request/"), c)
                self.assertIn(c["path"].rsplit("/", 1)[1], tokens)
            elif c["method"] in ("Uninhibit", "UnInhibit"):
                self.assertEqual(c["args"], RELEASE[c["service"]][1], c)
            elif c["method"] == "IsInhibited":
                self.assertEqual(c["args"], [8])
            elif c["method"] == "HasInhibition":
                self.assertEqual(c["args"], [4])

    def choose_esci(self, weston, app):
        """"Esci" from the tray icon's menu, as the panel would send it."""
        service = f"org.kde.StatusNotifierItem-{app.pid}-1"
        bus = weston.bus()
        owner = dh.wait_name(bus, service, timeout=10)
        self.watcher.wait_output(f"registered /StatusNotifierItem {owner}", timeout=10, stream="stdout")
        _, root = dh.get_layout(bus, service, "/MenuBar")
        esci = root.find("_Esci")
        self.assertIsNotNone(esci, root)
        dh.menu_event(bus, service, "/MenuBar", esci.id)

    def test_the_chain(self):
        """Who is asked, in which order, what is kept: one row per session.
        A row that holds names the confirmation that decided it; the rest
        end with the one line that nothing works."""
        rows = [
            ("GNOME: its session manager first, confirmed",
             dict(gnome="accept", screensaver="accept", portal="accept", policyagent="holds"), "GNOME",
             [("gnome", "Inhibit")], "gnome"),
            ("GNOME: a hollow grant is given back; its portal's grant is hollow too",
             dict(gnome="hollow", screensaver="refuse", portal="accept"), "GNOME",
             [("gnome", "Inhibit"), ("gnome", "Uninhibit"), ("screensaver", "Inhibit"), ("portal", "Inhibit"),
              ("portal", "Close")], None),
            ("KDE: the ScreenSaver, confirmed once powerdevil enforces it",
             dict(screensaver="accept", portal="accept", policyagent="holds", policy_delay=2), "KDE",
             [("screensaver", "Inhibit")], "kde"),
            ("KDE: a grant powerdevil never confirms, and the portal's suspend-only one",
             dict(screensaver="accept", portal="accept", policyagent="hollow"), "KDE",
             [("screensaver", "Inhibit"), ("screensaver", "UnInhibit"), ("portal", "Inhibit"), ("portal", "Close")],
             None),
            ("a sandbox: only the portal is open, and nobody to confirm it",
             dict(portal="accept"), "GNOME", [("portal", "Inhibit")], "portal"),
            ("GNOME's session manager refuses; its ScreenSaver proxy, confirmed by it",
             dict(gnome="refuse", screensaver="accept"), "XFCE",
             [("gnome", "Inhibit"), ("screensaver", "Inhibit")], "screensaver"),
            ("a cookie that is not one: said, and the next asked",
             dict(gnome="garbage", screensaver="accept"), "GNOME",
             [("gnome", "Inhibit"), ("screensaver", "Inhibit")], "screensaver",
             'org.gnome.SessionManager answered Inhibit with "s" where "u" was due; counted as a refusal'),
        ]
        for what, modes, desktop, asked, decided, *said in rows:
            with self.subTest(what):
                try:
                    self.run_row(modes, desktop, asked, decided, said[0] if said else None)
                finally:
                    self.doCleanups()

    def run_row(self, modes, desktop, asked, decided, said):
        """One row of test_the_chain: `asked` is what the stand-ins see;
        `decided`, who confirms a way that holds (CONFIRMED; "portal":
        nobody; None: nothing holds); `said`, the one line on stderr of a
        row that holds."""
        standin, app = self.start(self.weston, desktop=desktop, **modes)
        if decided:
            if decided == "portal":
                # Nobody to confirm it: the grant itself decides.
                wait_call(standin, "portal", "Inhibit", timeout=30)
            else:
                wait_confirmed(standin, decided, timeout=30)
            settle(self.weston, standin)
            held = asked[-1][0]
            self.assertEqual(inhibits(standin), asked)
            app.signal(signal.SIGTERM)
            self.assertEqual(app.wait_exit(5), 0)
            wait_call(standin, held, RELEASE[held][0])
            self.assertEqual(inhibits(standin), asked + [(held, RELEASE[held][0])])
            # A row that outlasts the tray's first seconds (a loaded
            # machine) also has the tray's line: only the keep-awake's count.
            self.assertEqual(keep_awake_lines(app), [f"sveglo: {said}"] if said else [])
        else:
            app.wait_output(NOTHING, timeout=60)
            settle(self.weston, standin)
            self.assertEqual(inhibits(standin), asked)
            app.signal(signal.SIGTERM)
            self.assertEqual(app.wait_exit(5), 0)
            self.assertEqual(inhibits(standin), asked)
            lines = keep_awake_lines(app)
            self.assertEqual(len(lines), 1, lines)
            self.assertNotIn("portal", lines[0].split(";")[-1], "the line recommends no portal")
        self.assert_texts(standin)

    def test_silence_a_late_grant_and_release_on_an_interrupt(self):
        weston = self.weston
        standin, app = self.start(weston, gnome="silent", screensaver="accept")

        # GNOME does not answer: given up on, the ScreenSaver is asked, and
        # GNOME's session manager confirms it (its proxy hands it on).
        wait_confirmed(standin, "screensaver", timeout=20)
        self.assertEqual(inhibits(standin), [("gnome", "Inhibit"), ("screensaver", "Inhibit")])

        # GNOME's grant comes after the program has moved on: it is given
        # back at once, and the ScreenSaver's inhibition stays.
        standin.signal(signal.SIGUSR1)
        wait_call(standin, "gnome", "Uninhibit")
        time.sleep(0.5)
        self.assertNotIn(("screensaver", "UnInhibit"), inhibits(standin))
        self.assertTrue(app.running(), app.stderr())

        # Ctrl+C at the terminal that started it.
        app.signal(signal.SIGINT)
        self.assertEqual(app.wait_exit(5), 0)
        wait_call(standin, "screensaver", "UnInhibit")
        self.assert_texts(standin)
        self.assertNotIn(NOTHING, app.stderr())

    def test_no_move_at_the_minute_and_a_grant_a_minute_late(self):
        weston = self.weston
        probe = weston.install(X11PROBE)
        watcher = weston.start([probe, "motion"])
        watcher.wait_output("ready", stream="stdout")
        standin, app = self.start(weston, gnome="silent", screensaver="accept")
        wait_confirmed(standin, "screensaver", timeout=20)

        # The first nudge falls due a minute after start: its reading is
        # harmless and it moves nothing, so Xwayland sees no motion at all.
        time.sleep(max(0.0, app.started + 63 - time.monotonic()))
        self.assertTrue(app.running(), app.stderr())
        self.assertEqual([line for line in watcher.stdout().splitlines() if line != "ready"], [])
        # The watcher would have seen an XTest move.
        weston.run(["xdotool", "mousemove_relative", "--", "1", "0"], check=True)
        wait_for(lambda: "motion" in watcher.stdout(), 5, "the watcher to see an XTest move")
        watcher.stop()

        # GNOME grants now, more than a minute after it was asked: still
        # seen, and given back at once.
        self.assertEqual(inhibits(standin), [("gnome", "Inhibit"), ("screensaver", "Inhibit")])
        standin.signal(signal.SIGUSR1)
        wait_call(standin, "gnome", "Uninhibit")
        app.signal(signal.SIGTERM)
        self.assertEqual(app.wait_exit(5), 0)
        wait_call(standin, "screensaver", "UnInhibit")
        self.assertEqual(inhibits(standin), [("gnome", "Inhibit"), ("screensaver", "Inhibit"),
                                             ("gnome", "Uninhibit"), ("screensaver", "UnInhibit")])
        self.assert_texts(standin)

    def test_exit_with_a_bus_that_stopped_reading(self):
        weston = self.weston
        standin, app = self.start(weston, gnome="accept")
        wait_confirmed(standin, "gnome")
        settle(weston, standin)

        daemon = weston.bus_daemon.pid
        os.kill(daemon, signal.SIGSTOP)
        try:
            app.signal(signal.SIGTERM)
            self.assertEqual(app.wait_exit(5), 0)
        finally:
            os.kill(daemon, signal.SIGCONT)
        # What the program wrote before it went reaches the service.
        wait_call(standin, "gnome", "Uninhibit")
        self.assertEqual(inhibits(standin), [("gnome", "Inhibit"), ("gnome", "Uninhibit")])

    def test_released_when_the_display_goes(self):
        # A weston of its own: this one ends it.
        weston = Weston()
        self.addCleanup(weston.close)
        standin, app = self.start(weston, gnome="accept", screensaver="accept")
        wait_confirmed(standin, "gnome")
        settle(weston, standin)

        # The compositor goes, and Xwayland with it.
        weston.weston.terminate()
        self.assertEqual(app.wait_exit(10), 0)
        wait_call(standin, "gnome", "Uninhibit")
        self.assertEqual(inhibits(standin), [("gnome", "Inhibit"), ("gnome", "Uninhibit")])

    def test_refused_everywhere_says_so_in_one_line_and_runs_on(self):
        weston = self.weston
        standin, app = self.start(weston, watcher=True, portal="refuse", gnome="refuse", screensaver="refuse")
        err = app.wait_output(NOTHING, timeout=15)
        self.assertEqual(inhibits(standin),
                         [("gnome", "Inhibit"), ("screensaver", "Inhibit"), ("portal", "Inhibit")])
        # Refusals are said as refusals.
        self.assertIn("org.freedesktop.ScreenSaver refused it (org.freedesktop.DBus.Error.AccessDenied)", err)
        time.sleep(1)
        self.assertTrue(app.running())
        lines = keep_awake_lines(app)
        self.assertEqual(len(lines), 1, lines)
        self.assertIn(NOTHING, err)
        # The tray icon and its menu still work.
        self.choose_esci(weston, app)
        self.assertEqual(app.wait_exit(5), 0)

    def test_released_on_esci(self):
        weston = self.weston
        standin, app = self.start(weston, watcher=True, portal="refuse", screensaver="accept")
        wait_call(standin, "screensaver", "Inhibit")
        settle(weston, standin)
        self.choose_esci(weston, app)
        self.assertEqual(app.wait_exit(5), 0)
        try:
            wait_call(standin, "screensaver", "UnInhibit")
        except AssertionError as e:
            # Seen once in a loaded parallel suite: what each side said.
            raise AssertionError(f"{e}; the stand-in's calls: {inhibit_standin.calls(standin)}; "
                                 f"the program's stderr: {app.stderr()!r}") from None
        self.assertEqual(inhibits(standin), [("screensaver", "Inhibit"), ("screensaver", "UnInhibit")])
        self.assert_texts(standin)

    def test_a_holder_that_leaves_and_one_that_comes(self):
        weston = self.weston
        standin, app = self.start(weston, gnome="refuse", screensaver="accept", portal="refuse")
        wait_confirmed(standin, "gnome")

        # The holder leaves the bus: the inhibition is gone, nothing else
        # answers, and the program says so once (after a few seconds in
        # which a restarting service would have come back), with what each
        # service answered.
        self.stop_standin(weston, standin)
        err = app.wait_output(NOTHING, timeout=30)
        self.assertIn("org.freedesktop.ScreenSaver left the session bus", err)
        self.assertIn("org.gnome.SessionManager left the session bus", err)
        self.assertTrue(app.running())

        # A service that comes later is asked, and holds it from then on.
        again = weston.start(["/usr/bin/python3", weston.install(STANDIN), "--gnome=accept"], name="standin")
        self.addCleanup(self.stop_standin, weston, again)
        again.wait_output("ready", stream="stdout")
        wait_confirmed(again, "gnome")
        settle(weston, again)
        app.signal(signal.SIGTERM)
        self.assertEqual(app.wait_exit(5), 0)
        wait_call(again, "gnome", "Uninhibit")
        self.assertEqual(inhibits(again), [("gnome", "Inhibit"), ("gnome", "Uninhibit")])
        self.assert_texts(again)
        lines = keep_awake_lines(app)
        self.assertEqual(len(lines), 2, lines)
        self.assertIn(NOTHING, lines[0])
        self.assertEqual(lines[1], f"sveglo: {AGAIN} (GNOME SessionManager Inhibit)")

    def test_no_service_at_all(self):
        weston = self.weston
        _, app = self.start(weston)
        app.wait_output(NOTHING, timeout=15)
        time.sleep(1)
        self.assertTrue(app.running())
        lines = keep_awake_lines(app)
        self.assertEqual(len(lines), 1, lines)
        self.assertRegex(lines[0], r"^sveglo: ")
        app.signal(signal.SIGTERM)
        self.assertEqual(app.wait_exit(5), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
