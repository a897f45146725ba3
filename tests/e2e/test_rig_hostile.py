"""Self-checks of the stand-in compositor (wlhostile.py) with real Wayland
clients from Debian and no part of the program: swaybg (a layer-shell
client of sway's) and weston-simple-shm (an xdg toplevel of weston's)
each get their configure and commit a buffer the stand-in reads back
(swaybg's colour, at the output's size: the anchors understood), a refused
buffer reaches the client as libwayland's protocol error, a new scale of
the output makes swaybg draw again at that scale, a withdrawn output and a
closed display reach the client as a compositor's would, and
no client breaks a rule the stand-in checks: the stand-in speaks the
protocol as libwayland expects it."""

import json
import os
import signal
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import wait_for  # noqa: E402
from rigbase import Session  # noqa: E402

SERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "wlhostile.py")
SWAYBG = ["swaybg", "-c", "#ff8000"]
SIMPLE_SHM = ["weston-simple-shm"]

# (row, stand-in options, client, the commit it makes or None, staged signal,
# what then: "ends" (the client ends, its stderr holding `text`) or "runs")
ROWS = [
    ("swaybg on the layer shell", ["--shell", "layer"], SWAYBG,
     {"role": "layer", "width": 1280, "height": 720, "corner": [255, 128, 0]}, None, "runs", None),
    ("weston-simple-shm as a toplevel", ["--shell", "xdg"], SIMPLE_SHM,
     {"role": "toplevel", "width": 250, "height": 250}, None, "runs", None),
    ("a refused buffer", ["--shell", "xdg", "--refuse-buffer"], SIMPLE_SHM, None, None, "ends",
     "error 1: invalid size (250x250, stride 1000)"),
    ("the output's scale changed", ["--shell", "layer"], SWAYBG,
     {"role": "layer", "width": 1280, "height": 720, "corner": [255, 128, 0]}, signal.SIGHUP, "runs", None),
    ("the output withdrawn", ["--shell", "layer"], SWAYBG,
     {"role": "layer", "width": 1280, "height": 720, "corner": [255, 128, 0]}, signal.SIGUSR1, "runs", None),
    ("the display closed", ["--shell", "layer"], SWAYBG,
     {"role": "layer", "width": 1280, "height": 720, "corner": [255, 128, 0]}, signal.SIGUSR2, "ends", None),
]


def events(proc):
    return [json.loads(line) for line in proc.stdout().splitlines() if line.startswith("{")]


class StandInCompositor(unittest.TestCase):
    def test_real_clients_get_through_and_hear_the_faults(self):
        with Session() as session:
            script = session.install(SERVER)
            for n, (row, options, client, commit, staged, then, text) in enumerate(ROWS):
                with self.subTest(row):
                    socket = os.path.join(session.runtime_dir, f"wayland-{n}")
                    server = session.start(["/usr/bin/python3", script, socket] + options, name="wlhostile")
                    server.wait_output('"ready"', stream="stdout")
                    app = session.start(client, env={"WAYLAND_DISPLAY": f"wayland-{n}"})

                    def seen(kind):
                        return [e for e in events(server) if e["event"] == kind]
                    if commit is not None:
                        made = wait_for(lambda: seen("commit"), 10, "the client's commit")[0]
                        self.assertEqual({k: made[k] for k in commit}, commit)
                        self.assertTrue(made["acked"])
                    if staged is not None:
                        server.signal(staged)
                        server.wait_output({signal.SIGHUP: '"rescaled"', signal.SIGUSR1: '"withdrawn"',
                                            signal.SIGUSR2: '"closed"'}[staged], stream="stdout")
                        if staged == signal.SIGHUP:
                            # swaybg draws again at the output's new scale.
                            wait_for(lambda: [c for c in seen("commit") if c["scale"] == 2], 10,
                                     "a commit at scale 2")
                    else:
                        wait_for(lambda: seen("refused") or seen("commit"), 10, "the client's buffer")
                    if then == "ends":
                        app.wait_exit(10)
                        if text:
                            self.assertIn(text, app.stderr())
                    else:
                        server.proc.send_signal(signal.SIGTERM)
                        self.assertEqual(server.wait_exit(10), 0)
                        app.wait_exit(10)
                    self.assertEqual(seen("violation"), [])
                    server.stop()


if __name__ == "__main__":
    unittest.main(verbosity=2)
