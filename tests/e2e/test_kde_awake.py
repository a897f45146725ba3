"""Keeping a real KDE Plasma session awake (kderig; 5.27, or 6.3 from Debian
13's root file system: `test_kde_awake.py [RELEASE]`, bookworm by default,
each test a row on that release: KWin on Wayland,
its screen locker set to lock after one idle minute, powerdevil, and the
desktop portal with its KDE backend on the bus, as a user's session has).

What counts is what Plasma itself says, never what the program sent:
powerdevil's PolicyAgent holds an inhibition of the screen settings
(HasInhibition(4): no dimming, no screen off, no lock) with the program's
name and reason for the whole run, and the screen locker's GetActive stays
false well past the one-minute timeout with no input at all. After "Esci"
(chosen in the item's menu, as plasmashell does it) the inhibition is gone
at once, and the same session, touched once and left alone, locks a
minute later: the control that shows this test can fail.

And at a login, with the desktop living on: the program started from the
login's autostart as KWin comes up, before kded (5 or 6), plasmashell and
powerdevil; then powerdevil ended (SIGTERM, then SIGKILL, as a crash) and
started again while the program runs. KWin hands a ScreenSaver inhibition
on to powerdevil only when it is asked for, so each new powerdevil knows of
the program's only if the program asks afresh: HasInhibition(4) must be
true again, with powerdevil listing the program, within the program's 2 s
for the new powerdevil to settle, powerdevil's 5 s delay and a few seconds
more. (Asked at once, KWin and a starting powerdevil each wait on the
other for D-Bus's 25 s.)

The figures measured go to stderr."""

import os
import signal
import sys
import time
import unittest

import dbus

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dbushelp as dh  # noqa: E402
from harness import SVEGLO, wait_for  # noqa: E402
from desktops import VERSIONS, start  # noqa: E402

SCREEN_SETTINGS = 4
REASON = "Tiene sveglia la sessione"
# powerdevil enforces an inhibition 5 s after it is asked for; before it
# asks, the program gives a new powerdevil 2 s to settle; the few seconds
# more are its check of the new powerdevil and its fresh request, on a
# loaded machine.
POWERDEVIL_DELAY = 5
SETTLE = 2
AGAIN_WITHIN = POWERDEVIL_DELAY + SETTLE + 10
LOCK_AFTER = 60  # kscreenlockerrc Timeout=1 (minutes)
# How long past the lock timeout the screen must stay unlocked: a third of
# the timeout again, for a loaded machine whose timers fire late.
MARGIN = 20

RELEASE = "bookworm"


