"""The loop with the session bus in it (through busprobe): a nested loop run
from inside a bus callback, as an error box raised there runs one, sleeps
between events instead of spinning on the bus it cannot serve, and the bus
catches up once the callback returns; work a loop source posts while the
loop prepares to sleep runs without waiting for something to wake it."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from busrig import Probe, PrivateBus  # noqa: E402
from harness import Desktop  # noqa: E402

# Root-window changes the test makes while the nested loop runs: each wakes
# the loop a pass or two.
NUDGES = 20


class NestedLoopInABusCallback(unittest.TestCase):
    def test_sleeps_between_events_and_the_bus_catches_up_after(self):
        with Desktop() as desk, PrivateBus(desk.home) as bus:
            probe = Probe(desk, ["nested"], bus.address)
            probe.wait_line("nested")
            cpu_before = probe.cpu_seconds()
            for n in range(NUDGES):
                desk.run("xprop", "-root", "-f", "_BUSPROBE_NUDGE", "32c", "-set", "_BUSPROBE_NUDGE", str(n))
            cpu = probe.cpu_seconds() - cpu_before
            desk.run("xprop", "-root", "-f", "_BUSPROBE_DONE", "32c", "-set", "_BUSPROBE_DONE", "1")
            probe.wait_line("second answer")
            passes = [int(line.split()[1]) for line in probe.lines if line.startswith("passes ")]
            print(f"nested loop: {passes} passes, {cpu:.2f} s of CPU over {NUDGES} nudges", file=sys.stderr)
            # A loop that spins on the bus makes thousands of passes in the
            # time the nudges take, and burns a core doing it.
            self.assertEqual(len(passes), 1, probe.lines)
            self.assertLess(passes[0], 10 * NUDGES)
            self.assertLess(cpu, 0.5)
            self.assertEqual(probe.proc.wait(20), 0)
            self.assertEqual(probe.stderr(), "")


class WorkPostedWhilePreparing(unittest.TestCase):
    def test_runs_on_the_same_pass(self):
        # Nothing else would ever wake this loop: no timer, no event, no bus.
        with Desktop() as desk:
            probe = Probe(desk, ["prepare-post"], None)
            probe.wait_line("ran")
            self.assertEqual(probe.proc.wait(20), 0)


if __name__ == "__main__":
    unittest.main()
