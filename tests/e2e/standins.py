"""The tests' side of the stand-in session services: fakenotify.py (a
notification server) and fakewatcher.py (a StatusNotifierWatcher with a
host), each started on a desktop of panelrig's, waited for until it says
it is ready, and read or driven from there. Their output goes to a file in
the desktop's home, so that what they were asked is there to read while
they run and after they end.

    server = Server(desk, "--first-id", "500")
    shown = server.wait("Notify")
    server.invoke(shown["id"])          # the user presses "Esci"

Every wait ends as soon as its condition holds, a minute at most.
"""

import json
import os
import subprocess

import dbushelp as dh
from harness import wait_for

HERE = os.path.dirname(os.path.abspath(__file__))
NOTIFY = "org.freedesktop.Notifications"
NOTIFY_PATH = "/org/freedesktop/Notifications"
STANDIN = "org.sveglo.test.NotifyStandIn"
WAIT_S = 60


def start(desk, script, name, args):
    """The stand-in `script` with `args`, its output in a file of its own;
    (process, path of that file)."""
    out = os.path.join(desk.home, f"{name}-{len(desk.children)}.out")
    with open(out, "w") as f:
        proc = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, script), *args],
                                env=desk.env(), stdout=f, stderr=subprocess.STDOUT)
    desk.children.append(proc)
    return proc, out


class Server:
    """fakenotify.py, with what it was asked as a list of dicts. It is
    driven at the unique name it had when it became ready, so that a server
    that has handed its name over is still the one asked."""

    def __init__(self, desk, *args):
        self.proc, self.out = start(desk, "fakenotify.py", "notify", args)
        self.bus = desk.bus()
        wait_for(self.ready, WAIT_S, "the stand-in notification server")
        self.unique = dh.name_owner(self.bus, NOTIFY)

    def ready(self):
        if self.proc.poll() is not None:
            raise AssertionError(f"the stand-in notification server ended: {self.lines()}")
        return self.lines()[:1] == ["ready"]

    def lines(self):
        """Whole lines only: a long one may still be being written."""
        with open(self.out) as f:
            return f.read().split("\n")[:-1]

    def calls(self, name=None):
        """The calls it answered; those it failed while not ready
        (--unready-calls) are left out."""
        found = [json.loads(line) for line in self.lines()[1:] if line.startswith("{")]
        return [c for c in found if name in (None, c["call"]) and not c.get("unready")]

    def wait(self, name, count=1, timeout=WAIT_S):
        """The count-th call of that name."""
        return wait_for(lambda: (self.calls(name)[count - 1:] or [None])[0], timeout, f"{name} #{count}")

    def act(self, method, signature, *args):
        """A call on its test interface: what its user does (Invoke, Close)."""
        return self.bus.call_blocking(self.unique, NOTIFY_PATH, STANDIN, method, signature, args, timeout=30)

    def invoke(self, ident, key="menu-1"):
        self.act("Invoke", "us", ident, key)

    def listed(self):
        """The ids it shows now."""
        return [int(i) for i in self.act("List", "")]

    def running(self):
        return self.proc.poll() is None

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)

    def kill(self):
        self.proc.kill()
        self.proc.wait(10)


class Watcher:
    """fakewatcher.py: a StatusNotifierWatcher with a host."""

    def __init__(self, desk, *args):
        self.proc, self.out = start(desk, "fakewatcher.py", "watcher", args)

        def ready():
            if self.proc.poll() is not None:
                raise AssertionError(f"the stand-in watcher ended: {self.output()}")
            return "ready" in self.output()
        wait_for(ready, WAIT_S, "the stand-in watcher")

    def output(self):
        with open(self.out) as f:
            return f.read()

    def unready(self):
        """(method, sender) of each call it failed while "starting"
        (--unready-calls)."""
        return [tuple(line.split()[1:3]) for line in self.output().split("\n") if line.startswith("unready ")]
