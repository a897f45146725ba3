"""The program in a real GNOME Shell 43 session with the AppIndicator
extension, as Ubuntu ships it (gnomerig.py): the icon is in the top bar on
every start, with no warning from the extension in the shell's log and the
shell alive; gnome-session holds the program's idle inhibition while it
runs, so the session stays available past idle-delay; a right click on the
icon opens the menu GNOME Shell draws from the item's layout, a click on
"Esci" in it ends the program with 0 and gives the inhibition back, after
which the same session goes idle: the control that shows the measure can
fail."""

import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dbushelp as dh  # noqa: E402
from gnomerig import Gnome  # noqa: E402
from harness import ARTIFACTS, SVEGLO, wait_for  # noqa: E402
from rigbase import find_colour  # noqa: E402
from trayhelp import BODY, OUTLINE  # noqa: E402

# The extension draws icons at its default icon-opacity, 240 of 255, over
# the black top bar.
SHOWN_BODY = tuple(round(c * 240 / 255) for c in BODY)
SHOWN_OUTLINE = tuple(round(c * 240 / 255) for c in OUTLINE)
IDLE_DELAY = 10           # org.gnome.desktop.session idle-delay, seconds
PAST_DELAY = IDLE_DELAY + 6
STARTS = 4                # starts before the one that is looked at closely
AVAILABLE, IDLE = 0, 3    # org.gnome.SessionManager.Presence status
INHIBIT_IDLE = 8
WHITE = (0xFF, 0xFF, 0xFF)


def report(text):
    print(f"gnome: {text}", file=sys.stderr, flush=True)


