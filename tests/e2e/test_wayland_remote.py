"""GNOME Wayland's nudge through Mutter's remote desktop, in the cases a real
GNOME cannot stage: against a stand-in of org.gnome.Mutter.RemoteDesktop
(remote_standin.py) on a headless weston's private bus (weston offers no
virtual pointer, as Mutter does not), with GNOME's session manager standing
in beneath it (inhibit_standin.py) for the inhibition.

One table, one row per case; every row keeps the inhibition confirmed, and
ends with SIGTERM and exit 0:

    late object        the session's interface is not exported for its
                       first two Starts (UnknownMethod): Start is asked
                       again, and a minute after start the nudge goes
                       through the session, +1 then -1; SIGTERM sends Stop
    refused            CreateSession is refused: one line on stderr says
                       so and that apps see the user go idle
    closed, then kept  Mutter closes the session, as the indicator's ×
                       does: one line on stderr; a new Mutter process
                       taking the name over is not asked for a session,
                       since the user closed it
    new Mutter         a new process takes the name over: it is asked for
                       a session of its own, and it gets the Stop; no line
"""

import os
import signal
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import SVEGLO, wait_for  # noqa: E402
from inhibit_standin import confirmed_after  # noqa: E402
from remote_standin import logged  # noqa: E402
from westonrig import Weston  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
REMOTE = os.path.join(HERE, "remote_standin.py")
INHIBIT = os.path.join(HERE, "inhibit_standin.py")
NAME = "org.gnome.Mutter.RemoteDesktop"


def methods(standin, *wanted):
    return [c["method"] for c in logged(standin) if "method" in c and (not wanted or c["method"] in wanted)]


def own_lines(app):
    """The program's stderr lines about the remote desktop."""
    return [line for line in app.stderr().splitlines() if "remote desktop" in line]


class RemoteDesktopCases(unittest.TestCase):
    def start_standin(self, weston, script, *args, label):
        proc = weston.start(["/usr/bin/python3", weston.install(script), *args], name=label)
        self.row_procs.append(proc)
        proc.wait_output("ready", timeout=15, stream="stdout")
        return proc

    def bus_name(self, weston, app):
        bus = weston.bus()
        for name in bus.list_names():
            if name.startswith(":") and int(bus.call_blocking(
                    "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                    "GetConnectionUnixProcessID", "s", (name,), timeout=10)) == app.pid:
                return str(name)
        return None

    def read_so_far(self, weston, app):
        """Returns once the program has read what the bus sent it so far: a
        Ping queued behind it, answered by the program itself."""
        weston.bus().call_blocking(app.bus_name, "/", "org.freedesktop.DBus.Peer", "Ping", "", [], timeout=10)

    def test_cases(self):
        rows = [
            ("late object", self.late_object),
            ("refused", self.refused),
            ("closed, then kept", self.closed_then_kept),
            ("new Mutter", self.new_mutter),
        ]
        with Weston() as weston:
            bus = weston.bus()
            for name, row in rows:
                with self.subTest(name):
                    self.row_procs = []
                    try:
                        gnome = self.start_standin(weston, INHIBIT, "--gnome=accept", label="standin-gnome")
                        row(weston, gnome)
                    finally:
                        # Whatever the row did, the next one starts afresh.
                        for proc in reversed(self.row_procs):
                            proc.stop()
                        for service in (NAME, "org.gnome.SessionManager"):
                            wait_for(lambda: not bus.name_has_owner(service), 10, f"{service} to leave the bus")

    def run_program(self, weston, gnome):
        app = weston.start([weston.install(SVEGLO)])
        self.row_procs.append(app)
        app.bus_name = wait_for(lambda: self.bus_name(weston, app), 15, "the program on the bus")
        wait_for(lambda: confirmed_after([gnome], app.bus_name), 20, "the inhibition confirmed")
        return app

    def end(self, weston, app):
        app.signal(signal.SIGTERM)
        self.assertEqual(app.wait_exit(10), 0, app.stderr())

    def stop(self, weston, *standins):
        for standin in standins:
            standin.stop()
        bus = weston.bus()
        wait_for(lambda: not bus.name_has_owner(NAME), 10, "the remote desktop stand-ins to go")

    def late_object(self, weston, gnome):
        remote = self.start_standin(weston, REMOTE, "--late=2", label="standin-remote")
        app = self.run_program(weston, gnome)
        wait_for(lambda: methods(remote, "Start") == ["Start"] * 3 and "error" not in logged(remote)[-1], 15,
                 "Start asked until the session's object is there")
        wait_for(lambda: len(methods(remote, "NotifyPointerMotionRelative")) >= 2, 90,
                 "the nudge through the session, a minute after start")
        moves = [c["args"] for c in logged(remote) if c.get("method") == "NotifyPointerMotionRelative"]
        self.assertEqual(moves, [[1.0, 0.0], [-1.0, 0.0]])
        self.assertEqual(own_lines(app), [])
        self.end(weston, app)
        wait_for(lambda: "Stop" in methods(remote), 10, "Stop on the way out")
        self.assertEqual(methods(remote, "CreateSession"), ["CreateSession"])
        self.stop(weston, remote)

    def refused(self, weston, gnome):
        remote = self.start_standin(weston, REMOTE, "--refuse", label="standin-remote")
        app = self.run_program(weston, gnome)
        wait_for(lambda: own_lines(app), 15, "a line about the refusal")
        self.read_so_far(weston, app)
        lines = own_lines(app)
        self.assertEqual(len(lines), 1, lines)
        self.assertIn("refused a session", lines[0])
        self.assertIn("see the user go idle", lines[0])
        self.end(weston, app)
        self.stop(weston, remote)

    def closed_then_kept(self, weston, gnome):
        remote = self.start_standin(weston, REMOTE, "--replaceable", label="standin-remote")
        app = self.run_program(weston, gnome)
        wait_for(lambda: "Start" in methods(remote), 15, "the session started")
        remote.signal(signal.SIGUSR2)
        wait_for(lambda: own_lines(app), 15, "a line about the closed session")
        successor = self.start_standin(weston, REMOTE, "--replace", label="standin-remote-2")
        self.read_so_far(weston, app)
        lines = own_lines(app)
        self.assertEqual(len(lines), 1, lines)
        self.assertIn("was closed", lines[0])
        self.assertIn("not opened again", lines[0])
        self.assertEqual(methods(successor), [], "the user's × stands for the whole run")
        self.assertEqual(methods(remote, "CreateSession"), ["CreateSession"])
        self.end(weston, app)
        self.stop(weston, remote, successor)

    def new_mutter(self, weston, gnome):
        remote = self.start_standin(weston, REMOTE, "--replaceable", label="standin-remote")
        app = self.run_program(weston, gnome)
        wait_for(lambda: "Start" in methods(remote), 15, "the session started")
        successor = self.start_standin(weston, REMOTE, "--replace", label="standin-remote-2")
        wait_for(lambda: methods(successor) == ["CreateSession", "Start"], 15, "a session with the new Mutter")
        self.end(weston, app)
        wait_for(lambda: "Stop" in methods(successor), 10, "Stop to the new Mutter")
        self.assertEqual(own_lines(app), [])
        self.stop(weston, remote, successor)


if __name__ == "__main__":
    unittest.main(verbosity=2)
