"""A launcher may hand the program its compositor as a connected
descriptor in WAYLAND_SOCKET, with WAYLAND_DISPLAY unset (libwayland's own
way). That is a Wayland session all the same: the program nudges it
through the virtual pointer a minute after start, one pixel right and
back, and runs on (a headless sway; the cursor read by the rig's
PointerWatcher).
"""

import os
import signal
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import SVEGLO, wait_for  # noqa: E402
from rigbase import find_runs  # noqa: E402
from swayrig import Sway  # noqa: E402

WIDTH, HEIGHT = 640, 480
START = (300, 200)
BACKGROUND = (0xF0, 0xF0, 0xF0)   # the splash's


class WaylandSocket(unittest.TestCase):
    def test_a_descriptor_handed_over_in_wayland_socket_is_a_wayland_session(self):
        # What a launcher does: connect, unset WAYLAND_DISPLAY, pass the
        # descriptor's number, exec.
        launcher = ("import os, socket, sys\n"
                    "s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)\n"
                    "s.connect(os.path.join(os.environ['XDG_RUNTIME_DIR'], os.environ.pop('WAYLAND_DISPLAY')))\n"
                    "fd = s.detach()\n"
                    "os.set_inheritable(fd, True)\n"
                    "os.environ['WAYLAND_SOCKET'] = str(fd)\n"
                    "os.execv(sys.argv[1], sys.argv[1:])\n")
        with Sway(xwayland="lazy", width=WIDTH, height=HEIGHT) as sway:
            app = sway.start(["/usr/bin/python3", "-c", launcher, sway.install(SVEGLO)], name="sveglo")
            wait_for(lambda: sway.pointer_devices() == ["0:0:virtual_pointer"], 10,
                     "the program's virtual pointer in sway")
            wait_for(lambda: find_runs(sway.grab(), BACKGROUND) is None, 20, "the splash to go")
            watcher = sway.pointer_watcher()
            sway.cursor_set(*START)
            watcher.wait_position(lambda p: p == START, 5, f"the cursor at {START}")
            seen = len(watcher.positions())
            # The first nudge, a minute after start.
            wait_for(lambda: len(watcher.positions()) >= seen + 2 or not app.running(), 90, "the first nudge")
            self.assertTrue(app.running(), app.stderr())
            self.assertEqual(watcher.positions()[seen:seen + 2], [(START[0] + 1, START[1]), START])
            app.signal(signal.SIGTERM)
            self.assertEqual(app.wait_exit(5), 0)
            self.assertNotIn("nothing keeps", app.stderr())


if __name__ == "__main__":
    unittest.main(verbosity=2)
