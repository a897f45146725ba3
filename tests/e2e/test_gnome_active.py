"""What apps see on GNOME Wayland: a user at work, not only a screen that
does not lock. A real GNOME Shell session (43, or 48 or 51 from Debian 13's
or unstable's root file system: `test_gnome_active.py [RELEASE]`, bookworm
by default), the
program a native Wayland client of it; what Mutter's own idle monitor says
(org.gnome.Mutter.IdleMonitor GetIdletime, what Chromium and Electron ask
there) and gnome-session's Presence are what count.

  - The program nudges through a session of Mutter's remote desktop, whose
    yellow remote-control indicator shows in the top bar while it runs:
    for three minutes without any other input, the idle time never reaches
    65 s (it starts again at each nudge) and Presence stays available, with
    idle-delay at 30 s.
  - The user ends that session with the indicator's ×: the program says so
    once on stderr, runs on with its inhibition (Presence stays available),
    and does not open another, so the idle time now grows past 65 s: the
    control, in the same session, that shows the measure can fail.
  - SIGTERM closes the session (the indicator goes with the program) and
    gives the inhibition back.
"""

import os
import signal
import sys
import time
import unittest

from gi.repository import GLib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktops import VERSIONS, start  # noqa: E402
from harness import SVEGLO, poll, wait_for  # noqa: E402

IDLE_DELAY = 30           # org.gnome.desktop.session idle-delay, seconds
WATCH_S = 180
LIMIT_MS = 65000
AVAILABLE = 0             # org.gnome.SessionManager.Presence status
INHIBIT_IDLE = 8


RELEASE = "bookworm"


def report(text):
    print(f"gnome active: {text}", file=sys.stderr, flush=True)


class AppsSeeAUserAtWork(unittest.TestCase):
    def indicator(self, gnome):
        return gnome.remote_indicator()

    def test_idle_time_starts_again_at_each_nudge_until_the_user_closes_the_session(self):
        # GNOME 51 answers a test's screenshots only in unsafe mode (the
        # rig's extension turns it on); 43 and 48 without it.
        with start("gnome", RELEASE, extension=False, idle_delay=IDLE_DELAY, unsafe=RELEASE == "sid") as gnome:
            report(f"{VERSIONS['gnome', RELEASE]}: session ready in {gnome.ready_after:.1f} s")
            program = gnome.install(SVEGLO)

            # A first run ended by SIGTERM takes its remote desktop session
            # (and the indicator) along.
            app = gnome.start([program])
            wait_for(lambda: self.indicator(gnome), 20, "the remote-control indicator", step=0.2)
            app.signal(signal.SIGTERM)
            self.assertEqual(app.wait_exit(10), 0)
            wait_for(lambda: self.indicator(gnome) is None, 10, "the indicator to go with the program", step=0.2)

            app = gnome.start([program])
            wait_for(lambda: self.indicator(gnome), 20, "the program's remote-control indicator", step=0.2)
            wait_for(lambda: gnome.is_inhibited(INHIBIT_IDLE), 20, "gnome-session to hold the inhibition")
            # The user touches the pointer once, as anyone who has just
            # started the program has; from then on there is no input but
            # the program's, whose first nudge comes within the minute.
            gnome.move_to(gnome.width // 2, gnome.height // 2)
            gnome.stop_input()
            started = time.monotonic()

            samples = []
            while time.monotonic() - started < WATCH_S:
                samples.append((time.monotonic() - started, gnome.idle_ms(), gnome.presence()))
                time.sleep(1)
            peak = max(idle for _, idle, _ in samples)
            restarts = [round(t) for (t, idle, _), (_, before, _) in zip(samples[1:], samples) if idle < before]
            report(f"with the program: idle time at most {peak / 1000:.1f} s over {WATCH_S} s, started again at "
                   f"{restarts} s; Presence {sorted({p for _, _, p in samples})}")
            self.assertLess(peak, LIMIT_MS, samples)
            self.assertGreaterEqual(len(restarts), 2, samples)
            self.assertEqual({p for _, _, p in samples}, {AVAILABLE})
            self.assertTrue(app.running(), app.stderr())
            self.assertNotIn("remote desktop", app.stderr())

            # The user presses the indicator's × (48's stop button). The
            # rig's own input session may change the indicator as it comes,
            # so its place is read once it has settled; a press a loaded
            # machine loses is made again, as the user would.
            closed = None
            for _ in range(3):
                gnome.pointer()
                left, top, width, height, _ = gnome.wait_remote_indicator()
                gnome.move_to(left + width * 2 // 3, top + height // 2)
                try:
                    gnome.button(True)
                    gnome.button(False)
                except GLib.Error:
                    pass   # the press ends every session, the rig's own too
                gnome.stop_input()
                closed = poll(lambda: "remote desktop session was closed" in app.stderr() and app.stderr(), 10)
                if closed:
                    break
                report("the indicator's button did not close the session; the user presses it again")
            self.assertTrue(closed, app.stderr())
            self.assertEqual(closed.count("remote desktop"), 1, closed)
            wait_for(lambda: self.indicator(gnome) is None, 10, "the indicator to go", step=0.2)

            # The control: the program runs on, holding the screen, but no
            # longer makes the user active, and opens no new session.
            wait_for(lambda: gnome.idle_ms() >= LIMIT_MS, LIMIT_MS / 1000 + 30, "the idle time past 65 s", step=1)
            report(f"after the ×: idle {gnome.idle_ms() / 1000:.1f} s, Presence {gnome.presence()}, "
                   f"IsInhibited(8) {gnome.is_inhibited(INHIBIT_IDLE)}")
            self.assertTrue(app.running(), app.stderr())
            self.assertIsNone(self.indicator(gnome), "no new session")
            self.assertEqual(gnome.presence(), AVAILABLE)
            self.assertTrue(gnome.is_inhibited(INHIBIT_IDLE))

            app.signal(signal.SIGTERM)
            self.assertEqual(app.wait_exit(10), 0)
            wait_for(lambda: not gnome.is_inhibited(INHIBIT_IDLE), 10, "the inhibition to be given back")
            self.assertEqual(app.stderr().count("remote desktop"), 1, app.stderr())


if __name__ == "__main__":
    if len(sys.argv) == 2:
        RELEASE = sys.argv.pop(1)
    unittest.main(verbosity=2)
