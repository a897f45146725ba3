"""Session buses that never let the program in (hostilebus.py), with an
XEmbed tray (trayer) on the desktop: whatever the bus does, the icon docks
in the tray within seconds of the start, the program says on stderr what
happened to the bus, in words that fit the fault, and it keeps running.
The cases run side by side, one program each, on one desktop.

And a bus that lets the program in late, once the icon is in the tray,
with a watcher and its host on it: the icon moves over to the item as it
would for any watcher that turns up, and is never in both places."""

import os
import signal
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import trayhelp  # noqa: E402
import dbushelp as dh  # noqa: E402
from busrig import PrivateBus  # noqa: E402
from harness import Desktop, stop_process, wait_for  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
HOSTILE_BUS = os.path.join(HERE, "hostilebus.py")
FAKE_WATCHER = os.path.join(HERE, "fakewatcher.py")

# The icon must be docked this long after the start at the latest. The
# program gives the bus three seconds (3.1 s measured on an idle machine);
# the rest is a loaded machine's room for starting five programs and for
# this test's own looking: beside two CPU hogs and seven other tests up to
# 16 s were seen in all, and 12.6 s where the program does not wait at all.
# Left to itself, sd-bus would take 90 s or more.
BOUND_S = 30

# (case, hostilebus mode, what stderr must say, with {address} for the
# address the program was given)
CASES = [
    ("accepts, never answers", "silent", "the session bus at {address} did not finish the login within"),
    ("never accepts", "noaccept", "the session bus at {address} did not accept the connection within"),
    ("answers the login with garbage", "garbage",
     "the session bus at {address} refused the login or answered it with something that is not D-Bus"),
    ("refuses the connection", "closed", "cannot connect to the session bus at {address}: Connection refused"),
    ("a dead daemon's socket", "stale", "cannot connect to the session bus at {address}: Connection refused"),
]


class Run:
    """One case: its hostile bus and the program on it, with stderr read as
    it comes."""

    def __init__(self, desk, name, mode, expected, *more):
        self.name = name
        folder = os.path.join(desk.home, mode)
        os.makedirs(folder)
        self.bus = subprocess.Popen(["/usr/bin/python3", HOSTILE_BUS, mode, folder, *more],
                                    stdout=subprocess.PIPE, text=True)
        first = self.bus.stdout.readline().split()
        if first[:1] != ["address"]:
            raise AssertionError(f"hostilebus {mode} did not start: {first}")
        self.address = first[1]
        self.expected = expected.format(address=self.address)
        self.app = desk.start_app(env={"DBUS_SESSION_BUS_ADDRESS": self.address})
        self.err = []
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        self.docked_after = None

    def _read(self):
        for line in self.app.proc.stderr:
            self.err.append(line.rstrip("\n"))

    def end(self):
        """SIGTERM; the exit code. The program's output is taken here."""
        self.app.signal(signal.SIGTERM)
        code = self.app.wait_exit()
        self._reader.join(10)
        self.app._output = (self.app.proc.stdout.read(), "\n".join(self.err))
        return code

    def close(self):
        stop_process(self.bus)
        self.bus.stdout.close()


class HostileBus(unittest.TestCase):
    def test_the_icon_docks_in_xembed_and_stderr_says_what_happened(self):
        with Desktop() as desk:
            trayhelp.start_trayer(desk)
            runs = []
            try:
                for name, mode, expected in CASES:
                    runs.append(Run(desk, name, mode, expected))

                # All are watched at once, so each one's time is its own.
                def all_docked():
                    for run in runs:
                        if run.docked_after is None:
                            found = [i for i in trayhelp.icons(desk, run.app) if i.docked and i.viewable]
                            if found:
                                run.docked_after = time.monotonic() - run.app.started
                    return all(run.docked_after is not None for run in runs)
                wait_for(all_docked, 60, "every icon to dock", step=0.05)

                for run in runs:
                    print(f"{run.name}: docked in XEmbed {run.docked_after:.2f} s after the start", file=sys.stderr)
                    with self.subTest(run.name):
                        self.assertLess(run.docked_after, BOUND_S)
                        wait_for(lambda: any(run.expected in line for line in run.err), 30,
                                 f"{run.name}: {run.expected!r} on stderr (it said {run.err})")
                        # Said once, and in those words only.
                        self.assertEqual(len(run.err), 1, run.err)
                        self.assertNotIn("Connection reset by peer", run.err[0])
                        # Still there, and still the only icon of its program.
                        self.assertEqual(len(trayhelp.icons(desk, run.app)), 1)
                        self.assertEqual(run.end(), 0)
            finally:
                for run in runs:
                    run.close()


class LateBus(unittest.TestCase):
    def test_a_bus_that_lets_the_program_in_late_gets_the_icon(self):
        with Desktop() as desk, PrivateBus(desk.home) as bus:
            trayhelp.start_trayer(desk)
            out = os.path.join(desk.home, "watcher.out")
            with open(out, "w") as f:
                watcher = subprocess.Popen(["/usr/bin/python3", FAKE_WATCHER], stdout=f, stderr=subprocess.STDOUT,
                                           env=desk.env({"DBUS_SESSION_BUS_ADDRESS": bus.address}))
            desk.children.append(watcher)

            def said():
                with open(out) as f:
                    return f.read()

            def watcher_ready():
                if watcher.poll() is not None:
                    raise AssertionError(f"the stand-in watcher ended: {said()}")
                return "ready" in said()
            wait_for(watcher_ready, 60, "the stand-in watcher")

            run = Run(desk, "lets the program in late", "late", "", bus.socket)
            try:
                # The program stops waiting and docks in the tray; only then
                # does the bus let it in (well within its 10 s for the
                # login, unless the machine is very slow indeed).
                trayhelp.wait_docked(desk, run.app, timeout=60)
                run.bus.send_signal(signal.SIGUSR1)

                service = f"org.kde.StatusNotifierItem-{run.app.pid}-1"

                def registered():
                    owner = dh.name_owner(bus.connection(), service)
                    return owner is not None and f"registered /StatusNotifierItem {owner}" in said()
                wait_for(registered, 60, "the item to register on the late bus")
                wait_for(lambda: trayhelp.icons(desk, run.app) == [], 60, "the XEmbed icon to go")
                self.assertEqual(run.err, [])
                self.assertEqual(run.end(), 0)
            finally:
                run.close()


if __name__ == "__main__":
    unittest.main()
