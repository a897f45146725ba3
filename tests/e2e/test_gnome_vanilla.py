"""The program in a real GNOME Shell 43 session without the AppIndicator
extension, as Debian and Fedora ship GNOME (gnomerig.py): no notification
area of any kind, so a resident notification stands in for the icon.

What GNOME Shell shows is asked of GNOME Shell itself (org.gnome.Shell.Eval
in an unsafe-mode session): its message tray holds the notification
"Sveglo v1" with the one action "Esci", the banner is on screen with the
program's icon in it, and the user's pointer on the banner opens its button
row. Once the banner has gone, GNOME's notification list shows the
notification without buttons (GNOME keeps them for banners); a click on it
there brings the banner back, and a click on "Esci" on it ends the program
with 0, and the notification and the idle inhibition go with it. A second run shows that the
notification goes when a tray host appears (the extension enabled while the
program runs): the icon takes its place in the top bar, never both."""

import os
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dbushelp as dh  # noqa: E402
from gnomerig import Gnome  # noqa: E402
from harness import ARTIFACTS, SVEGLO, poll, wait_for  # noqa: E402
from rigbase import find_colour  # noqa: E402
from trayhelp import BODY  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
DESKTOP_ENTRY = os.path.join(HERE, "..", "..", "res", "io.sveglo.Sveglo.desktop")
SHOWN_BODY = tuple(round(c * 240 / 255) for c in BODY)   # the extension's icon-opacity
INHIBIT_IDLE = 8

# Every notification GNOME Shell's message tray holds: its source's title,
# and of each its title, action labels and whether it is resident.
NOTIFICATIONS = """Main.messageTray.getSources().flatMap(s => s.notifications.map(n => (
    {source: s.title, title: n.title, body: n.bannerBodyText, resident: n.resident,
     actions: n.actions.map(a => a.label)})))"""
# The banner on screen: its notification's title, whether it is expanded,
# and the screen rectangle of each of its buttons. The banner counts as
# expanded once its button row has grown to full height: GNOME marks it
# expanded at once and then eases the row's scale from 0 to 1 and the body
# open, a frame or more later on a loaded machine, and until then a button
# is a line of no height at the body's lower edge, where a click is a click
# on the body.
BANNER = """(() => {
    const tray = Main.messageTray, banner = tray._banner;
    if (!banner || tray._notificationState !== 2)
        return null;
    const [x, y] = banner.get_transformed_position(), [w, h] = banner.get_transformed_size();
    const box = banner._buttonBox;
    const buttons = (box && box.mapped ? box.get_children() : []).map(b => {
        const [bx, by] = b.get_transformed_position(), [bw, bh] = b.get_transformed_size();
        return {label: b.label, x: bx, y: by, w: bw, h: bh};
    });
    const grown = banner._actionBin.scale_y === 1 && banner._bodyStack.layout_manager.expansion === 1;
    return {title: banner.notification.title, rect: [x, y, w, h], expanded: banner.expanded && grown, buttons};
})()"""
# Our notification in the list under the clock, while the list is open: its
# screen rectangle and how many buttons it shows.
LISTED = """Main.panel.statusArea.dateMenu._messageList._notificationSection._messages.filter(
    m => m.notification && m.notification.title === 'Sveglo v1' && m.mapped).map(m => {
    const [x, y] = m.get_transformed_position(), [w, h] = m.get_transformed_size();
    const buttons = m._actionBin ? m._actionBin.get_n_children() : 0;
    return {rect: [x, y, w, h], buttons};
})"""
ESCAPE = 0xff1b


def report(text):
    print(f"gnome: {text}", file=sys.stderr, flush=True)


def ours(notifications):
    return [n for n in notifications if n["title"] == "Sveglo v1"]


