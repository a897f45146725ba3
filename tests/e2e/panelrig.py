"""A desktop panel under Xvfb for one end-to-end test: xfce4-panel 4.18
(its notification-area plugin hosts both StatusNotifierItem and XEmbed
icons) or lxqt-panel 1.2 (statusnotifier plugin for SNI, tray plugin that
proxies XEmbed icons into it), each with openbox, a private session bus and
its own HOME and XDG dirs, configured from fixtures/panels/.

    from panelrig import PanelDesktop

    with PanelDesktop("xfce") as desk:             # or "lxqt"
        app = desk.start_app()                     # harness.App, on this desktop
        box = desk.wait_icon(BODY, min_count=40)   # where the colour shows
        desk.restart_panel()                       # kill, start, wait ready
        ...

PanelDesktop(panel, width=1280, height=800, start=True, activation=True) is a
harness.Desktop
(so trayhelp's click/popups/open_menu and Desktop's run/spawn/grab/
screenshot work on it as on the other X11 tests), with:
    bus_address, bus()       the private session bus (the test connects as
                             root; the panel and the program run as root too,
                             as the other Xvfb tests do). It starts the
                             machine's installed services on demand, as the
                             panel needs (xfconfd); with activation=False
                             (and no panel) it starts none, so that no
                             installed notification server or portal ever
                             answers in place of a test's stand-in
    panel                    the panel's Popen while it runs
    start_panel(timeout)     starts the panel and waits until it is ready:
                             its StatusNotifierWatcher is on the bus with a
                             registered host, and the XEmbed tray selection
                             _NET_SYSTEM_TRAY_S0 has an owner
    kill_panel(sig=SIGTERM)  ends the panel and waits until its watcher has
                             left the bus and the tray selection is free
    restart_panel()          both
    watcher_owner()          unique name of the watcher, or None
    tray_selection_owner()   window holding _NET_SYSTEM_TRAY_S0, or 0
    screen()                 the whole screen as a harness.Image (import)
    panel_region()           (left, top, right, bottom) of the bottom strip the
                             panel occupies (its window's geometry)
    find_icon(colour, tolerance=8, min_count=20, region=None)
                             (left, top, width, height, count) of the pixels
                             of that colour in the panel's strip, or None:
                             lxqt's proxied XEmbed icons sit in a hidden
                             holder window, so icons are found by their
                             pixels, not their windows
    wait_icon(colour, ..., timeout=10)   waits for find_icon
    wait_no_icon(colour, ..., timeout=10)

Every process of the desktop carries SVEGLO_RIG=<token> and is swept on
close, bus-activated ones (xfconfd) too, and by the session's watchdog
when the test dies without closing (see rigbase).

Measured on the two-core machine (quiet, one run / under a load
average of 19, median of 3): the whole desktop (Xvfb, openbox, bus, panel) ready in
1.7 s / 2.5 s with xfce4-panel, 2.0 s / 2.2 s with lxqt-panel; a panel
restart about 1 s; close 0.2-0.4 s.
"""

import ctypes
import ctypes.util
import os
import secrets
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dbushelp  # noqa: E402
from harness import Desktop, wait_for  # noqa: E402
from rigbase import MARKER, FindsIcons, Watchdog, bus_config, read_ppm, sweep  # noqa: E402

FIXTURES = os.environ.get("SVEGLO_PANEL_FIXTURES") or next(
    (p for p in (os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures", "panels"),
                 "/work/shared/fixtures/panels") if os.path.isdir(p)), "")
WATCHER = "org.kde.StatusNotifierWatcher"

PANELS = {
    "xfce": {
        "argv": ["xfce4-panel", "--disable-wm-check"],
        "config": ("xfce4-panel.xml", "xfce4/xfconf/xfce-perchannel-xml/xfce4-panel.xml"),
        "env": {"XDG_CURRENT_DESKTOP": "XFCE"},
    },
    "lxqt": {
        "argv": ["lxqt-panel"],
        "config": ("lxqt-panel.conf", "lxqt/panel.conf"),
        "env": {"XDG_CONFIG_DIRS": "/etc:/etc/xdg:/usr/share", "QT_QPA_PLATFORMTHEME": "lxqt",
                "XDG_CURRENT_DESKTOP": "LXQt"},
    },
}


class _X11:
    """The few Xlib calls the rig needs, through ctypes: no helper binary."""

    def __init__(self, display):
        self.lib = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        self.lib.XOpenDisplay.restype = ctypes.c_void_p
        self.lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.lib.XInternAtom.restype = ctypes.c_ulong
        self.lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        self.lib.XGetSelectionOwner.restype = ctypes.c_ulong
        self.lib.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.dpy = self.lib.XOpenDisplay(display.encode())
        if not self.dpy:
            raise AssertionError(f"cannot open display {display}")

    def selection_owner(self, name):
        atom = self.lib.XInternAtom(self.dpy, name.encode(), 0)
        return int(self.lib.XGetSelectionOwner(self.dpy, atom))

    def close(self):
        if self.dpy:
            self.lib.XCloseDisplay(self.dpy)
            self.dpy = None


