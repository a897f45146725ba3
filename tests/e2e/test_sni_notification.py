"""Where a session has no notification area at all (no StatusNotifierWatcher
with a host, no XEmbed tray, as in vanilla GNOME), a resident desktop
notification stands in for the tray icon. Checked on Xvfb with openbox, a
private session bus that starts no installed service, and a stand-in
notification server (fakenotify.py), which a test starts, stops, restarts
and has act as its user would:

- it is sent once the tray's wait is over: the menu's title as summary,
  "Esci" as action, resident, never expiring, with the icon as image-data,
  the desktop entry and the sender's pid (which GNOME Shell 43 requires);
- "Esci" invoked on it ends the program with exit code 0, exactly as the
  menu's "Esci"; the "default" action (a click on its body) sends it again
  in place with a banner (GNOME shows its buttons on banners only), and
  signals from anyone but the server do nothing;
- dismissed by the user, it comes back at once, quietly (low urgency), and
  the program keeps running;
- a watcher with a host that appears takes the icon: the notification is
  withdrawn before the item takes its name; when the watcher goes it comes
  back; an XEmbed tray that appears takes it too;
- a server that restarts gets it again, as a replacement for the old one;
  one without actions counts as none, and a server that appears later is
  used;
- one line on stderr says that no notification area was found, once, and
  why no notification stands in either, as it was: a server that said no
  is said to have refused, one that kept silent not to have answered."""

import os
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dbus  # noqa: E402

import dbushelp as dh  # noqa: E402
import trayhelp  # noqa: E402
from harness import SVEGLO, wait_for  # noqa: E402
from panelrig import PanelDesktop  # noqa: E402
from standins import HERE, NOTIFY, NOTIFY_PATH, Server  # noqa: E402
from trayhelp import BODY  # noqa: E402

NO_AREA = "no notification area"


def start_program(desk):
    """The program with its stderr in a file, readable while it runs."""
    err = os.path.join(desk.home, f"sveglo-{len(desk.apps)}.err")
    app = desk.start_app(command=["/bin/sh", "-c", 'exec "$0" 2>"$1"', SVEGLO, err])
    app.err_path = err
    return app


def stderr_of(app):
    try:
        with open(app.err_path) as f:
            return f.read()
    except FileNotFoundError:  # the shell has not made it yet
        return ""


def rgba_at(image_data, x, y):
    width, height, stride, alpha, bits, channels, data = image_data
    data = bytes.fromhex(data)
    return tuple(data[y * stride + x * channels:y * stride + x * channels + 4])


