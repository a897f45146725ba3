"""A compositor that misbehaves: what a real one will not stage on request,
staged by a stand-in (wlhostile.py, a small Wayland server over the raw
wire protocol) with the program as its only client and no X at all.

The stand-in offers no virtual pointer, so the program keeps the session
awake with an idle inhibition from a stand-in org.freedesktop.ScreenSaver
(inhibit_standin.py) on the session's private bus. Each row is one run:
the stand-in set up for one fault (the first rows for none: the control
that shows the others' lines come from their faults), the program started
with its clock held (the heldclock preload), so that its splash stays up
whatever the machine's load; once the splash is up (or its surface waits
for a configure that never comes) and the inhibition is held, the fault
that comes later is staged from outside (an output withdrawn, the display
closed, the output's scale changed and the new buffer refused, read at
once or only after the program has written to the closed connection),
and the clock runs on. In every row:
  - a clear line on stderr, "sveglo: ..." naming what went wrong (none
    where nothing did);
  - no crash and no hang: the program either ends with 0 as at a log-off
    (the display closed or dead) or carries on, not spinning (its CPU time
    over two seconds), and ends with 0 at SIGTERM;
  - the inhibition it held is given back (UnInhibit with its cookie);
  - it broke no rule of the protocol the stand-in checks (a buffer before
    the first configure, a buffer outside its pool, a size that is no
    multiple of its scale);
  - what it committed: the splash at its own size (241x76 with the
    splash's background in its corner) wherever a configure came, however
    odd its size, and at 482x152 with a buffer scale of 2 once the
    output's scale is 2, with no frame between the two (no buffer of the
    old size at the new scale); nothing where no configure came.
"""

import itertools
import json
import os
import signal
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import HELDCLOCK, SVEGLO, wait_for  # noqa: E402
from rigbase import Session  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
STANDIN = os.path.join(HERE, "inhibit_standin.py")
SERVER = os.path.join(HERE, "wlhostile.py")
SPLASH = {"width": 241, "height": 76, "corner": [0xF0, 0xF0, 0xF0]}
ENDS, RUNS = "ends", "runs"
SCREENSAVER = "org.freedesktop.ScreenSaver"

# (row, stand-in options, what the test stages once the splash is up or
# waiting (wlhostile's signals), the program's fate, words its stderr line
# holds, what it commits: "splash", "rescaled" (the splash, then at twice
# its size) or "nothing")
ROWS = [
    ("no fault, layer shell", ["--shell", "layer"], None, RUNS, None, "splash"),
    ("no fault, toplevel", ["--shell", "xdg"], None, RUNS, None, "splash"),
    ("output withdrawn, layer shell", ["--shell", "layer"], signal.SIGUSR1, RUNS, "output", "splash"),
    ("output withdrawn, toplevel", ["--shell", "xdg"], signal.SIGUSR1, RUNS, "output", "splash"),
    ("display closed", ["--shell", "layer"], signal.SIGUSR2, ENDS, "connection", "splash"),
    ("output scale changed to 2", ["--shell", "layer"], signal.SIGHUP, RUNS, None, "rescaled"),
    ("buffer size refused", ["--shell", "layer", "--refuse-buffer", "later"], signal.SIGHUP, ENDS,
     "protocol error 1 on wl_shm_pool@", "splash"),
    ("buffer size refused, the program writing before it reads why",
     ["--shell", "layer", "--refuse-buffer", "behind"], signal.SIGHUP, ENDS, "protocol error 1 on wl_shm_pool@",
     "splash"),
    ("configure of 0x0, layer shell", ["--shell", "layer", "--configure", "zero"], None, RUNS, None, "splash"),
    ("configure of a huge size, layer shell", ["--shell", "layer", "--configure", "huge"], None, RUNS, "100000",
     "splash"),
    ("configure of a huge size, toplevel", ["--shell", "xdg", "--configure", "huge"], None, RUNS, "100000",
     "splash"),
    ("never configured, layer shell", ["--shell", "layer", "--configure", "never"], None, RUNS, "configure",
     "nothing"),
    ("never configured, toplevel", ["--shell", "xdg", "--configure", "never"], None, RUNS, "configure",
     "nothing"),
]


def events(proc):
    return [json.loads(line) for line in proc.stdout().splitlines() if line.startswith("{")]


def own_lines(app):
    """The program's stderr lines but the tray's (no tray host here) and
    libwayland's own report of a protocol error."""
    return [line for line in app.stderr().splitlines()
            if line.strip() and "notification area" not in line and not line.startswith(("wl_", "["))]


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class Hostile(Session):
    kind = "hostile"

    def _start(self):
        self.start_bus()


