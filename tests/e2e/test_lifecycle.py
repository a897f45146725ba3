"""How the program ends: signals, a close request to its (hidden) window, the
X server going away, no display at all; that arguments change nothing; and
that it starts and ends alike with its standard streams closed."""

import os
import signal
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import SVEGLO, Desktop  # noqa: E402


class Lifecycle(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desk = Desktop()

    @classmethod
    def tearDownClass(cls):
        cls.desk.close()

    def assertCleanExit(self, app, timeout=5):
        self.assertEqual(app.wait_exit(timeout), 0)
        out, err = app.output()
        # A desktop without a tray gets the tray's one line once its wait
        # is over; a slow start may reach that.
        err = "".join(line for line in err.splitlines(True) if "no notification area" not in line)
        self.assertEqual(err, "", "nothing to say on an orderly end")

    def test_terminating_signals_end_the_session_in_order(self):
        # (signal, whether to wait for the splash to go first)
        for sig, after_splash in [(signal.SIGTERM, False), (signal.SIGTERM, True),
                                  (signal.SIGINT, False), (signal.SIGHUP, True)]:
            with self.subTest(signal=sig.name, after_splash=after_splash):
                app = self.desk.start_app(hold_splash=True)
                app.wait_window()
                if after_splash:
                    app.release_splash()
                    app.wait_window(viewable=False)
                app.signal(sig)
                self.assertCleanExit(app)

    def test_close_request_ends_the_program_shown_or_hidden(self):
        for hidden in (False, True):
            with self.subTest(hidden=hidden):
                app = self.desk.start_app(hold_splash=True)
                win = app.wait_window()
                if hidden:
                    app.release_splash()
                    win = app.wait_window(viewable=False)
                self.desk.probe("close", hex(win.id))
                self.assertCleanExit(app)

    def test_splash_hides_after_a_second_and_a_half(self):
        # The held clock starts counting at the release: the splash must not
        # go before 1.5 s have passed from there. (The exact 1500 ms are the
        # unit tests' business; here a loaded machine may add to them.)
        app = self.desk.start_app(hold_splash=True)
        app.wait_window()
        released = time.monotonic()
        app.release_splash()
        app.wait_window(viewable=False)
        self.assertGreaterEqual(time.monotonic() - released, 1.5)
        self.assertIsNone(app.proc.poll())
        app.signal(signal.SIGTERM)
        self.assertCleanExit(app)

    def test_arguments_are_ignored(self):
        app = self.desk.start_app(["--help", "-display", ":999", "", "\u00e9\u00e8"], hold_splash=True)
        win = app.wait_window()
        self.assertEqual((win.width, win.height), (241, 76))
        app.signal(signal.SIGTERM)
        self.assertCleanExit(app)

    def test_odd_client_messages_and_keys_change_nothing(self):
        app = self.desk.start_app(hold_splash=True)
        win = app.wait_window()
        # Only WM_PROTOCOLS/WM_DELETE_WINDOW in format 32 is a close request.
        odd = [("WM_PROTOCOLS", "8", "WM_DELETE_WINDOW"),
               ("WM_PROTOCOLS", "16", "WM_DELETE_WINDOW"),
               ("WM_PROTOCOLS", "32", "0"),
               ("WM_PROTOCOLS", "32", "0x7fffffff"),
               ("WM_PROTOCOLS", "32", "_NET_WM_PING", "0", "0x7fffffff"),
               ("WM_DELETE_WINDOW", "32", "WM_DELETE_WINDOW"),
               ("_NET_WM_STATE", "32", "1", "_NET_WM_STATE_HIDDEN"),
               ("MANAGER", "32", "0", "_NET_SYSTEM_TRAY_S0", "0xdead")]
        for window in (hex(win.id), self.root_id()):
            for message in odd:
                self.desk.probe("message", window, *message)
        # Whatever lands in the resource database: the resolution stays.
        for junk in ["Xft.dpi:\t\xff\xfe", "Xft.dpi:\t-1e309", "\x01\x02Xft.dpi", "Xft.dpi:" + "9" * 400]:
            self.desk.run("xprop", "-root", "-f", "RESOURCE_MANAGER", "8s", "-set", "RESOURCE_MANAGER", junk)
        self.desk.run("xprop", "-root", "-remove", "RESOURCE_MANAGER")
        self.desk.run("xdotool", "key", "--window", str(win.id), "Escape", "Return", "alt+F4", "space")
        self.desk.probe("pointer")  # a round trip: the server has passed it all on
        time.sleep(0.2)
        self.assertIsNone(app.proc.poll(), "the program is still running")
        win = app.wait_window()
        self.assertEqual((win.width, win.height), (241, 76))
        app.signal(signal.SIGTERM)
        self.assertCleanExit(app)

    def root_id(self):
        return self.desk.run("xwininfo", "-root").split("Window id:")[1].split()[0]


class LostServer(unittest.TestCase):
    def test_losing_the_x_server_ends_the_session_in_order(self):
        for after_splash in (False, True):
            with self.subTest(after_splash=after_splash):
                with Desktop() as desk:
                    app = desk.start_app(hold_splash=True)
                    app.wait_window()
                    if after_splash:
                        app.release_splash()
                        app.wait_window(viewable=False)
                    desk.xvfb.kill()
                    desk.xvfb.wait()
                    self.assertEqual(app.wait_exit(), 0)


class ClosedStreams(unittest.TestCase):
    """A closed standard stream must not be taken by the X connection or the
    signal pipe: a library's warning on "stderr" would then corrupt the X
    stream, and a signal byte could be read from the wrong place. Fontconfig
    is given a configuration it warns about, so something is written."""

    def test_starts_and_ends_in_order_with_closed_standard_streams(self):
        for closes in ("2>&-", "<&- >&- 2>&-"):
            with self.subTest(closed=closes), Desktop() as desk:
                app = desk.start_app(command=["/bin/sh", "-c", f'exec "$0" {closes}', SVEGLO],
                                     env={"FONTCONFIG_FILE": "/nonexistent"}, hold_splash=True)
                win = app.wait_window()
                self.assertEqual((win.width, win.height), (241, 76))
                self.assertIsNone(app.proc.poll(), "still running with its splash up")
                app.signal(signal.SIGTERM)
                self.assertEqual(app.wait_exit(), 0)

    def test_a_broken_pipe_does_not_end_the_program(self):
        # A lost X connection has its own orderly path; SIGPIPE must not cut
        # it short.
        with Desktop() as desk:
            app = desk.start_app(hold_splash=True)
            app.wait_window()
            with open(f"/proc/{app.pid}/status") as f:
                ignored = int(next(line for line in f if line.startswith("SigIgn:")).split()[1], 16)
            self.assertTrue(ignored & (1 << (signal.SIGPIPE - 1)), "SIGPIPE is ignored")
            app.signal(signal.SIGTERM)
            self.assertEqual(app.wait_exit(), 0)


class NoDisplay(unittest.TestCase):
    def test_without_a_display_one_line_names_it_and_exit_code_is_1(self):
        import subprocess
        for display in (":4321", None):
            with self.subTest(display=display):
                env = dict(os.environ)
                env.pop("DISPLAY", None)
                if display:
                    env["DISPLAY"] = display
                result = subprocess.run([SVEGLO], env=env, capture_output=True, text=True, timeout=10)
                self.assertEqual(result.returncode, 1)
                lines = result.stderr.splitlines()
                self.assertEqual(len(lines), 1, result.stderr)
                self.assertIn(display or "DISPLAY", lines[0])


if __name__ == "__main__":
    unittest.main(verbosity=2)