class TheNotificationStandsInForTheIcon(unittest.TestCase):
    def desktop(self):
        desk = PanelDesktop("xfce", start=False, activation=False)
        self.addCleanup(desk.close)
        return desk

    def test_shown_dismissed_comes_back_and_esci_ends_the_program(self):
        desk = self.desktop()
        server = Server(desk)
        app = start_program(desk)

        shown = server.wait("Notify")
        self.assertEqual((shown["app_name"], shown["summary"], shown["replaces_id"], shown["expire_timeout"]),
                         ("Sveglo", "Sveglo v1", 0, 0))
        self.assertEqual(shown["actions"], ["default", "Sveglo v1", "menu-1", "Esci"])
        hints = shown["hints"]
        self.assertEqual((hints["resident"], hints["urgency"], hints["sender-pid"], hints["desktop-entry"]),
                         (True, 1, app.pid, "io.sveglo.Sveglo"))
        self.assertNotIn("transient", hints)
        width, height, stride, alpha, bits, channels, _ = hints["image-data"]
        self.assertIn(width, (32, 48))
        self.assertEqual((height, stride, alpha, bits, channels), (width, 4 * width, True, 8, 4))
        self.assertEqual(rgba_at(hints["image-data"], width // 2, height // 2), (*BODY, 255))
        # No icon beside it.
        self.assertIsNone(dh.name_owner(desk.bus(), f"org.kde.StatusNotifierItem-{app.pid}-1"))
        wait_for(lambda: NO_AREA in stderr_of(app), 60, "the line about the missing notification area")

        # A click on its body sends it again in its place, with a banner;
        # another id, and an action sent by anyone but the server, change
        # nothing.
        ident = shown["id"]
        server.act("Invoke", "us", ident, "default")
        banner = server.wait("Notify", 2)
        self.assertEqual((banner["summary"], banner["actions"], banner["replaces_id"], banner["hints"]["urgency"]),
                         ("Sveglo v1", shown["actions"], ident, 1))
        server.act("Invoke", "us", ident + 100, "menu-1")
        desk.bus().send_message(self.fake_action(ident))
        # The user dismisses it: it comes back, quietly, and the program runs on.
        server.act("Close", "uu", ident, 2)
        again = server.wait("Notify", 3)
        self.assertEqual((again["summary"], again["actions"], again["replaces_id"]),
                         ("Sveglo v1", shown["actions"], 0))
        self.assertEqual((again["hints"]["resident"], again["hints"]["urgency"]), (True, 0))
        self.assertIsNone(app.proc.poll())

        # "Esci" on it: the program ends with 0 and withdraws it.
        server.act("Invoke", "us", again["id"], "menu-1")
        self.assertEqual(app.wait_exit(30), 0)
        self.assertEqual(server.wait("CloseNotification")["id"], again["id"])
        self.assertEqual(len(server.calls("CloseNotification")), 1)
        self.assertEqual(len(server.calls("Notify")), 3)
        self.assertEqual(stderr_of(app).count(NO_AREA), 1, stderr_of(app))

    @staticmethod
    def fake_action(ident):
        message = dbus.lowlevel.SignalMessage(NOTIFY_PATH, NOTIFY, "ActionInvoked")
        message.append(dbus.UInt32(ident), "menu-1", signature="us")
        return message

    def test_withdrawn_for_a_tray_and_back_when_it_goes(self):
        desk = self.desktop()
        bus = desk.bus()
        server = Server(desk)
        with dh.NameWatch(desk.bus_address, calls=[NOTIFY]) as watch:
            app = start_program(desk)
            service = f"org.kde.StatusNotifierItem-{app.pid}-1"
            first = server.wait("Notify")

            # A watcher with a host: the notification is withdrawn, then the
            # item takes its name and registers.
            watcher = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "fakewatcher.py")], env=desk.env(),
                                       stdout=subprocess.PIPE, text=True)
            desk.children.append(watcher)
            self.assertEqual(server.wait("CloseNotification")["id"], first["id"])
            appeared = watch.wait(service, appeared=True, timeout=60)
            closed = watch.wait_call("CloseNotification", timeout=60)
            self.assertLess(closed.time, appeared[3], "withdrawn before the item took its name")
            dh.wait_item(bus, lambda e: dh.is_item_of(bus, e, service), timeout=60)

            # The watcher goes: the item leaves, the notification comes back.
            watcher.terminate()
            watcher.wait(10)
            back = server.wait("Notify", 2)
            self.assertEqual((back["summary"], back["hints"]["urgency"]), ("Sveglo v1", 0))
            dh.wait_name(bus, service, present=False, timeout=60)

            # An XEmbed tray: the notification is withdrawn, the icon docks.
            trayhelp.start_trayer(desk)
            self.assertEqual(server.wait("CloseNotification", 2)["id"], back["id"])
            trayhelp.wait_docked(desk, app)
            self.assertEqual(len(server.calls("Notify")), 2)

            app.signal(signal.SIGTERM)
            self.assertEqual(app.wait_exit(30), 0)
            self.assertEqual(stderr_of(app).count(NO_AREA), 1, stderr_of(app))

    def test_a_server_that_comes_late_restarts_or_cannot_show_commands(self):
        desk = self.desktop()
        app = start_program(desk)
        # No server at all: the program says so, and runs on.
        wait_for(lambda: "no desktop notification either" in stderr_of(app), 60, "the line about no server")
        self.assertIsNone(app.proc.poll())

        # A server without actions counts as none: nothing is shown on it.
        mute = Server(desk, "--caps", "body,persistence")
        mute.wait("GetCapabilities")
        mute.stop()
        self.assertEqual(mute.calls("Notify"), [])

        # A server that can: the notification is sent to it.
        first = Server(desk)
        shown = first.wait("Notify")
        self.assertEqual(shown["summary"], "Sveglo v1")

        # It restarts: the new one gets the notification anew, asked to
        # replace the old one (a server that keeps what it showed across a
        # restart, as GNOME Shell does, then lists one).
        first.stop()
        second = Server(desk, "--first-id", "500")
        again = second.wait("Notify")
        self.assertEqual((again["summary"], again["replaces_id"], again["id"]), ("Sveglo v1", shown["id"], 500))

        second.act("Invoke", "us", 500, "menu-1")
        self.assertEqual(app.wait_exit(30), 0)
        self.assertEqual(stderr_of(app).count(NO_AREA), 1, stderr_of(app))
        self.assertEqual(stderr_of(app).count("no desktop notification either"), 1, stderr_of(app))

    def test_the_line_says_why_no_notification_stands_in(self):
        rows = [
            ("refused", "the notification server refused to say what it can show "
                        "(org.freedesktop.DBus.Error.AccessDenied)", "did not answer"),
            ("silent", "the notification server did not answer within 5 s", "refused"),
        ]
        for fault, said, unsaid in rows:
            with self.subTest(fault), PanelDesktop("xfce", start=False, activation=False) as desk:
                server = Server(desk, "--caps-fault", fault)
                app = start_program(desk)
                server.wait("GetCapabilities")
                wait_for(lambda: "no desktop notification either" in stderr_of(app), 60, "the line about no server")
                err = stderr_of(app)
                self.assertIn(said, err)
                self.assertNotIn(unsaid, err)
                self.assertNotIn("no notification server", err)
                self.assertEqual(server.calls("Notify"), [])
                app.signal(signal.SIGTERM)
                self.assertEqual(app.wait_exit(30), 0)


if __name__ == "__main__":
    unittest.main()