class HostileCompositor(unittest.TestCase):
    def test_each_fault_gets_a_line_and_no_crash_or_hang(self):
        with Hostile() as session:
            server_script, standin_script = session.install(SERVER), session.install(STANDIN)
            program, clock = session.install(SVEGLO), session.install(HELDCLOCK)
            for n, row in enumerate(ROWS):
                with self.subTest(row[0]):
                    self.check(session, n, server_script, standin_script, program, clock, *row)

    def check(self, session, n, server_script, standin_script, program, clock, name, *row):
        """One row, in a run of its own: every process it starts is gone,
        and the stand-in's name off the bus, when it returns."""
        standin = session.start(["/usr/bin/python3", standin_script, "--screensaver=accept"], name="standin")
        server = app = None
        try:
            standin.wait_output("ready", stream="stdout")
            display = f"wayland-hostile-{n}"
            server = session.start(["/usr/bin/python3", server_script, os.path.join(session.runtime_dir, display)]
                                   + row[0], name="wlhostile")
            server.wait_output('"ready"', stream="stdout")
            hold = session.write(f"home/hold-{n}", "")
            app = session.start([program], env={"WAYLAND_DISPLAY": display, "LD_PRELOAD": clock,
                                                "HELDCLOCK_FILE": hold}, name="sveglo")
            self.check_run(standin, server, app, hold, name, *row)
        finally:
            for proc in (app, server, standin):
                if proc is not None:
                    proc.stop()
            bus = session.bus()
            wait_for(lambda: not bus.name_has_owner(SCREENSAVER), 10, "the stand-in to leave the bus")

    def check_run(self, standin, server, app, hold, name, options, staged, fate, words, committed):
        def seen(kind):
            return [e for e in events(server) if e["event"] == kind]

        def inhibited():
            return [line for line in standin.stdout().splitlines() if '"Inhibit"' in line]

        # The splash up (or its surface waiting for a configure), held up
        # by the program's clock, which stands still until the fault is
        # staged; and the inhibition asked for.
        first = "bind" if committed == "nothing" else "commit"
        wait_for(lambda: seen(first) or not app.running(), 20, f"the stand-in's first {first}")
        wait_for(inhibited, 20, "the inhibition")
        if staged is not None:
            server.signal(staged)
            server.wait_output({signal.SIGHUP: '"rescaled"', signal.SIGUSR1: '"withdrawn"',
                                signal.SIGUSR2: '"closed"'}[staged], stream="stdout")

        if committed == "rescaled":
            wait_for(lambda: [c for c in seen("commit") if (c["width"], c["height"], c["scale"]) == (482, 152, 2)],
                     20, "the splash drawn again at twice its size")
        # The splash's time runs from here.
        os.remove(hold)
        if words is not None:
            wait_for(lambda: [line for line in own_lines(app) if words in line.lower()], 20,
                     f"a line on stderr about the {words}")
        if fate == ENDS:
            self.assertEqual(app.wait_exit(15), 0, app.stderr())
        else:
            # It carries on, its loop asleep: a busy loop would take a core.
            before = cpu_seconds(app.pid)
            time.sleep(2)
            self.assertLess(cpu_seconds(app.pid) - before, 0.5, "no busy loop")
            self.assertTrue(app.running(), app.stderr())
            app.signal(signal.SIGTERM)
            self.assertEqual(app.wait_exit(10), 0, app.stderr())

        lines = own_lines(app)
        print(f"hostile compositor: {name}: exit {app.proc.returncode}; {lines}", file=sys.stderr, flush=True)
        if words is None:
            self.assertEqual(lines, [])
        else:
            self.assertTrue(all(line.startswith("sveglo: ") for line in lines), lines)
        wait_for(lambda: '"UnInhibit"' in standin.stdout(), 10, "the inhibition given back")
        self.assertIn('"args": [303]', [line for line in standin.stdout().splitlines() if '"UnInhibit"' in line][0])

        self.assertEqual(seen("violation"), [])
        made = [(c["width"], c["height"], c["scale"], tuple(c["corner"]), c["acked"]) for c in seen("commit")]
        splash = (SPLASH["width"], SPLASH["height"], 1, tuple(SPLASH["corner"]), True)
        twice = (2 * SPLASH["width"], 2 * SPLASH["height"], 2, tuple(SPLASH["corner"]), True)
        if committed == "rescaled":
            # The splash, then the splash at twice its size, and no frame
            # between them: the old pixels at the new buffer scale would
            # show it at half its size.
            self.assertEqual([kind for kind, _ in itertools.groupby(made)], [splash, twice], made)
        else:
            self.assertEqual(set(made), {"splash": {splash}, "nothing": set()}[committed])


if __name__ == "__main__":
    unittest.main(verbosity=2)
