"""The nudge, for real: a minute after start the pointer goes one pixel right
and straight back, as input the server counts (XInput2 sees it, the idle
time starts again), and ends where it was.

The one test here takes a real minute; it runs two desktops side by side so
that the same minute covers the pointer in the middle of the screen and in
the right-most column, where the move right is clamped and the move back
leaves the pointer one column left.
"""

import os
import signal
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import Desktop, MotionWatcher, wait_for  # noqa: E402

WIDTH, HEIGHT = 640, 480


class Nudge(unittest.TestCase):
    def test_one_pixel_right_and_back_after_a_minute(self):
        # (case, pointer before, expected XI_Motion positions, pointer after)
        cases = [
            ("middle", (300, 200), [(301, 200), (300, 200)], (300, 200)),
            # The clamped move still reaches the listeners, in place.
            ("right-most column", (WIDTH - 1, 100), [(WIDTH - 1, 100), (WIDTH - 2, 100)], (WIDTH - 2, 100)),
        ]
        runs = []
        try:
            for name, start, moves, end in cases:
                desk = Desktop(WIDTH, HEIGHT)
                runs.append((name, desk, start, moves, end))
                desk.warp(*start)
                watcher = MotionWatcher(desk)
                app = desk.start_app()
                runs[-1] += (watcher, app)
            for name, desk, start, moves, end, watcher, app in runs:
                app.wait_window(viewable=False)

            # Well before the minute: nothing has moved and the server has
            # counted the time as idle.
            first_start = min(app.started for *_, app in runs)
            time.sleep(max(0, first_start + 55 - time.monotonic()))
            for name, desk, start, moves, end, watcher, app in runs:
                with self.subTest(case=name, phase="before"):
                    self.assertEqual(watcher.events, [], "no motion before the minute is up")
                    self.assertGreater(desk.idle_ms(), 5000)
                    self.assertEqual(desk.pointer(), start)

            for name, desk, start, moves, end, watcher, app in runs:
                with self.subTest(case=name, phase="nudge"):
                    wait_for(lambda: len(watcher.positions()) >= len(moves), 30, "the nudge's motion events")
                    time.sleep(0.3)  # anything more would come now
                    # Not before the minute is up; after it, a loaded machine
                    # may take a moment to wake the program.
                    first = watcher.events[0][0] - app.started
                    self.assertGreaterEqual(first, 59.9)
                    self.assertLess(first, 65.0)
                    self.assertEqual(watcher.positions(), moves)
                    raw = [e for e in watcher.events if e[1] == "raw"]
                    self.assertGreaterEqual(len(raw), len(moves), "XTest motion reaches raw-motion listeners")
                    self.assertEqual(desk.pointer(), end)
                    self.assertLess(desk.idle_ms(), 2000, "the server counts the nudge as input")
                    self.assertIsNone(app.proc.poll())
                    app.signal(signal.SIGTERM)
                    self.assertEqual(app.wait_exit(), 0)
        finally:
            for name, desk, *rest in runs:
                if len(rest) == 5:
                    rest[3].stop()
                desk.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
