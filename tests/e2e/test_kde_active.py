"""What apps see on KDE Plasma Wayland: a user at work, not only a screen
that does not lock. A real Plasma session (5.27, or 6.3 or 6.7 from Debian
13's or unstable's root file system: `test_kde_active.py [RELEASE]`,
bookworm by default) whose KWin
checks every client as a login's does: a privileged interface only for a
program whose desktop entry asks for it. An idle-notify client of KWin
(swayidle, as chat and meeting clients watch) and the screen locker are
what count.

  - The program, started as installed, with the desktop entry the package
    installs (Exec the program's own path; X-KDE-Wayland-Interfaces names
    KWin's fake input): for three minutes with no other input, a 70 s
    idle timeout never fires and the screen does not lock (its timeout is
    one minute).
  - The control, in the same session: a copy of the program that no entry
    names gets no fake input from KWin, so the same idle timeout fires
    while it runs; its inhibition still keeps the screen from locking,
    which is all that is left to it.
"""

import os
import signal
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import SVEGLO, wait_for  # noqa: E402
from desktops import VERSIONS, start  # noqa: E402
from swayrig import SwayIdle  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ENTRY = os.path.join(HERE, "..", "..", "res", "io.sveglo.Sveglo.desktop")
IDLE_S = 70
WATCH_S = 180


RELEASE = "bookworm"


def report(text):
    print(f"kde active: {text}", file=sys.stderr, flush=True)


def installed_entry(program):
    """The desktop entry as the install writes it: Exec the program's path."""
    with open(ENTRY) as f:
        text = f.read()
    assert "\nExec=sveglo\n" in text, text
    return text.replace("\nExec=sveglo\n", f"\nExec={program}\n")


class AppsSeeAUserAtWork(unittest.TestCase):
    def test_kwin_idle_clients_see_the_nudge_with_the_installed_entry_and_not_without(self):
        def entries(kde):
            return {"io.sveglo.Sveglo.desktop": installed_entry(kde.path("bin", "sveglo"))}

        with start("plasma", RELEASE, lock_minutes=1, entries=entries) as kde:
            report(f"{VERSIONS['plasma', RELEASE]}: desktop ready in {kde.ready_after:.1f} s")
            program = kde.install(SVEGLO)
            unlisted = kde.install(SVEGLO, "sveglo-unlisted")

            app = kde.start([program])
            wait_for(lambda: kde.has_inhibition(4), 30, "powerdevil to hold the inhibition")
            # The user's last input, as anyone who has just started the
            # program has made; then nothing but the program's.
            kde.move(kde.width // 2, kde.height // 2)
            started = time.monotonic()
            idle = SwayIdle(kde, IDLE_S)
            locked = []
            while time.monotonic() - started < WATCH_S:
                if kde.locked():
                    locked.append(round(time.monotonic() - started))
                time.sleep(2)
            events = idle.events()
            report(f"with the installed entry: idle events {events} over {WATCH_S} s, locked at {locked}")
            self.assertEqual([kind for kind, _ in events], [], "no idle event while the program nudges")
            self.assertEqual(locked, [])
            self.assertTrue(app.running(), app.stderr())
            app.signal(signal.SIGTERM)
            self.assertEqual(app.wait_exit(10), 0)
            idle.stop()

            # The control: no entry names this copy, so KWin offers it no
            # fake input; its inhibition alone keeps the screen unlocked.
            app = kde.start([unlisted])
            wait_for(lambda: kde.has_inhibition(4), 30, "powerdevil to hold the control's inhibition")
            kde.move(kde.width // 2 + 10, kde.height // 2)
            started = time.monotonic()
            idle = SwayIdle(kde, IDLE_S)
            went_idle = idle.wait_idle(IDLE_S + 40) - started
            report(f"without the entry: idle after {went_idle:.1f} s, locked {kde.locked()}")
            self.assertGreaterEqual(went_idle, IDLE_S - 1)
            self.assertFalse(kde.locked(), "the inhibition still holds the screen")
            self.assertTrue(app.running(), app.stderr())
            app.signal(signal.SIGTERM)
            self.assertEqual(app.wait_exit(10), 0)
            idle.stop()


if __name__ == "__main__":
    if len(sys.argv) == 2:
        RELEASE = sys.argv.pop(1)
    unittest.main(verbosity=2)