class PanelDesktop(FindsIcons, Desktop):
    def __init__(self, panel, width=1280, height=800, start=True, timeout=30, activation=True):
        if panel not in PANELS:
            raise ValueError(f"panel must be one of {sorted(PANELS)}")
        self.kind, self.info = panel, PANELS[panel]
        self.token = secrets.token_hex(8)
        self.bus_address = None
        self.panel = None
        self._bus = None
        self._x = None
        self.timeout = timeout
        self.closed = False
        try:
            super().__init__(width, height, wm="openbox")
            self.watchdog = Watchdog(self.token, self.home, [self.xvfb.pid])
            for sub in ("config", "cache", "data", "run"):
                os.makedirs(os.path.join(self.home, sub), mode=0o700, exist_ok=True)
            name, target = self.info["config"]
            target = os.path.join(self.home, "config", target)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            shutil.copy(os.path.join(FIXTURES, name), target)
            os.chmod(target, 0o644)
            self._start_bus(activation)
            self._x = _X11(self.display)
            if start:
                self.start_panel(timeout)
        except BaseException:
            self.close()
            raise

    # --- environment ------------------------------------------------------------
    def env(self, extra=None):
        env = super().env()
        for name in ("DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY", "SESSION_MANAGER", "XDG_SESSION_TYPE",
                     "XDG_CONFIG_DIRS", "XDG_DATA_DIRS", "QT_QPA_PLATFORMTHEME", "XDG_CURRENT_DESKTOP"):
            env.pop(name, None)
        env.update({
            "XDG_CONFIG_HOME": os.path.join(self.home, "config"),
            "XDG_CACHE_HOME": os.path.join(self.home, "cache"),
            "XDG_DATA_HOME": os.path.join(self.home, "data"),
            "XDG_RUNTIME_DIR": os.path.join(self.home, "run"),
            "XDG_SESSION_TYPE": "x11",
            "NO_AT_BRIDGE": "1",
            MARKER: self.token,
        })
        env.update(self.info["env"])
        if self.bus_address:
            env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        env.update(extra or {})
        return env

    def _start_bus(self, activation=True):
        config = os.path.join(self.home, "bus.conf")
        services = os.path.join(self.home, "services")
        os.makedirs(services, exist_ok=True)
        with open(config, "w") as f:
            f.write(bus_config(standard_services=True) if activation else bus_config(services=services))
        result = subprocess.run(["dbus-daemon", f"--config-file={config}", "--fork", "--print-address=1",
                                 "--print-pid=1", f"--address=unix:path={self.home}/run/bus"],
                                env=self.env(), capture_output=True, text=True, timeout=20, stdin=subprocess.DEVNULL)
        lines = result.stdout.split()
        if result.returncode != 0 or len(lines) < 2:
            raise AssertionError(f"dbus-daemon did not start ({result.returncode}): {result.stderr.strip()}")
        self.bus_address = lines[0]

    def bus(self):
        if self._bus is None:
            import dbus
            self._bus = dbus.bus.BusConnection(self.bus_address)
        return self._bus

    # --- the panel --------------------------------------------------------------
    def watcher_owner(self):
        return dbushelp.name_owner(self.bus(), WATCHER)

    def _watcher_ready(self):
        return dbushelp.watcher_ready(self.bus())

    def tray_selection_owner(self):
        return self._x.selection_owner("_NET_SYSTEM_TRAY_S0")

    def start_panel(self, timeout=None):
        timeout = timeout or self.timeout
        started = time.monotonic()
        self.panel_log = open(os.path.join(self.home, f"{self.kind}-panel.log"), "ab")
        self.panel = subprocess.Popen(self.info["argv"], env=self.env(), stdin=subprocess.DEVNULL,
                                      stdout=self.panel_log, stderr=subprocess.STDOUT, start_new_session=True)
        self.children.append(self.panel)

        def ready():
            if self.panel.poll() is not None:
                raise AssertionError(f"{self.kind} panel ended ({self.panel.returncode}):\n{self.panel_output()}")
            return self._watcher_ready() and self.tray_selection_owner()
        wait_for(ready, timeout, f"the {self.kind} panel's watcher, host and tray", step=0.05)
        self.panel_ready_after = time.monotonic() - started
        return self.panel

    def panel_output(self):
        try:
            with open(os.path.join(self.home, f"{self.kind}-panel.log"), "rb") as f:
                return f.read().decode(errors="replace")[-3000:]
        except OSError:
            return ""

    def kill_panel(self, sig=signal.SIGTERM, timeout=10):
        if self.panel is None:
            return
        if self.panel.poll() is None:
            self.panel.send_signal(sig)
        try:
            self.panel.wait(timeout)
        except subprocess.TimeoutExpired:
            self.panel.kill()
            self.panel.wait()
        self.panel_log.close()
        wait_for(lambda: self.watcher_owner() is None and not self.tray_selection_owner(), timeout,
                 "the panel's watcher and tray to go")
        self.panel = None

    def restart_panel(self, sig=signal.SIGTERM, timeout=None):
        self.kill_panel(sig)
        return self.start_panel(timeout)

    # --- pixels --------------------------------------------------------------------
    def screen(self):
        result = subprocess.run(["import", "-window", "root", "-depth", "8", "ppm:-"], env=self.env(), capture_output=True,
                                timeout=20, stdin=subprocess.DEVNULL)
        if result.returncode != 0:
            raise AssertionError(f"import failed: {result.stderr.decode(errors='replace')}")
        return read_ppm(result.stdout)

    def panel_region(self):
        # Both fixtures put one panel along the bottom edge, at most 48 px.
        return 0, self.height - 48, self.width, self.height

    # --- teardown -----------------------------------------------------------------
    def close(self):
        if getattr(self, "closed", True):
            return
        self.closed = True
        if self._bus is not None:
            try:
                self._bus.close()
            except Exception:
                pass
        if self._x is not None:
            self._x.close()
        for app in getattr(self, "apps", []):
            app.stop()
        try:
            sweep(self.token, [p.pid for p in getattr(self, "children", [])])
            if getattr(self, "watchdog", None) is not None:
                self.watchdog.release()
        finally:
            for proc in getattr(self, "children", []):
                proc.poll()
            if hasattr(self, "xvfb"):
                super().close()
