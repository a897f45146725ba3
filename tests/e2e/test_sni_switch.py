"""Switching between the two ways of showing the tray icon while the
program runs, on one desktop that offers both apart: trayer as the XEmbed
tray, and a stand-in StatusNotifierWatcher (fakewatcher.py) that the test
starts, stops and restarts, on a private session bus.

The icon is always in exactly one place: the item while a watcher with a
host is there, the XEmbed icon (named by WM_CLASS and WM_NAME, without
_NET_WM_PID) once the watcher goes, the item again when a watcher comes back
and reports a host, and the XEmbed icon again when the bus itself dies, which
the program outlives. A peer that holds the item's bus name before the
program gets to it costs the program that name only: the item takes the
next one.

Every step waits on what it expects, never on time: on a loaded machine the
stand-in's own start (Python, python3-dbus, GLib) alone can take many
seconds, so each wait allows a minute and fails at once when a process it
waits on has ended."""

import os
import signal
import subprocess
import sys
import unittest

import dbus

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dbushelp as dh  # noqa: E402
import trayhelp  # noqa: E402
from harness import wait_for  # noqa: E402
from panelrig import PanelDesktop  # noqa: E402

FAKE_WATCHER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fakewatcher.py")

# How long any one step may take before the test fails; a step ends as soon
# as its condition holds.
STEP_S = 60


class Watcher:
    def __init__(self, desk, *args):
        self.out = os.path.join(desk.home, f"watcher-{len(desk.children)}.out")
        with open(self.out, "w") as f:
            self.proc = subprocess.Popen(["/usr/bin/python3", FAKE_WATCHER, *args], env=desk.env(), stdout=f,
                                         stderr=subprocess.STDOUT)
        desk.children.append(self.proc)

        def ready():
            if self.proc.poll() is not None:
                raise AssertionError(f"the stand-in watcher ended ({self.proc.returncode}): {self.output()}")
            return "ready" in self.output()
        wait_for(ready, STEP_S, "the stand-in watcher")

    def output(self):
        with open(self.out) as f:
            return f.read()

    def registered(self, bus, service):
        """The item that owns `service` has registered its path."""
        owner = dh.name_owner(bus, service)
        return owner is not None and f"registered /StatusNotifierItem {owner}" in self.output()

    def stop(self):
        self.proc.terminate()
        self.proc.wait(STEP_S)


def bus_daemon_pid(desk):
    """The private bus's dbus-daemon: the one whose config is in the desktop's home."""
    config = os.path.join(desk.home, "bus.conf")
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                argv = f.read().split(b"\0")
        except OSError:
            continue
        if argv and argv[0].endswith(b"dbus-daemon") and f"--config-file={config}".encode() in argv:
            return int(pid)
    raise AssertionError("no dbus-daemon for the desktop's bus")


class TheIconMovesBetweenWays(unittest.TestCase):
    def assert_only_item(self, desk, app, watcher, service):
        wait_for(lambda: watcher.registered(desk.bus(), service), STEP_S, "the item to register")
        wait_for(lambda: trayhelp.icons(desk, app) == [], STEP_S, "the XEmbed icon to go")
        self.assertIsNotNone(dh.name_owner(desk.bus(), service))

    def assert_only_xembed(self, desk, app, service):
        icon = trayhelp.wait_docked(desk, app, timeout=STEP_S)
        trayhelp.assert_icon_drawn(self, desk, icon)
        self.assertEqual(len(trayhelp.icons(desk, app)), 1)
        return icon

    def test_watcher_comes_goes_and_comes_back_then_the_bus_dies(self):
        with PanelDesktop("xfce", start=False) as desk:
            bus = desk.bus()
            trayhelp.start_trayer(desk)
            watcher = Watcher(desk)
            app = desk.start_app()
            service = f"org.kde.StatusNotifierItem-{app.pid}-1"

            # A watcher with a host: the item, and no XEmbed icon though a
            # tray is there.
            self.assert_only_item(desk, app, watcher, service)

            # The watcher goes: the XEmbed tray takes the icon, and the
            # item's name leaves the bus.
            watcher.stop()
            icon = self.assert_only_xembed(desk, app, service)
            dh.wait_name(bus, service, present=False, timeout=STEP_S)
            # Named for proxies that show XEmbed icons as items; no pid.
            self.assertIn('"sveglo", "Sveglo"', desk.window_property(icon.id, "WM_CLASS"))
            self.assertIn('"sveglo"', desk.window_property(icon.id, "WM_NAME"))
            self.assertIn("not found", desk.window_property(icon.id, "_NET_WM_PID"))

            # A watcher without a host changes nothing; once it reports a
            # host, the item comes back and the XEmbed icon goes.
            watcher = Watcher(desk, "--no-host")
            self.assertEqual(len(trayhelp.icons(desk, app)), 1)
            watcher.proc.send_signal(signal.SIGUSR1)
            self.assert_only_item(desk, app, watcher, service)

            # The bus dies: the program lives on, in the XEmbed tray.
            os.kill(bus_daemon_pid(desk), signal.SIGKILL)
            self.assert_only_xembed(desk, app, service)
            self.assertIsNone(app.proc.poll())

            app.signal(signal.SIGTERM)
            self.assertEqual(app.wait_exit(STEP_S), 0)
            wait_for(lambda: trayhelp.icons(desk) == [], STEP_S, "the icon to go")


class APeerHoldsTheItemName(unittest.TestCase):
    def test_the_icon_shows_all_the_same(self):
        # A peer takes org.kde.StatusNotifierItem-<pid>-1 before the program
        # puts its item up (it does so only once a watcher with a host is
        # there): watchers know the item by the program's connection and
        # its path, so the item registers and answers all the same, and the
        # peer keeps the name.
        with PanelDesktop("xfce", start=False, activation=False) as desk:
            bus = desk.bus()
            app = desk.start_app()
            first = f"org.kde.StatusNotifierItem-{app.pid}-1"
            peer = dbus.bus.BusConnection(desk.bus_address)
            self.addCleanup(peer.close)
            self.assertEqual(peer.request_name(first, dbus.bus.NAME_FLAG_DO_NOT_QUEUE),
                             dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER)
            watcher = Watcher(desk)

            def registered():
                for line in watcher.output().splitlines():
                    if line.startswith("registered /StatusNotifierItem "):
                        name = line.split()[2]
                        pid = bus.call_blocking("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "GetConnectionUnixProcessID", "s", (name,))
                        if int(pid) == app.pid:
                            return name
                return None
            name = wait_for(registered, STEP_S, "the item to register by its path")
            self.assertEqual(dh.item_property(bus, name, "Id"), "sveglo")
            self.assertEqual(dh.name_owner(bus, first), peer.get_unique_name())
            self.assertIsNone(dh.name_owner(bus, f"org.kde.StatusNotifierItem-{app.pid}-2"))
            app.signal(signal.SIGTERM)
            self.assertEqual(app.wait_exit(STEP_S), 0)


if __name__ == "__main__":
    unittest.main()