class TheExtensionShowsTheIcon(unittest.TestCase):
    def crop(self, source, name, region):
        left, top, right, bottom = region
        path = os.path.join(ARTIFACTS, name)
        subprocess.run(["convert", source, "-crop", f"{right - left}x{bottom - top}+{left}+{top}", "+repage",
                        path], check=True, timeout=60)
        return path

    def esci_text(self, gnome, icon):
        """(left, top, width, height, count) of the white text in the menu
        below the icon: "Esci", the one entry that is not greyed out."""
        left, top, width, height, _ = icon
        region = (max(0, left - 250), top + height + 8, min(gnome.width, left + width + 250), top + height + 200)
        return find_colour(gnome.screen(), WHITE, 24, 20, region)

    def test_icon_every_start_menu_esci_and_the_session_kept_awake(self):
        started = time.monotonic()
        with Gnome(extension=True, idle_delay=IDLE_DELAY, unsafe=False) as gnome:
            report(f"session ready in {gnome.ready_after:.1f} s")
            bus = gnome.bus()
            program = gnome.install(SVEGLO)

            # Start after start, the icon shows in the top bar.
            for n in range(STARTS):
                app = gnome.start([program])
                service = f"org.kde.StatusNotifierItem-{app.pid}-1"
                dh.wait_item(bus, lambda e: dh.is_item_of(bus, e, service), timeout=30)
                gnome.wait_icon(SHOWN_BODY, tolerance=4, min_count=20, timeout=30)
                app.signal(15)
                self.assertEqual(app.wait_exit(10), 0)
                gnome.wait_no_icon(SHOWN_BODY, tolerance=4, min_count=20, timeout=30)

            app = gnome.start([program])
            service = f"org.kde.StatusNotifierItem-{app.pid}-1"
            entry = dh.wait_item(bus, lambda e: dh.is_item_of(bus, e, service), timeout=30)
            # The extension lists an item registered by its path as
            # "<unique name>@<path>".
            self.assertEqual(entry, f"{dh.name_owner(bus, service)}@/StatusNotifierItem")
            icon = gnome.wait_icon(SHOWN_BODY, tolerance=4, min_count=20, timeout=30)
            left, top, width, height, _ = icon
            self.assertTrue(top + height <= 32 and left > gnome.width // 2, icon)
            shot = gnome.grab()
            self.assertIsNotNone(find_colour(shot, SHOWN_OUTLINE, 8, 8,
                                             (left - 4, top - 4, left + width + 4, top + height + 4)),
                                 "the icon's dark outline around its body")
            picture = gnome.screenshot("gnome-full.png")
            self.crop(picture, "gnome-topbar-icon.png", (gnome.width - 420, 0, gnome.width, 32))

            # gnome-session holds the inhibition; past idle-delay the session
            # is still available.
            wait_for(lambda: gnome.is_inhibited(INHIBIT_IDLE), 20, "gnome-session to say idle is inhibited")
            held = [i for i in gnome.inhibitors() if i[2] & INHIBIT_IDLE]
            self.assertEqual(len(held), 1, gnome.inhibitors())
            self.assertTrue(held[0][0], "a real application id, never an empty one")
            # The starts above leave the session without input for as long
            # as a loaded machine takes over them, and between two programs
            # nothing holds it: it may have gone idle before this one's
            # inhibition came, and an inhibition never brings it back. So
            # the user touches the pointer once, as anyone starting the
            # program has, and the watch starts from there.
            gnome.move_to(gnome.width // 2, gnome.height // 2)
            gnome.stop_input()
            wait_for(lambda: gnome.presence() == AVAILABLE, 10, "the session to be available after input",
                     step=0.2)
            wait_for(lambda: gnome.idle_ms() >= PAST_DELAY * 1000, PAST_DELAY + 30,
                     f"{PAST_DELAY} s without input", step=0.5)
            idle_s, presence = gnome.idle_ms() / 1000, gnome.presence()
            report(f"while running: IsInhibited(8) {gnome.is_inhibited(INHIBIT_IDLE)}, inhibitor {held[0]}, "
                   f"idle {idle_s:.1f} s with idle-delay {IDLE_DELAY} s, Presence {presence}")
            self.assertEqual(presence, AVAILABLE)
            self.assertTrue(gnome.is_inhibited(INHIBIT_IDLE))

            # A right click on the icon: GNOME Shell's menu, drawn from the
            # item's layout, with the title greyed and "Esci" in white.
            gnome.pointer()
            icon = gnome.wait_icon(SHOWN_BODY, tolerance=4, min_count=20, timeout=10)
            left, top, width, height, _ = icon
            gnome.click(left + width // 2, top + height // 2, "right")
            text = wait_for(lambda: self.esci_text(gnome, icon), 10, "the menu's Esci under the icon", step=0.2)
            # The picture without the rig's remote input; the menu stays
            # open. The remote-control indicator stays: the program's own
            # remote desktop session, its nudge, shows it too.
            gnome.stop_input()
            icon = gnome.wait_icon(SHOWN_BODY, tolerance=4, min_count=20, timeout=10)
            text = wait_for(lambda: self.esci_text(gnome, icon), 10, "the menu, still open", step=0.2)
            picture = gnome.screenshot("gnome-full-menu.png")
            self.crop(picture, "gnome-topbar-menu.png", (gnome.width - 420, 0, gnome.width, 150))
            self.assertTrue(app.running())

            # "Esci", clicked where the user sees it.
            gnome.pointer()
            icon = gnome.wait_icon(SHOWN_BODY, tolerance=4, min_count=20, timeout=10)
            text = wait_for(lambda: self.esci_text(gnome, icon), 10, "the menu beside the indicator", step=0.2)
            tleft, ttop, twidth, theight, _ = text
            gnome.click(tleft + twidth // 2, ttop + theight // 2, "left")
            self.assertEqual(app.wait_exit(10), 0)
            dh.wait_name(bus, service, present=False, timeout=10)
            wait_for(lambda: entry not in dh.registered_items(bus), 10, "the extension to drop the item")
            gnome.wait_no_icon(SHOWN_BODY, tolerance=4, min_count=20, timeout=10)
            wait_for(lambda: not gnome.is_inhibited(INHIBIT_IDLE), 10, "the inhibition to be given back")
            self.assertEqual(gnome.inhibitors(), [])

            # The control: without the program, the same session goes idle
            # once idle-delay has passed without input.
            gnome.move_to(gnome.width // 2, gnome.height // 2)
            gnome.stop_input()
            wait_for(lambda: gnome.presence() == IDLE, IDLE_DELAY + 30, "the session to go idle", step=0.2)
            idle_s = gnome.idle_ms() / 1000
            report(f"after Esci: IsInhibited(8) {gnome.is_inhibited(INHIBIT_IDLE)}, Presence {IDLE} "
                   f"after {idle_s:.1f} s idle")
            self.assertGreaterEqual(idle_s, IDLE_DELAY - 1)

            # Nothing from the extension about the item, and the shell the
            # session started with still runs.
            self.assertEqual(gnome.extension_warnings(), [])
            self.assertTrue(gnome.shell_alive(), gnome.shell_log()[-3000:])
            report(f"{STARTS + 1} starts, each with the icon; test took {time.monotonic() - started:.0f} s")


if __name__ == "__main__":
    unittest.main()