class PlasmaStaysAwake(unittest.TestCase):
    def test_screen_settings_held_no_lock_past_the_timeout_and_a_lock_after_esci(self):
        with start("plasma", RELEASE, lock_minutes=1) as kde:
            figures = self.check(kde)
        print(f"kde awake, {VERSIONS['plasma', RELEASE]}: " + "; ".join(f"{k} {v}" for k, v in figures.items()), file=sys.stderr)

    def check(self, kde):
        figures = {"desktop ready after": f"{kde.ready_after:.1f} s"}
        bus = kde.bus()
        # Nothing holds the screen before the program starts.
        self.assertEqual((kde.inhibitions(), kde.has_inhibition(SCREEN_SETTINGS), kde.locked()), ([], False, False))

        app = kde.start([kde.install(SVEGLO)])
        asked = time.monotonic()
        wait_for(lambda: kde.has_inhibition(SCREEN_SETTINGS), 30, "powerdevil to hold the screen settings", step=0.2)
        figures["HasInhibition(4) true after"] = f"{time.monotonic() - asked:.1f} s"
        held = [entry for entry in kde.inhibitions() if entry[1] == REASON]
        self.assertEqual(held, [("Sveglo", REASON)], kde.inhibitions())

        # From here on nothing gives the seat input: the last input is
        # this move, away from the panel.
        kde.move(kde.width // 2, kde.height // 3)
        states = []
        while kde.idle_seconds() < LOCK_AFTER + MARGIN:
            states.append((round(kde.idle_seconds()), kde.locked(), kde.has_inhibition(SCREEN_SETTINGS)))
            self.assertEqual(states[-1][1:], (False, True), states)
            self.assertTrue(app.running(), app.stderr())
            time.sleep(1)
        figures["GetActive false, HasInhibition(4) true at idle"] = f"{states[0][0]}..{states[-1][0]} s ({len(states)} readings)"
        self.assertEqual(kde.inhibitions(), held)
        self.assertEqual(app.stderr(), "")

        # "Esci" from the item's menu, as plasmashell sends it.
        service = f"org.kde.StatusNotifierItem-{app.pid}-1"
        menu_path = dh.item_property(bus, service, "Menu")
        esci = dh.get_layout(bus, service, menu_path)[1].find("_Esci")
        self.assertIsNotNone(esci)
        dh.menu_event(bus, service, menu_path, esci.id)
        self.assertEqual(app.wait_exit(15), 0)
        ended = time.monotonic()
        wait_for(lambda: not kde.has_inhibition(SCREEN_SETTINGS), 5, "powerdevil to let the screen settings go")
        self.assertEqual(kde.inhibitions(), [])
        figures["HasInhibition(4) false after Esci"] = f"{time.monotonic() - ended:.2f} s"

        # The control: the same session, touched once and then left
        # alone, locks. (The screen locker ignores the one timeout that
        # came while it was inhibited, and counts a new one from the next
        # input.)
        kde.move(kde.width // 2, kde.height // 2)
        wait_for(kde.locked, LOCK_AFTER + 60, "the screen to lock without the program", step=0.5)
        figures["GetActive true at idle"] = f"{kde.idle_seconds():.1f} s"
        self.assertGreaterEqual(kde.idle_seconds(), LOCK_AFTER - 1)
        return figures


class PlasmaLogin(unittest.TestCase):
    def test_started_before_the_desktop_and_powerdevil_restarted(self):
        early = {}

        def autostart(kde):
            early["app"] = kde.start([kde.install(SVEGLO)])
            early["at"] = time.monotonic()

        with start("plasma", RELEASE, lock_minutes=0, before_desktop=autostart) as kde:
            app = early["app"]
            figures = {"desktop ready after": f"{kde.ready_after:.1f} s"}
            ours = ("Sveglo", REASON)

            def held():
                try:
                    return kde.has_inhibition(SCREEN_SETTINGS) and ours in kde.inhibitions()
                except dbus.DBusException:
                    # A powerdevil still starting may not answer yet.
                    return False
            wait_for(held, 60, "powerdevil to hold the program's inhibition after the login", step=0.2)
            figures["held after the program's start"] = f"{time.monotonic() - early['at']:.1f} s"
            self.assertEqual(kde.inhibitions().count(ours), 1, kde.inhibitions())

            for sig in (signal.SIGTERM, signal.SIGKILL):
                back = kde.restart_powerdevil(sig)
                self.assertTrue(app.running(), app.stderr())
                wait_for(held, AGAIN_WITHIN, f"the new powerdevil (after {sig.name}) to hold the program's inhibition",
                         step=0.2)
                figures[f"held again after {sig.name}"] = f"{time.monotonic() - back:.1f} s"
                self.assertEqual(kde.inhibitions().count(ours), 1, kde.inhibitions())
            lines = [line for line in app.stderr().splitlines() if "awake" in line]
            self.assertEqual(lines, [])

            app.signal(signal.SIGTERM)
            self.assertEqual(app.wait_exit(15), 0)
            wait_for(lambda: ours not in kde.inhibitions(), 10, "powerdevil to let the program's inhibition go")
        print(f"kde login, {VERSIONS['plasma', RELEASE]}: " + "; ".join(f"{k} {v}" for k, v in figures.items()), file=sys.stderr)


if __name__ == "__main__":
    if len(sys.argv) >= 2 and not sys.argv[1].startswith("-") and "." not in sys.argv[1]:
        RELEASE = sys.argv.pop(1)
    unittest.main(verbosity=2)
