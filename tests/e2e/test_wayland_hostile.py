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

The tray's own popup menu meets the same compositor in a table of its
own: a stand-in StatusNotifierWatcher on the bus takes the program's item,
and the test asks the item for its menu (ContextMenu, as swaybar does);
the stand-in then gives the menu's two layer surfaces (the menu, and the
surface over the output beneath it that takes a click elsewhere) their
fault: closed at once, configured at 0x0 or at a huge size, or never
configured. In every row a clear line on stderr, no crash, the item still
answering on the bus while the menu is up and after it, no busy loop, and
exit 0 at SIGTERM, once with the program's clock held so that the
SIGTERM comes while the menu still waits for its configure; where a
configure came, the menu drawn at its own size (its frame's grey in its
corner) and the surface beneath it at the output's.

And a compositor that never gets as far as describing itself, in a table
of its own (wlhostile --greeting), with no X display to fall back on: one
that accepts and hangs up at once, one that sends what is no Wayland
message, and one that stays silent (once left to the end of the
program's 5 s wait, once with SIGTERM while the program waits). Each
gets its own line, and its exit: 1 where no display server answered, 0
at once at the signal, as at a log-off, and no line then.
"""

import contextlib
import itertools
import json
import os
import signal
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dbushelp as dh  # noqa: E402
from harness import HELDCLOCK, SVEGLO, wait_for  # noqa: E402
from rigbase import Session  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
STANDIN = os.path.join(HERE, "inhibit_standin.py")
SERVER = os.path.join(HERE, "wlhostile.py")
WATCHER = os.path.join(HERE, "fakewatcher.py")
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

# The popup menu's rows: (row, the fault of the menu's surfaces (wlhostile
# --menu), whether the program's clock stays held to the end, the words of
# each of its stderr lines (none where the SIGTERM comes first), what the
# menu's surfaces committed: "drawn" or "nothing")
MENU_ROWS = [
    ("menu closed at once", "closed", False, ["closed the menu before it was shown"], "nothing"),
    ("menu configured at 0x0", "zero", False, ["beneath the menu a size of 0 x 0; it takes the output's, 1280 x 720"],
     "drawn"),
    ("menu configured at a huge size", "huge", False,
     ["a menu of 100000 x 100000, which cannot be drawn; it keeps its size",
      "beneath the menu a size of 100000 x 100000; it takes the output's, 1280 x 720"], "drawn"),
    ("menu never configured", "never", False, ["did not configure the menu within 5 s"], "nothing"),
    ("menu never configured, SIGTERM while it waits", "never", True, [], "nothing"),
]
MENU_FRAME = (0x97, 0x97, 0x97)

# A compositor that never describes itself: (row, wlhostile --greeting,
# whether SIGTERM comes while the program waits, its exit code, the words
# of its line about the compositor, or None for no line at all; a line
# follows that X, tried next, is not there either)
STARTUP_ROWS = [
    ("accepts and hangs up at once", "hangup", False, 1,
     'the wayland compositor at "{display}" closed the connection before it described itself'),
    ("sends what is no Wayland message", "garbage", False, 1,
     'the wayland compositor at "{display}" sent what is not the wayland protocol before it described itself'),
    ("accepts and stays silent", "silent", False, 1,
     'the wayland compositor at "{display}" did not describe itself within 5 s'),
    ("accepts and stays silent, SIGTERM while the program waits", "silent", True, 0, None),
]
NO_X = "sveglo: cannot open display: display is not set"
# The edges the menu's surfaces are anchored to (top 1, bottom 2, left 4,
# right 8): the menu to the top left corner (its margins move it to its
# point), the surface beneath it to every edge.
MENU_ANCHOR, BENEATH_ANCHOR = 1 | 4, 1 | 2 | 4 | 8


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

    def check(self, session, n, server_script, standin_script, program, clock, name, options, *row):
        with running(session, f"wayland-hostile-{n}", [server_script] + options, [standin_script], program,
                     clock) as (standin, server, app, hold):
            self.check_run(standin, server, app, hold, name, options, *row)

    def check_run(self, standin, server, app, hold, name, options, staged, fate, words, committed):
        def seen(kind):
            return [e for e in events(server) if e["event"] == kind]

        def inhibited():
            # The program's first question to the PolicyAgent: it has read
            # the grant. (Ended before that, it could not give back what it
            # never heard of: a real service drops a closed connection's.)
            return [line for line in standin.stdout().splitlines() if '"HasInhibition"' in line]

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

    def test_a_compositor_that_never_describes_itself(self):
        with Hostile() as session:
            server_script, program = session.install(SERVER), session.install(SVEGLO)
            for n, (name, greeting, term, code, words) in enumerate(STARTUP_ROWS):
                with self.subTest(name):
                    display = f"wayland-startup-{n}"
                    server = session.start(["/usr/bin/python3", server_script,
                                            os.path.join(session.runtime_dir, display), "--greeting", greeting],
                                           name="wlhostile")
                    try:
                        server.wait_output('"ready"', stream="stdout")
                        app = session.start([program], env={"WAYLAND_DISPLAY": display}, name="sveglo")
                        server.wait_output('"connected"', stream="stdout", timeout=20)
                        if term:
                            app.signal(signal.SIGTERM)
                            sent = time.monotonic()
                        self.assertEqual(app.wait_exit(20), code, app.stderr())
                        # libwayland says in its own words what it could not read.
                        lines = [line for line in own_lines(app) if line.startswith("sveglo: ")]
                        print(f"hostile compositor: {name}: exit {code}"
                              + (f" {time.monotonic() - sent:.2f} s after SIGTERM" if term else "") + f"; {lines}",
                              file=sys.stderr, flush=True)
                        if term:
                            # At once: the 5 s wait would still have more
                            # than 4 s to run.
                            self.assertLess(time.monotonic() - sent, 3.0)
                        self.assertEqual([line.lower() for line in lines],
                                         [f"sveglo: {words.format(display=display)}", NO_X] if words else [])
                    finally:
                        server.stop()

    def test_the_popup_menu_meets_each_fault_with_a_line_and_no_crash_or_hang(self):
        with Hostile() as session:
            server_script, *standin_scripts = [session.install(p) for p in (SERVER, STANDIN, WATCHER)]
            program, clock = session.install(SVEGLO), session.install(HELDCLOCK)
            for n, (name, fault, held, words, committed) in enumerate(MENU_ROWS):
                with self.subTest(name):
                    with running(session, f"wayland-menu-{n}", [server_script, "--shell", "layer", "--menu", fault],
                                 standin_scripts, program, clock) as (standin, server, app, hold):
                        if not held:
                            os.remove(hold)
                        self.check_menu(session.bus(), server, app, name, words, committed)

    def check_menu(self, bus, server, app, name, words, committed):
        def seen(kind):
            return [e for e in events(server) if e["event"] == kind]

        def answers():
            props = dh.item_properties(bus, *item)
            self.assertEqual((props["Id"], props["Status"]), ("sveglo", "Active"))

        item = dh.split_item(dh.wait_item(bus, timeout=20))
        self.assertEqual(dh.raw_call(bus, *item, dh.ITEM_IFACE, "ContextMenu", "ii", (10, 10))[0], "ok")
        # The menu's two surfaces made, and given their fault.
        wait_for(lambda: {e["anchor"] for e in seen("initial")} >= {MENU_ANCHOR, BENEATH_ANCHOR}, 20,
                 "the menu's surfaces")
        answers()
        for phrase in words:
            wait_for(lambda: [line for line in own_lines(app) if phrase in line], 20, f"a line saying '{phrase}'")
        answers()
        # It carries on, its loop asleep, the menu closed or still waiting.
        before = cpu_seconds(app.pid)
        time.sleep(2)
        self.assertLess(cpu_seconds(app.pid) - before, 0.5, "no busy loop")
        answers()
        self.assertTrue(app.running(), app.stderr())
        app.signal(signal.SIGTERM)
        self.assertEqual(app.wait_exit(10), 0, app.stderr())

        lines = own_lines(app)
        print(f"hostile compositor: {name}: exit {app.proc.returncode}; {lines}", file=sys.stderr, flush=True)
        self.assertTrue(all(line.startswith("sveglo: ") for line in lines), lines)
        self.assertEqual(len(lines), len(words), lines)
        self.assertEqual(seen("violation"), [])
        made = {(c["anchor"], c["width"], c["height"], tuple(c["corner"])) for c in seen("commit") if c["anchor"]}
        if committed == "drawn":
            # The menu at its own size, with its frame's grey in the corner;
            # the surface beneath it, transparent, at the output's size.
            self.assertEqual({m[0] for m in made}, {MENU_ANCHOR, BENEATH_ANCHOR}, made)
            self.assertEqual({m[3] for m in made if m[0] == MENU_ANCHOR}, {MENU_FRAME}, made)
            self.assertEqual({m for m in made if m[0] == BENEATH_ANCHOR}, {(BENEATH_ANCHOR, 1280, 720, (0, 0, 0))})
        else:
            self.assertEqual(made, set())


@contextlib.contextmanager
def running(session, display, server_argv, standin_scripts, program, clock):
    """The stand-ins on the bus (the ScreenSaver with a PolicyAgent that
    confirms its grants, then a watcher where its
    script is given), the stand-in compositor (its script and options) and
    the program, its clock held: one row, in a run of its own. Every
    process it starts is gone, and the stand-ins' names off the bus, when
    it returns."""
    procs = []
    try:
        standin = session.start(["/usr/bin/python3", standin_scripts[0], "--screensaver=accept",
                                 "--policyagent=holds"], name="standin")
        procs.append(standin)
        standin.wait_output("ready", stream="stdout")
        for script in standin_scripts[1:]:
            procs.append(session.start(["/usr/bin/python3", script], name="watcher"))
            procs[-1].wait_output("ready", stream="stdout")
        server = session.start(["/usr/bin/python3", server_argv[0], os.path.join(session.runtime_dir, display)]
                               + server_argv[1:], name="wlhostile")
        procs.append(server)
        server.wait_output('"ready"', stream="stdout")
        hold = session.write(f"home/hold-{display}", "")
        app = session.start([program], env={"WAYLAND_DISPLAY": display, "LD_PRELOAD": clock,
                                            "HELDCLOCK_FILE": hold}, name="sveglo")
        procs.append(app)
        yield standin, server, app, hold
    finally:
        for proc in reversed(procs):
            proc.stop()
        bus = session.bus()
        for owner in (SCREENSAVER, dh.WATCHER):
            wait_for(lambda: not bus.name_has_owner(owner), 10, f"{owner} to leave the bus")


if __name__ == "__main__":
    unittest.main(verbosity=2)
