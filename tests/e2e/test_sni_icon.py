"""An icon added again with another picture reaches the panel, whatever way
the tray took: as the item's IconPixmap, announced with NewIcon, and as the
notification's image-data, updated in place. The program never changes its
icon, so traydemo (the backend's tray alone, driven from stdin) does it, on
Xvfb with a private bus, a stand-in watcher and a stand-in notification
server."""

import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dbushelp as dh  # noqa: E402
from harness import wait_for  # noqa: E402
from panelrig import PanelDesktop  # noqa: E402
from test_sni_notification import Server, rgba_at  # noqa: E402
from test_sni_switch import Watcher  # noqa: E402
from trayhelp import BODY  # noqa: E402

TRAYDEMO = os.environ.get("TRAYDEMO", "traydemo")
GREEN, RED = (0x10, 0xC0, 0x20), (0xD0, 0x10, 0x10)


def colours(bus, service):
    """(side, RGB at the centre) of each pixmap the item offers."""
    found = []
    for width, height, data in dh.icon_pixmaps(dh.item_properties(bus, service)):
        image, alpha = dh.pixmap_rgba(width, height, data)
        found.append((width, image.pixel(width // 2, height // 2)))
    return found


class ANewPictureReachesThePanel(unittest.TestCase):
    def test_item_then_notification(self):
        with PanelDesktop("xfce", start=False, activation=False) as desk, \
                dh.NameWatch(desk.bus_address, signals=[dh.ITEM_IFACE]) as watch:
            bus = desk.bus()
            server = Server(desk)
            watcher = Watcher(desk)
            demo = subprocess.Popen([TRAYDEMO], env=desk.env(), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                    text=True)
            desk.children.append(demo)
            service = f"org.kde.StatusNotifierItem-{demo.pid}-1"
            wait_for(lambda: watcher.registered(bus, service), 60, "the demo's item")
            sides = [16, 22, 24, 32, 48]
            self.assertEqual(colours(bus, service), [(s, BODY) for s in sides])

            # A new picture: NewIcon, and every size shows it.
            demo.stdin.write("icon 10C020\n")
            demo.stdin.flush()
            signal = watch.wait_signal("NewIcon", timeout=60)
            self.assertEqual(signal.path, "/StatusNotifierItem")
            self.assertEqual(colours(bus, service), [(s, GREEN) for s in sides])

            # Without the watcher the notification stands in, with that
            # picture; another one updates it in place.
            watcher.stop()
            shown = server.wait("Notify")
            self.assertEqual(rgba_at(shown["hints"]["image-data"], 16, 16), (*GREEN, 255))
            demo.stdin.write("icon D01010\n")
            demo.stdin.flush()
            updated = server.wait("Notify", 2)
            self.assertEqual(updated["replaces_id"], shown["id"])
            self.assertEqual(rgba_at(updated["hints"]["image-data"], 16, 16), (*RED, 255))
            self.assertEqual(server.calls("CloseNotification"), [])

            demo.stdin.write("quit\n")
            demo.stdin.flush()
            self.assertEqual(demo.wait(30), 0)
            self.assertEqual(server.wait("CloseNotification")["id"], shown["id"])


if __name__ == "__main__":
    unittest.main()
