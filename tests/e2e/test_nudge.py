"""The nudge, for real: a minute after start the pointer goes one pixel right
and straight back, as input the server counts (XInput2 sees it, the idle
time starts again), and ends where it was.

The one test here takes a real minute; it runs four desktops side by side
so that the same minute covers the pointer in the middle of the screen, in
the right-most column, where the move right is clamped and the move back
leaves the pointer one column left, on another screen than the program's,
where it is nudged where it stands, with a button held down (the user
drags), where the moves happen all the same and the button stays down, and
beside a WAYLAND_DISPLAY that no compositor answers (what an X11 login can
inherit from the user manager's environment): the program falls back to
X, and it is X that it keeps awake.
"""

import os
import signal
import sys
import time
import unittest
from dataclasses import dataclass

sys.path.insert(0, os.path.dirname(__file__))
from harness import App, Desktop, MotionWatcher, wait_for  # noqa: E402

WIDTH, HEIGHT = 640, 480


@dataclass
class Case:
    name: str
    start: tuple        # the pointer before
    moves: list         # the XI_Motion positions the nudge makes
    end: tuple          # the pointer after
    more_screens: list = ()   # sizes of screens 1, 2, ... beside screen 0
    screen: int = 0           # the program's screen
    button: int = 0           # a button held down through the nudge
    env: dict = None          # more of the program's environment


@dataclass
class Run:
    case: Case
    desk: Desktop
    watcher: MotionWatcher = None
    app: App = None


class Nudge(unittest.TestCase):
    def test_one_pixel_right_and_back_after_a_minute(self):
        cases = [
            Case("middle", (300, 200), [(301, 200), (300, 200)], (300, 200)),
            # The clamped move still reaches the listeners, in place.
            Case("right-most column", (WIDTH - 1, 100), [(WIDTH - 1, 100), (WIDTH - 2, 100)], (WIDTH - 2, 100)),
            # The program on screen 1, the pointer (and the watcher) on
            # screen 0: it is read and nudged there, not thrown into a corner.
            Case("pointer on another screen", (500, 400), [(501, 400), (500, 400)], (500, 400),
                 more_screens=[(800, 600)], screen=1),
            Case("a button held down", (200, 300), [(201, 300), (200, 300)], (200, 300), button=1),
            Case("a Wayland display nobody answers", (100, 100), [(101, 100), (100, 100)], (100, 100),
                 env={"WAYLAND_DISPLAY": "/nonexistent/wayland-sveglo-test"}),
        ]
        runs = []
        try:
            for case in cases:
                run = Run(case, Desktop(WIDTH, HEIGHT, more_screens=case.more_screens))
                runs.append(run)
                run.desk.warp(*case.start)
                if case.button:
                    run.desk.run("xdotool", "mousedown", str(case.button))
                run.watcher = MotionWatcher(run.desk)
                run.app = run.desk.start_app(env={"DISPLAY": f"{run.desk.display}.{case.screen}", **(case.env or {})})
            for run in runs:
                run.app.wait_window(viewable=False)

            # Well before the minute: nothing has moved and the server has
            # counted the time as idle.
            first_start = min(run.app.started for run in runs)
            time.sleep(max(0, first_start + 55 - time.monotonic()))
            for run in runs:
                with self.subTest(case=run.case.name, phase="before"):
                    self.assertEqual(run.watcher.events, [], "no motion before the minute is up")
                    self.assertGreater(run.desk.idle_ms(), 5000)
                    self.assertEqual(run.desk.pointer(), run.case.start)

            for run in runs:
                case, desk, watcher, app = run.case, run.desk, run.watcher, run.app
                with self.subTest(case=case.name, phase="nudge"):
                    wait_for(lambda: len(watcher.positions()) >= len(case.moves), 30, "the nudge's motion events")
                    time.sleep(0.3)  # anything more would come now
                    # Not before the minute is up; after it, a loaded machine
                    # may take a moment to wake the program.
                    first = watcher.events[0].time - app.started
                    self.assertGreaterEqual(first, 59.9)
                    self.assertLess(first, 65.0)
                    self.assertEqual(watcher.positions(), case.moves)
                    held = 1 << case.button if case.button else 0
                    self.assertEqual([e.buttons for e in watcher.events if e.kind == "motion"],
                                     [held] * len(case.moves), "the buttons held through each move")
                    raw = [e for e in watcher.events if e.kind == "raw"]
                    self.assertGreaterEqual(len(raw), len(case.moves), "XTest motion reaches raw-motion listeners")
                    self.assertEqual(desk.pointer(), case.end)
                    self.assertLess(desk.idle_ms(), 2000, "the server counts the nudge as input")
                    if case.button:
                        desk.run("xdotool", "mouseup", str(case.button))
                    self.assertIsNone(app.proc.poll())
                    app.signal(signal.SIGTERM)
                    self.assertEqual(app.wait_exit(), 0)
                    self.assertNotIn("nothing keeps", app.output()[1])
        finally:
            for run in runs:
                if run.watcher:
                    run.watcher.stop()
                run.desk.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
