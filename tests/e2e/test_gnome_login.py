"""The program at a real GNOME Shell 43 login (gnomerig.py): an autostart
entry in the account's ~/.config/autostart, which gnome-session starts with
the rest of the session, as a user's login does. One row per kind of
login:

- with the AppIndicator extension (Ubuntu's GNOME): the icon in the top bar
  and no notification in GNOME's list;
- without it (Debian's and Fedora's GNOME): the notification in GNOME's
  list and no icon; then GNOME's notification service (the gjs relay that
  owns org.freedesktop.Notifications and hands every call to GNOME Shell)
  killed and brought back: GNOME Shell keeps what the dead relay passed
  it, and the program has the new relay replace it, so that one
  "Sveglo v1" is listed, and its Esci reaches the program;
- without it, and the notification service up only seconds after the
  program first asked for it: the notification comes all the same.

Every row ends the same way: exactly one presence, gnome-session holding
the idle inhibition (IsInhibited(8), and GetInhibitors naming
io.sveglo.Sveglo), and "Esci" (the item's menu entry, or the action of the
notification GNOME lists, run as its button would) ending the program with
exit code 0."""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dbushelp as dh  # noqa: E402
from gnomerig import Gnome  # noqa: E402
from harness import SVEGLO, wait_for  # noqa: E402
from trayhelp import BODY  # noqa: E402

SHOWN_BODY = tuple(round(c * 240 / 255) for c in BODY)   # the extension's icon-opacity
INHIBIT_IDLE = 8
APP_ID = "io.sveglo.Sveglo"

# Our notifications in GNOME Shell's message tray: title, and the labels of
# its actions.
OURS = """Main.messageTray.getSources().flatMap(s => s.notifications).filter(n => n.title === 'Sveglo v1').map(
    n => ({title: n.title, actions: n.actions.map(a => a.label)}))"""
# "Esci" on it, as its button runs it.
ESCI = """(() => {
    const n = Main.messageTray.getSources().flatMap(s => s.notifications).filter(n => n.title === 'Sveglo v1')[0];
    const esci = n && n.actions.find(a => a.label === 'Esci');
    if (!esci) return false;
    esci.callback();
    return true;
})()"""


def report(text):
    print(f"gnome login: {text}", file=sys.stderr, flush=True)


def items_of(bus, pid):
    """The unique names whose item the watcher lists, of the program's
    connection."""
    found = []
    for entry in dh.registered_items(bus):
        name = dh.split_item(entry)[0]
        try:
            if int(bus.call_blocking("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                     "GetConnectionUnixProcessID", "s", (name,), timeout=10)) == pid:
                found.append(name)
        except Exception:
            pass
    return found


class ALogin(unittest.TestCase):
    def presences(self, gnome, app):
        return {"icon": gnome.find_icon(SHOWN_BODY, 4, 20) is not None,
                "listed": len(gnome.eval(OURS))}

    def one_presence(self, gnome, app, want):
        """Waits until what is shown is `want` alone, and stays so for a
        moment."""
        last = [None]

        def settled():
            now = self.presences(gnome, app)
            steady, last[0] = now == last[0], now
            return now if steady and now == want else None
        try:
            return wait_for(settled, 60, f"exactly one presence, {want}", step=0.5)
        except AssertionError as e:
            raise AssertionError(f"{e}; shown last: {last[0]}") from None

    def assert_kept_awake(self, gnome):
        wait_for(lambda: gnome.is_inhibited(INHIBIT_IDLE), 30, "gnome-session to hold the inhibition")
        held = [i for i in gnome.inhibitors() if i[2] & INHIBIT_IDLE]
        self.assertEqual([i[0] for i in held], [APP_ID], gnome.inhibitors())

    def login(self, extension, late):
        started = time.monotonic()
        with Gnome(extension=extension, unsafe=True, autostart=SVEGLO, notifications=not late) as gnome:
            app = gnome.autostarted()
            report(f"session ready in {gnome.ready_after:.1f} s")
            if late:
                # GNOME's notification service comes up seconds after the
                # program first asked for it.
                wait_for(lambda: "no desktop notification either" in app.stderr(), 60,
                         "the program to find no notification server", step=0.1)
                time.sleep(5)
                gnome.start_notifications()
            if extension:
                self.one_presence(gnome, app, {"icon": True, "listed": 0})
            else:
                self.one_presence(gnome, app, {"icon": False, "listed": 1})
                self.assertEqual(gnome.eval(OURS), [{"title": "Sveglo v1", "actions": ["Esci"]}])
                self.assertEqual(items_of(gnome.bus(), app.pid), [])
            self.assert_kept_awake(gnome)

            if not extension and not late:
                # The relay killed and brought back: one listed, and its
                # Esci reaches the program.
                gnome.kill_notifications()
                gnome.start_notifications()
                self.one_presence(gnome, app, {"icon": False, "listed": 1})
                self.assertTrue(app.running())

            if extension:
                bus = gnome.bus()
                name = items_of(bus, app.pid)[0]
                _, root = dh.get_layout(bus, name, "/MenuBar")
                dh.menu_event(bus, name, "/MenuBar", root.find("_Esci").id)
            else:
                self.assertTrue(gnome.eval(ESCI))
            self.assertEqual(app.exit_code(), 0)
            self.assertNotIn("refused", app.stderr())
            wait_for(lambda: not gnome.is_inhibited(INHIBIT_IDLE), 20, "the inhibition to be given back")
            wait_for(lambda: gnome.eval(OURS) == [], 20, "the notification to go")
            self.assertTrue(gnome.shell_alive(), gnome.shell_log()[-3000:])
            report(f"extension={extension} late={late}: {time.monotonic() - started:.0f} s; "
                   f"stderr {app.stderr().strip()!r}")

    def test_with_the_extension(self):
        self.login(extension=True, late=False)

    def test_without_it_and_the_notification_service_restarted(self):
        self.login(extension=False, late=False)

    def test_without_it_and_the_notification_service_late(self):
        self.login(extension=False, late=True)


if __name__ == "__main__":
    unittest.main()
