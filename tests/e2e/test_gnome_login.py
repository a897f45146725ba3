"""The program at a real GNOME Shell login (gnomerig.py; 43, or 48 from Debian
13's root file system: `test_gnome_login.py [RELEASE]`, bookworm by
default, each test a row on that release): an autostart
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
exit code 0.

Where the releases differ, the row asks the desktop: the icon's colour is
the one GNOME Shell paints it at (the extension's icon actor's opacity:
240 on 43, 255 on 48), the top bar's height Main.panel.height, and the
notification's action is run as its button runs it (43's {label,
callback}; 46 on, an Action whose activate() calls it: GNOME 48 shows the
button only with the pointer on the banner, and the action is the same)."""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dbushelp as dh  # noqa: E402
from desktops import VERSIONS, start  # noqa: E402
from harness import SVEGLO, wait_for  # noqa: E402
from trayhelp import BODY  # noqa: E402

INHIBIT_IDLE = 8
APP_ID = "io.sveglo.Sveglo"

# Our notifications in GNOME Shell's message tray: title, and the labels of
# its actions.
OURS = """Main.messageTray.getSources().flatMap(s => s.notifications).filter(n => n.title === 'Sveglo v1').map(
    n => ({title: n.title, actions: n.actions.map(a => a.label)}))"""
# "Esci" on it, as its button runs it: GNOME 43's action is {label,
# callback}; 46 on, an Action whose activate() calls it.
ESCI = """(() => {
    const n = Main.messageTray.getSources().flatMap(s => s.notifications).filter(n => n.title === 'Sveglo v1')[0];
    const esci = n && n.actions.find(a => a.label === 'Esci');
    if (!esci) return false;
    if (esci.activate)
        esci.activate();
    else
        esci.callback();
    return true;
})()"""
# The opacity GNOME Shell paints the item's icon at (the extension's icon
# actor), per item in the top bar.
ICON_OPACITY = """Object.entries(Main.panel.statusArea).filter(([k]) => k.startsWith('appindicator-')).map(([k, v]) => {
    const find = a => a.constructor.name.endsWith('IconActor') ? a : a.get_children().map(find).find(x => x);
    const icon = find(v);
    return icon ? icon.get_paint_opacity() : null;
})"""

RELEASE = "bookworm"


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
        return {"icon": self.icon(gnome) is not None, "listed": len(gnome.eval(OURS))}

    def icon(self, gnome):
        """The item's icon in the top bar, in the colour GNOME Shell paints
        it at (with no item, none)."""
        opacities = [o for o in gnome.eval(ICON_OPACITY) if o is not None]
        if not opacities:
            return None
        shown = tuple(round(c * opacities[0] / 255) for c in BODY)
        return gnome.find_icon(shown, 4, 20, region=(0, 0, gnome.width, int(gnome.eval("Main.panel.height"))))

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
        with start("gnome", RELEASE, extension=extension, unsafe=True, autostart=SVEGLO,
                   notifications=not late) as gnome:
            app = gnome.autostarted()
            shell = gnome._get("org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell", "ShellVersion")
            report(f"{VERSIONS['gnome', RELEASE]} (ShellVersion {shell}): session ready in {gnome.ready_after:.1f} s")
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
            report(f"{VERSIONS['gnome', RELEASE]}, extension={extension} late={late}: "
                   f"{time.monotonic() - started:.0f} s; "
                   f"stderr {app.stderr().strip()!r}")

    def test_with_the_extension(self):
        self.login(extension=True, late=False)

    def test_without_it_and_the_notification_service_restarted(self):
        self.login(extension=False, late=False)

    def test_without_it_and_the_notification_service_late(self):
        self.login(extension=False, late=True)


if __name__ == "__main__":
    if len(sys.argv) >= 2 and not sys.argv[1].startswith("-") and "." not in sys.argv[1]:
        RELEASE = sys.argv.pop(1)
    unittest.main(verbosity=2)
