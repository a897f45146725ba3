"""What the session-bus tests (test_bus_*.py) share: a private dbus-daemon
with a policy of the test's choosing, and busprobe (the backend's bus
connection and loop on their own, see busprobe.cpp) run on a harness
Desktop with its output read as it comes.

    with Desktop() as desk, PrivateBus(desk.home, deny_add_match=True) as bus:
        probe = Probe(desk, ["watch", "org.example.Name"], bus.address)
        probe.wait_line("owner org.example.Name -")

The bus listens on bus.socket (a path, for a proxy to reach it) and gives
bus.address to its clients. The environment gives BUSPROBE, the probe's binary.
"""

import os
import signal
import subprocess
import threading

from harness import stop_process, wait_for
from rigbase import bus_config

BUSPROBE = os.environ.get("BUSPROBE", "busprobe")

DENY_ADD_MATCH = ('<deny send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus" '
                  'send_member="AddMatch"/>')


class PrivateBus:
    """A dbus-daemon of the test's own, listening on `socket` in `home`;
    with `deny_add_match` its policy refuses every AddMatch, as a
    locked-down bus may."""

    def __init__(self, home, deny_add_match=False):
        config = os.path.join(home, "bus.conf")
        self.socket = os.path.join(home, "bus")
        with open(config, "w") as f:
            f.write(bus_config(f"unix:path={self.socket}", policy=DENY_ADD_MATCH if deny_add_match else ""))
        result = subprocess.run(["dbus-daemon", f"--config-file={config}", "--fork", "--print-address=1",
                                 "--print-pid=1"], capture_output=True, text=True, timeout=20,
                                stdin=subprocess.DEVNULL)
        lines = result.stdout.split()
        if result.returncode != 0 or len(lines) < 2:
            raise AssertionError(f"dbus-daemon did not start ({result.returncode}): {result.stderr.strip()}")
        self.address, self.pid = lines[0], int(lines[1])
        self._conn = None

    def connection(self):
        """The test's own python3-dbus connection to the bus."""
        if self._conn is None:
            import dbus
            self._conn = dbus.bus.BusConnection(self.address)
        return self._conn

    def kill(self):
        try:
            os.kill(self.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass

    def close(self):
        if self._conn is not None:
            try:
                self._conn.close()
            except Exception:
                pass
        self.kill()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class Probe:
    """busprobe on `desk`, with `address` as its session bus (None: no bus
    at all); its stdout lines collect in .lines as they come, its stderr in
    a file (stderr())."""

    def __init__(self, desk, args, address, env=None):
        extra = dict(env or {})
        if address:
            extra["DBUS_SESSION_BUS_ADDRESS"] = address
        else:
            # No address and an empty runtime folder: no bus to be found.
            run = os.path.join(desk.home, "run-nobus")
            os.makedirs(run, mode=0o700, exist_ok=True)
            extra["XDG_RUNTIME_DIR"] = run
        self.errpath = os.path.join(desk.home, f"busprobe-{os.getpid()}-{id(self)}.err")
        self.lines = []
        with open(self.errpath, "w") as err:
            self.proc = subprocess.Popen([BUSPROBE, *args], env=desk.env(extra), stdout=subprocess.PIPE,
                                         stderr=err, text=True)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.append(line.rstrip("\n"))

    def wait_line(self, line, timeout=20):
        wait_for(lambda: line in self.lines, timeout, f"busprobe to say {line!r} (it said {self.lines})")

    def stderr(self):
        with open(self.errpath) as f:
            return f.read()

    def cpu_seconds(self):
        """User and system time the probe has used so far."""
        with open(f"/proc/{self.proc.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def stop(self):
        """SIGTERM, and its exit code."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(20)
        except subprocess.TimeoutExpired:
            stop_process(self.proc)
            raise AssertionError("busprobe did not end on SIGTERM")
        self._reader.join(5)
        return self.proc.returncode