class VanillaGnomeShowsTheNotification(unittest.TestCase):
    def start_program(self, gnome):
        # As an installed copy would be: its desktop entry where GNOME looks.
        entry = gnome.path("home", "data", "applications", "io.sveglo.Sveglo.desktop")
        if not os.path.exists(entry):
            shutil.copy(DESKTOP_ENTRY, entry)
            gnome.account.chown(entry)
        return gnome.start([gnome.install(SVEGLO, "sveglo")])

    def test_the_notification_its_esci_and_it_goes_for_a_tray(self):
        started = time.monotonic()
        with Gnome(extension=False, unsafe=True) as gnome:
            report(f"session ready in {gnome.ready_after:.1f} s")
            bus = gnome.bus()
            self.assertIsNone(dh.name_owner(bus, dh.WATCHER))
            app = self.start_program(gnome)

            # GNOME Shell holds it and shows its banner, the program's icon
            # in it, and no icon anywhere in the top bar.
            shown = wait_for(lambda: ours(gnome.eval(NOTIFICATIONS)), 30, "GNOME Shell to hold the notification",
                             step=0.2)
            self.assertEqual(shown, [{"source": "Sveglo", "title": "Sveglo v1", "body": "", "resident": True,
                                      "actions": ["Esci"]}])
            banner = wait_for(lambda: gnome.eval(BANNER), 20, "the banner on screen", step=0.2)
            self.assertEqual(banner["title"], "Sveglo v1")
            x, y, w, h = (round(v) for v in banner["rect"])
            self.assertIsNotNone(find_colour(gnome.screen(), BODY, 8, 20, (x, y, x + w, y + h)),
                                 "the program's icon in the banner")
            self.assertIsNone(gnome.find_icon(BODY, 8, 20), "no icon in the top bar")
            self.assertIn("no notification area", app.stderr())
            wait_for(lambda: gnome.is_inhibited(INHIBIT_IDLE), 20, "gnome-session to hold the inhibition")

            # The user's pointer on the banner opens its button row; the
            # banner stays while the pointer is on it.
            gnome.move_to(x + w // 2, y + h // 2)
            def laid_out(b):
                return b if b and b["expanded"] and b["buttons"] and all(
                    isinstance(v, (int, float)) and v >= 0 for n in b["buttons"] for v in (n["x"], n["y"], n["w"])) \
                    and b["buttons"][0]["w"] > 0 and b["buttons"][0]["h"] > 0 else None
            banner = wait_for(lambda: laid_out(gnome.eval(BANNER)), 10, "the banner's buttons", step=0.1)
            self.assertEqual([b["label"] for b in banner["buttons"]], ["Esci"])
            button = banner["buttons"][0]
            bx, by, bw, bh = (round(button[k]) for k in ("x", "y", "w", "h"))
            # Move within the banner, so that it stays, and take the picture
            # without the rig's remote input (the indicator stays: it is
            # also the program's, for its nudge).
            gnome.move_to(bx + bw // 2, by + bh // 2)
            gnome.stop_input()
            open_banner = wait_for(lambda: laid_out(gnome.eval(BANNER)), 10, "the banner, still open")
            x, y, w, h = (round(v) for v in open_banner["rect"])
            picture = gnome.screenshot("gnome-vanilla-full.png")
            subprocess.run(["convert", picture, "-crop", f"{w + 40}x{y + h + 16}+{x - 20}+0", "+repage",
                            os.path.join(ARTIFACTS, "gnome-notification.png")], check=True, timeout=60)

            # The user moves on; the banner goes, and with it the button.
            gnome.move_to(gnome.width // 2, gnome.height - 100)
            wait_for(lambda: gnome.eval(BANNER) is None, 30, "the banner to go", step=0.2)
            self.assertTrue(app.running())

            # In the list under the clock it has no button; a click on it
            # brings the banner back once the list is closed.
            # The list slides in: its place is read once it has settled.
            # On a loaded machine a click can still land while the list is
            # opening and do nothing; the user would click again, and so
            # does the test, a few times at most.
            clock = (gnome.width // 2, 16)
            banner = None
            for _ in range(3):
                gnome.click(*clock)
                listed = wait_for(lambda: gnome.eval(LISTED), 20, "the notification in GNOME's list", step=0.2)
                self.assertEqual(len(listed), 1, listed)
                self.assertEqual(listed[0]["buttons"], 0)
                settled = [None]
                def still():
                    now = gnome.eval(LISTED)
                    rect = now[0]["rect"] if now else None
                    steady, settled[0] = rect is not None and rect == settled[0], rect
                    return rect if steady else None
                rect = wait_for(still, 20, "the list to settle", step=0.3)
                lx, ly, lw, lh = (round(v) for v in rect)
                gnome.click(lx + lw // 3, ly + lh // 2)
                gnome.key(ESCAPE)
                banner = poll(lambda: gnome.eval(BANNER), 15, step=0.1)
                if banner:
                    break
                report("no banner after the click in the list; the user clicks again")
            self.assertIsNotNone(banner, "the banner, back after a click on the notification in the list")
            self.assertEqual(banner["title"], "Sveglo v1")
            x, y, w, h = (round(v) for v in banner["rect"])
            gnome.move_to(x + w // 2, y + h // 2)
            banner = wait_for(lambda: laid_out(gnome.eval(BANNER)), 10, "the banner's buttons, back", step=0.1)
            self.assertEqual([b["label"] for b in banner["buttons"]], ["Esci"])
            button = banner["buttons"][0]
            bx, by, bw, bh = (round(button[k]) for k in ("x", "y", "w", "h"))

            # "Esci", clicked where the user sees it.
            gnome.click(bx + bw // 2, by + bh // 2)
            self.assertEqual(app.wait_exit(10), 0)
            wait_for(lambda: not ours(gnome.eval(NOTIFICATIONS)), 10, "the notification to go")
            wait_for(lambda: not gnome.is_inhibited(INHIBIT_IDLE), 10, "the inhibition to be given back")
            gnome.stop_input()
            # The program's remote desktop session went with it: nothing
            # shows the remote-control indicator any more.
            wait_for(lambda: gnome.remote_indicator() is None, 10,
                     "the remote-control indicator to go", step=0.2)

            # Again; this time a tray host appears while it runs: the
            # notification goes, the icon comes, never both on show.
            app = self.start_program(gnome)
            wait_for(lambda: ours(gnome.eval(NOTIFICATIONS)), 30, "the notification again", step=0.2)
            gnome.enable_extension()
            service = f"org.kde.StatusNotifierItem-{app.pid}-1"

            def one_way():
                held, icon = ours(gnome.eval(NOTIFICATIONS)), gnome.find_icon(SHOWN_BODY, 4, 20)
                self.assertFalse(held and icon, "the notification and the icon at once")
                return icon if not held else None
            icon = wait_for(one_way, 30, "the icon in place of the notification", step=0.2)
            self.assertLessEqual(icon[1] + icon[3], 32)
            dh.wait_item(bus, lambda e: dh.is_item_of(bus, e, service), timeout=10)
            _, root = dh.get_layout(bus, service, "/MenuBar")
            dh.menu_event(bus, service, "/MenuBar", root.find("_Esci").id)
            self.assertEqual(app.wait_exit(10), 0)
            gnome.wait_no_icon(SHOWN_BODY, 4, 20, timeout=10)
            self.assertEqual(ours(gnome.eval(NOTIFICATIONS)), [])

            self.assertEqual(gnome.extension_warnings(), [])
            self.assertTrue(gnome.shell_alive(), gnome.shell_log()[-3000:])
            report(f"test took {time.monotonic() - started:.0f} s")


if __name__ == "__main__":
    unittest.main()
