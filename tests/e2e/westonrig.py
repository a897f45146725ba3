"""A headless weston session for one end-to-end test: a Wayland compositor
that offers no zwlr_virtual_pointer_manager_v1, with Xwayland, run as an
unprivileged account with a private session bus (see rigbase), so that a
test can put stand-in session services (python3-dbusmock or small
python3-dbus services) on that bus and watch how the program keeps the
session awake without a virtual pointer.

    from westonrig import Weston

    with Weston() as weston:
        mock = weston.start_mock("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                 "org.freedesktop.ScreenSaver")
        mock.add_method("Inhibit", "ss", "u", "ret = 42")
        app = weston.start([weston.install(SVEGLO)])
        call = mock.wait_call("Inhibit")          # ("Inhibit", [args...], time)
        ...

Weston(xwayland=True, width=1280, height=720, user=None, timeout=30)
    weston --backend=headless-backend.so [--xwayland] --socket=wayland-rig
    --idle-time=0 (no lock screen in the middle of a test), desktop-shell.
    Xwayland is started on first use by weston; the rig makes that first
    use itself and returns once weston's X window manager has claimed the X
    root, so the program's start-up does not include the X server's.
Attributes: wayland_display, display, bus_address, runtime_dir, home, dir,
account; methods start/run/install/write/bus/env/processes/dump_logs/close
as in rigbase.Session, and:
    start_mock(name, path, interface, system=False) -> Mock
        python3-dbusmock serving `name` on the session's bus, as the
        account; with the mock's own control interface
        (org.freedesktop.DBus.Mock) reachable through Mock:
            add_method(method, in_sig, out_sig, code)   dbusmock AddMethod;
                code is Python run by dbusmock ("ret = 42", or
                "raise dbus.exceptions.DBusException('no', name='org.x.Refused')",
                or "time.sleep(30)" for a service that does not answer)
            add_template / calls() -> [(method, [args], time)] from GetCalls,
            wait_call(method, timeout) -> the first such call,
            clear_calls(), stop(), proc (the UserProc)
    mock_template(template, params=None) -> Mock
        python3-dbusmock with one of its templates (e.g. "logind").

Measured on the two-core machine (quiet, one run / under a load
average of 19, median of 3): weston with Xwayland ready in 1.0 s / 1.3 s; close 0.2 s.
"""

import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import wait_for  # noqa: E402
from rigbase import Session, clear_stale_x_sockets, ensure_x11_socket_dir, hold_live_x_displays  # noqa: E402

SOCKET = "wayland-rig"


class Weston(Session):
    kind = "weston"

    def __init__(self, xwayland=True, width=1280, height=720, user=None, timeout=30):
        self.xwayland, self.width, self.height, self.timeout = xwayland, width, height, timeout
        self.wayland_display = self.display = ""
        self.weston = None
        super().__init__(user)

    def _start(self):
        ensure_x11_socket_dir()
        self.start_bus()
        self.extra_env.update({"XDG_SESSION_TYPE": "wayland", "XDG_CURRENT_DESKTOP": "weston"})
        log = self.path("logs", "weston-own.log")
        config = self.write("home/config/weston.ini", "[core]\nidle-time=0\n[shell]\nlocking=false\n")
        argv = ["weston", "--backend=headless-backend.so", f"--socket={SOCKET}", f"--log={log}",
                f"--config={config}", "--idle-time=0", f"--width={self.width}", f"--height={self.height}"]
        if self.xwayland:
            argv.append("--xwayland")
        self.started_at = time.monotonic()
        socket = self.path("run", SOCKET)
        # weston 10 crashes when the X display it picked has a stale socket
        # file: clear those, and start again if it still happened (another
        # test's X server may have died hard in between).
        for attempt in range(3):
            clear_stale_x_sockets()
            held = hold_live_x_displays()
            try:
                self.weston = self.spawn_server(argv, log="weston")

                def up():
                    if self.weston.poll() is not None:
                        return "ended"
                    if not os.path.exists(socket):
                        return None
                    if not self.xwayland:
                        return True
                    found = re.search(r"xserver listening on display (:\d+)", self._own_log())
                    return found.group(1) if found else None
                found = wait_for(up, self.timeout, "weston's socket and X display")
            finally:
                for path in held:
                    os.unlink(path)
            if found != "ended":
                break
            if "failed to bind" not in self._own_log() or attempt == 2:
                raise AssertionError(f"weston ended ({self.weston.returncode}):\n{self._own_log()[-3000:]}")
            os.rename(self.path("logs", "weston-own.log"), self.path("logs", f"weston-own-{attempt}.log"))
        self.wayland_display = SOCKET
        self.extra_env["WAYLAND_DISPLAY"] = SOCKET
        if self.xwayland:
            self.display = found
            self.extra_env["DISPLAY"] = self.display
            wait_for(self._x_ready, self.timeout, "Xwayland and weston's X window manager")
        self.ready_after = time.monotonic() - self.started_at

    def _own_log(self):
        try:
            with open(self.path("logs", "weston-own.log"), "rb") as f:
                return f.read().decode(errors="replace")
        except OSError:
            return ""

    def _x_ready(self):
        result = self.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], timeout=10)
        return result.returncode == 0 and "window id" in result.stdout

    # --- stand-in services ----------------------------------------------------------
    def start_mock(self, name, path, interface, system=False):
        argv = ["/usr/bin/python3", "-m", "dbusmock"] + (["--system"] if system else []) + [name, path, interface]
        return Mock(self, argv, name, path)

    def mock_template(self, template, params=None):
        import json
        argv = ["/usr/bin/python3", "-m", "dbusmock", "--template", template]
        if params:
            argv += ["--parameters", json.dumps(params)]
        return Mock(self, argv, None, None)

    def _stop_servers(self):
        if self.weston is not None and self.weston.poll() is None:
            self.weston.terminate()
            try:
                self.weston.wait(5)
            except subprocess.TimeoutExpired:
                pass


class Mock:
    """A python3-dbusmock process on a session's bus."""

    MOCK = "org.freedesktop.DBus.Mock"

    def __init__(self, session, argv, name, path, timeout=15):
        import dbus
        self.session, self.name, self.path = session, name, path
        self.proc = session.start(argv, name="dbusmock")
        if name is not None:
            def owned():
                if not self.proc.running():
                    raise AssertionError(f"dbusmock ended: {self.proc.stderr()[-2000:]}")
                try:
                    return session.bus().get_name_owner(name)
                except dbus.DBusException:
                    return None
            wait_for(owned, timeout, f"dbusmock to own {name}")

    def _mock(self):
        import dbus
        return dbus.Interface(self.session.bus().get_object(self.name, self.path), self.MOCK)

    def add_method(self, method, in_sig, out_sig, code, interface=""):
        self._mock().AddMethod(interface, method, in_sig, out_sig, code)

    def add_property(self, interface, name, value):
        self._mock().AddProperty(interface, name, value)

    def calls(self):
        from dbushelp import plain
        return [(str(m), plain(args), int(t)) for t, m, args in self._mock().GetCalls()]

    def clear_calls(self):
        self._mock().ClearCalls()

    def wait_call(self, method, timeout=5):
        return wait_for(lambda: next((c for c in self.calls() if c[0] == method), None), timeout,
                        f"a call of {method} on {self.name}")

    def stop(self):
        self.proc.stop()
