"""The nudge in a wlroots Wayland session, for real: a headless sway whose
Xwayland starts on an X client's demand, as sway's own default has it. The
program is the compositor's own client there: it never connects to the X
socket, so Xwayland never starts for it, and it nudges through a virtual
pointer (zwlr_virtual_pointer_manager_v1), which sway counts as input.

Two sessions run side by side through the same two minutes, each with
`swayidle -w timeout 70`:
  - with the program: no idle event within 130 s (the nudges at 60 s and
    120 s restart the compositor's timer), and each nudge is one pixel
    right and straight back, so the pointer ends where it began;
  - without it: the idle event comes, after at least 70 s.

The compositor's cursor is read by the rig's PointerWatcher (wev,
fullscreen), which sees every motion of it as a Wayland client.
"""

import os
import signal
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import SVEGLO, wait_for  # noqa: E402
from rigbase import ConnectLog, find_runs  # noqa: E402
from swayrig import Sway  # noqa: E402

WIDTH, HEIGHT = 640, 480
IDLE_S = 70
QUIET_S = 130
START = (300, 200)
BACKGROUND = (0xF0, 0xF0, 0xF0)   # the splash's


class WaylandNudge(unittest.TestCase):
    def test_virtual_pointer_keeps_sway_awake_and_the_pointer_in_place(self):
        with Sway(xwayland="lazy", width=WIDTH, height=HEIGHT) as awake, \
                Sway(xwayland="lazy", width=WIDTH, height=HEIGHT) as control:
            self.assertNotEqual(awake.display, "")
            log = ConnectLog(awake)
            app = awake.start([awake.install(SVEGLO)], env=log.env())
            wait_for(lambda: awake.pointer_devices() == ["0:0:virtual_pointer"], 10,
                     "the program's virtual pointer in sway")
            # The splash gone before the watcher covers the output.
            wait_for(lambda: find_runs(awake.grab(), BACKGROUND) is None, 20, "the splash to go")
            watcher = awake.pointer_watcher()
            awake.cursor_set(*START)
            watcher.wait_position(lambda p: p == START, 5, f"the cursor at {START}")
            seen = len(watcher.positions())

            before_control = time.monotonic()
            idle_control = control.swayidle(IDLE_S)
            before_awake = time.monotonic()
            idle_awake = awake.swayidle(IDLE_S)

            # Without the program the session goes idle...
            went_idle = idle_control.wait_idle(IDLE_S + 40)
            self.assertGreaterEqual(went_idle - before_control, IDLE_S)

            # ...with it, it does not, through two nudges.
            time.sleep(max(0.0, before_awake + QUIET_S - time.monotonic()))
            self.assertEqual([k for k, _ in idle_awake.events()], [], "no idle event with the program running")
            self.assertTrue(app.running(), app.stderr())

            # Each nudge is one step right and one back, and nothing else.
            moves = watcher.positions()[seen:]
            self.assertEqual(moves, [(START[0] + 1, START[1]), START] * 2)
            self.assertEqual(watcher.last(), START)

            app.signal(signal.SIGTERM)
            self.assertEqual(app.wait_exit(5), 0)
            self.assertNotIn("nothing keeps", app.stderr())
            # It never knocked at the X socket, which is what starts a lazy
            # Xwayland (any other client on the machine may: the program's
            # own record is what counts).
            self.assertEqual(log.x_connects(), [], "no connection to an X server")

    def test_the_compositor_going_away_ends_the_program_cleanly(self):
        # The program ends as at a log-off, with no crash and no hang on
        # the dead Wayland connection.
        with Sway(width=WIDTH, height=HEIGHT) as sway:
            app = sway.start([sway.install(SVEGLO)])
            wait_for(lambda: sway.pointer_devices() == ["0:0:virtual_pointer"], 10,
                     "the program's virtual pointer in sway")
            sway.sway.kill()
            self.assertEqual(app.wait_exit(10), 0)
            self.assertNotIn("nothing keeps", app.stderr())


if __name__ == "__main__":
    unittest.main(verbosity=2)
