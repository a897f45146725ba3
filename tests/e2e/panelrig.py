"""A desktop panel under Xvfb for one end-to-end test, run as the session's
unprivileged account (rigbase.Session: the account, the folder, the
teardown), from the host (Debian 12) or a newer release's root file system
(release="trixie": Debian 13's, rootfs.py):

    xfce     xfce4-panel 4.18 / 4.20 (its notification-area plugin hosts both
             StatusNotifierItem and XEmbed icons), with openbox
    lxqt     lxqt-panel 1.2 / 2.1 (statusnotifier plugin for SNI, tray plugin
             that proxies XEmbed icons into it), with openbox
    mate     mate-panel 1.27 (trixie): its notification area hosts both, and
             runs the watcher itself; the top panel; openbox
    cinnamon Cinnamon 6.4 (trixie), its own window manager (muffin), with
             xapp-sn-watcher as the StatusNotifierWatcher: an item shows
             as an XApp status icon of Cinnamon's applet
             With sn_watcher=False, Cinnamon without xapp-sn-watcher: no
             watcher, and the tray is XEmbed (the systray applet's
             _NET_SYSTEM_TRAY_S0)
    budgie   budgie-panel 10.9 (trixie) after budgie-daemon, under
             budgie-wm (Budgie's own window manager and compositor, magpie
             0.9; llvmpipe GL); its default layout, one bottom panel 36 px
             high. Its tray is StatusNotifierItem only: budgie-daemon runs
             the watcher (org.kde. and org.freedesktop.StatusNotifierWatcher)
             and registers a host of its own (StatusNotifierHost-
             budgie_daemon) that reads no item; the host that reads the item
             (GetAll of the item and of its menu, GetLayout) and draws it is
             the panel's Tray applet, in budgie-panel's own process
             (StatusNotifierHost-budgie_<applet uuid>). Nobody owns
             _NET_SYSTEM_TRAY_S0: no XEmbed tray. The panel asks UPower for
             its devices (EnumerateDevices). With no system bus to connect
             to, libupower-glib makes no client and the panel ends with
             SIGSEGV right after "up_client_get_devices_full: assertion
             'UP_IS_CLIENT (client)' failed", before it has a window (a
             system bus without UPower is enough for it to start: its calls
             get ServiceUnknown). So the desktop has a system bus of its own
             (a dbus-daemon run as the account, given to every process of
             the desktop as DBUS_SYSTEM_BUS_ADDRESS, with nothing
             activatable on it: the panel's asks for Accounts, BlueZ and
             switcheroo-control start nothing) and the real upowerd 1.90.9
             on it, as the account: it needs neither root nor polkitd to
             start (it makes no call to polkit), reads /sys, owns
             org.freedesktop.UPower by the bus's policy, and only notes that
             logind's inhibitor lock cannot be had. The panel's icon task
             list shows the splash's taskbar button while the splash shows.

Each with a private session bus and its own HOME and XDG dirs, xfce and lxqt
configured from fixtures/panels/, the others from their own defaults
(budgie's also with its system bus: system_bus_address, system_bus()).

    from panelrig import PanelDesktop

    with PanelDesktop("xfce") as desk:             # or "lxqt", release="trixie"
        app = desk.start_app()                     # harness.App, on this desktop
        box = desk.wait_icon(BODY, min_count=40)   # where the colour shows
        desk.restart_panel()                       # kill, start, wait ready
        ...

PanelDesktop(panel, width=1280, height=800, start=True, activation=True,
release=None, sn_watcher=True) is a rigbase.Session (start/install/write/bus/processes of
the session, as the account, inside the release) that is also a
harness.Desktop to the test (so trayhelp's click/popups/open_menu and
Desktop's run/spawn/probe/grab/screenshot work on it as on the other X11
tests: those are the test's own tools, run on the host, as the test's
user: the X server lets every local client in), with:
    display                  the Xvfb's display (Xvfb of the release, run as
                             the account, -displayfd: display numbers are
                             machine-wide)
    bus_address, bus()       the private session bus (the test connects as
                             root). It starts the release's installed
                             services on demand, as the panel needs
                             (xfconfd, dconf); with activation=False (and no
                             panel) it starts none, so that no installed
                             notification server or portal ever answers in
                             place of a test's stand-in
    start_app(...)           the program as a harness.App (the test's user,
                             on the host); start([...]) runs it as the
                             account inside the release, a rigbase.UserProc
    panel                    the panel's Popen while it runs
    start_panel(timeout)     starts the panel and waits until it is ready:
                             its StatusNotifierWatcher is on the bus with a
                             registered host, and the XEmbed tray selection
                             _NET_SYSTEM_TRAY_S0 has an owner (each only
                             where the panel has it: HAS), and the window
                             manager's work area leaves the panel's room
    kill_panel(sig=SIGTERM)  ends the panel and waits until its watcher has
                             left the bus and the tray selection is free
    restart_panel()          both
    watcher_owner()          unique name of the watcher, or None
    watcher_ready()          the watcher's owner once it has a host, or None
                             (budgie: once the panel's own host is there too)
    panel_host()             budgie: the host name budgie-panel owns, or None
    tray_selection_owner()   window holding _NET_SYSTEM_TRAY_S0, or 0
    screen()                 the whole screen as a harness.Image (import)
    panel_region()           (left, top, right, bottom) of the strip the
                             panel occupies (bottom or top edge, 48 px)
    find_icon(colour, tolerance=8, min_count=20, region=None)
                             (left, top, width, height, count) of the pixels
                             of that colour in the panel's strip, or None:
                             lxqt's proxied XEmbed icons sit in a hidden
                             holder window, so icons are found by their
                             pixels, not their windows
    wait_icon(colour, ..., timeout=10)   waits for find_icon
    wait_no_icon(colour, ..., timeout=10)
    idle_ms()                the X server's idle time (xprintidle)
    end_system_services()    ends what a panel activated on the system bus

Every process of the desktop carries SVEGLO_RIG=<token> and is swept on
close, bus-activated ones (xfconfd) too, and by the session's watchdog
when the test dies without closing (see rigbase).

Measured on the two-core machine (quiet, one run / under a load
average of 19, median of 3; Debian 12, as root before it ran as the
account): the whole desktop (Xvfb, openbox, bus, panel) ready in
1.7 s / 2.5 s with xfce4-panel, 2.0 s / 2.2 s with lxqt-panel; a panel
restart about 1 s; close 0.2-0.4 s. On the 15-core machine, as the
account, eight desktops at once: 0.2-0.4 s with xfce4-panel and lxqt-panel
(Debian 12 and 13), 0.4 s mate-panel, 0.6-0.8 s Cinnamon; budgie
(budgie-wm, upowerd, budgie-daemon, the panel) 0.7-0.8 s alone, 2.4-3.0 s
four at once pinned to two cores beside two busy loops.
"""

import ctypes
import ctypes.util
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dbushelp  # noqa: E402
import harness  # noqa: E402
from harness import ARTIFACTS, wait_for  # noqa: E402
from rigbase import FindsIcons, Session, bus_config, ensure_x11_socket_dir, read_ppm  # noqa: E402

FIXTURES = os.environ.get("SVEGLO_PANEL_FIXTURES") or next(
    (p for p in (os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures", "panels"),
                 "/work/shared/fixtures/panels") if os.path.isdir(p)), "")
WATCHER = "org.kde.StatusNotifierWatcher"
SNI, XEMBED = "sni", "xembed"

# panel -> how it starts: argv, a fixture (name, where under config/), the
# window manager (None: the panel's desktop is its own), helpers started
# before it (argv, and what shows they are ready: a bus name), the edge it
# sits on, the trays it hosts (HAS), its environment.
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
    "mate": {
        "argv": ["mate-panel"],
        "edge": "top",
        "env": {"XDG_CURRENT_DESKTOP": "MATE"},
    },
    "cinnamon": {
        "argv": ["cinnamon", "--replace"],
        "wm": None,
        # xapp-sn-watcher takes the watcher's name once an XApp status
        # icon monitor (Cinnamon's applet) is there: started after it.
        "helpers": [(["/usr/lib/x86_64-linux-gnu/xapps/xapp-sn-watcher"], WATCHER, "after")],
        "no_watcher_settings": (("org.x.apps.statusicon", "status-notifier-enabled-desktops", "[]"),),
        "env": {"XDG_CURRENT_DESKTOP": "X-Cinnamon"},
    },
    "budgie": {
        "argv": ["budgie-panel"],
        "wm": ["budgie-wm", "--replace"],
        # budgie-daemon runs the watcher (and a host of its own); the
        # panel's tray applet registers the host that draws the items.
        "helpers": [(["budgie-daemon"], WATCHER, "before")],
        "host_of": "org.budgie_desktop.Panel",
        # The panel asks UPower for its devices: the real upowerd, on the
        # desktop's own system bus.
        "system": [(["/usr/libexec/upowerd"], "org.freedesktop.UPower")],
        "has": (SNI,),
        "env": {"XDG_CURRENT_DESKTOP": "Budgie:GNOME"},
    },
}
HOST_PREFIX = "org.freedesktop.StatusNotifierHost-"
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


class PanelDesktop(FindsIcons, Session, harness.Desktop):
    kind = "panel"

    def __init__(self, panel, width=1280, height=800, start=True, timeout=30, activation=True, release=None,
                 user=None, sn_watcher=True):
        if panel not in PANELS:
            raise ValueError(f"panel must be one of {sorted(PANELS)}")
        self.panel_name, self.info = panel, dict(PANELS[panel])
        self.has = self.info.get("has", (SNI, XEMBED))
        self.settings = ()
        if not sn_watcher:
            # The helpers that would run the watcher left out: where the
            # panel runs none itself (Cinnamon), only its XEmbed tray is left.
            if not any(name == WATCHER for _, name, _ in self.info.get("helpers", ())):
                raise ValueError(f"the {panel} panel runs its watcher itself")
            self.info["helpers"] = [h for h in self.info["helpers"] if h[1] != WATCHER]
            self.has = (XEMBED,)
            # Nor may the desktop start it (Cinnamon's applet, through
            # libxapp, spawns xapp-sn-watcher itself): turned off in the
            # user's settings, as a user would.
            self.settings = self.info.get("no_watcher_settings", ())
        self.width, self.height = width, height
        self.timeout, self.activation, self.start_at_once = timeout, activation, start
        self.display = None
        self.panel = None
        self.helpers = []
        self.children, self.apps = [], []
        self._x = None
        self._system_bus = None
        self.system_bus_address = None
        super().__init__(user, release)

    def _start(self):
        started = time.monotonic()
        ensure_x11_socket_dir()
        for sub in ("cache", "data", "run"):
            os.makedirs(os.path.join(self.home, sub), mode=0o700, exist_ok=True)
            self.account.chown(os.path.join(self.home, sub))
        if "config" in self.info:
            name, target = self.info["config"]
            with open(os.path.join(FIXTURES, name)) as f:
                self.write(os.path.join("home", "config", target), f.read())
        self._start_xvfb()
        if "system" in self.info:
            self._start_system_bus()
        # The session bus before the window manager, as in a login session:
        # budgie-wm serves Mutter's interfaces on it and keeps its settings
        # through dconf.
        self._start_bus(self.activation)
        wm = self.info.get("wm", ["openbox"])
        if wm:
            self.spawn_server(wm, log=os.path.basename(wm[0]))
            wait_for(lambda: "window id" in self.root_property("_NET_SUPPORTING_WM_CHECK"), self.timeout,
                     f"{wm[0]} to announce itself")
        for schema, key, value in self.settings:
            self.session_run(["gsettings", "set", schema, key, value], check=True)
        self._x = _X11(self.display)
        if self.start_at_once:
            self.start_panel(self.timeout)
        self.ready_after = time.monotonic() - started

    def _start_xvfb(self):
        read_end, write_end = os.pipe()
        command, where = self.command(["Xvfb", "-noreset", "-nolisten", "tcp", "-displayfd", str(write_end),
                                       "-screen", "0", f"{self.width}x{self.height}x24"])
        log = open(self.path("logs", "xvfb.log"), "ab")
        try:
            self.xvfb = subprocess.Popen(command, env=Session.env(self), pass_fds=(write_end,),
                                         stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                         start_new_session=True, **where)
        finally:
            log.close()
            os.close(write_end)
        self.roots.append(self.xvfb)
        number = b""
        with os.fdopen(read_end, "rb") as pipe:
            while not number.endswith(b"\n"):
                chunk = pipe.read(1)
                if not chunk:
                    raise AssertionError(f"Xvfb did not start: {self.log('xvfb')[-2000:]}")
                number += chunk
        self.display = ":" + number.decode().strip()
        self.extra_env["DISPLAY"] = self.display

    # --- environment ------------------------------------------------------------
    def env(self, extra=None):
        """The environment of a process of the desktop: the session's, the
        panel's own, and the bus."""
        env = Session.env(self, {**self.info["env"], "XDG_SESSION_TYPE": "x11", "NO_AT_BRIDGE": "1"})
        env.update(extra or {})
        return {k: v for k, v in env.items() if v is not None}

    # The test's own tools (xdotool, xprop, the probes, the program as a
    # harness.App) run on the host as the test's user, as on every X11
    # desktop of the suite.
    run = harness.Desktop.run
    session_run = Session.run

    def spawn(self, *cmd):
        """A helper client of the test's (on the host), killed with the desktop."""
        proc = subprocess.Popen(cmd, env=self.env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.children.append(proc)
        return proc

    def _start_bus(self, activation=True):
        # The configuration in the home: a test finds the bus's daemon by it.
        services = os.path.join(self.home, "services")
        os.makedirs(services, exist_ok=True)
        config = self.write("home/bus.conf", bus_config(standard_services=True) if activation
                            else bus_config(services=services))
        address, _ = self.fork_bus(config, f"{self.home}/run/bus")
        self.extra_env["DBUS_SESSION_BUS_ADDRESS"] = address

    def _start_system_bus(self):
        """The desktop's own system bus, run as the account like the rest,
        with the system services the panel asks for on it (the real ones, as
        the account): nothing there is activatable, so that no other
        service of the release (udisksd, polkitd, accounts-daemon) starts
        on the desktop's behalf."""
        config = self.write("home/system-bus.conf", bus_config(kind="system"))
        self.system_bus_address, _ = self.fork_bus(config, f"{self.home}/run/system_bus_socket",
                                                   "the system bus's dbus-daemon")
        self.extra_env["DBUS_SYSTEM_BUS_ADDRESS"] = self.system_bus_address
        for argv, name in self.info["system"]:
            service = self.spawn_server(argv, log=os.path.basename(argv[0]))

            def up():
                if service.poll() is not None:
                    raise AssertionError(f"{argv[0]} ended ({service.returncode}):\n"
                                         f"{self.log(os.path.basename(argv[0]))[-2000:]}")
                return dbushelp.name_owner(self.system_bus(), name)
            wait_for(up, self.timeout, f"{argv[0]} on the system bus ({name})")

    def system_bus(self):
        """The test's connection to the desktop's system bus."""
        if self._system_bus is None:
            import dbus
            self._system_bus = dbus.bus.BusConnection(self.system_bus_address)
        return self._system_bus

    # --- the panel --------------------------------------------------------------
    def watcher_owner(self):
        return dbushelp.name_owner(self.bus(), WATCHER)

    def watcher_ready(self):
        owner = dbushelp.watcher_ready(self.bus())
        if owner is None or "host_of" not in self.info:
            return owner
        # The watcher's own host is not the panel's: ready once the panel
        # has registered one too.
        return owner if self.panel_host() else None

    def panel_host(self):
        """The host name the panel's own connection owns (its tray
        applet's), where the watcher is another process's; or None."""
        bus = self.bus()
        panel = dbushelp.name_owner(bus, self.info["host_of"])
        if panel is None:
            return None
        hosts = [str(n) for n in bus.list_names() if str(n).startswith(HOST_PREFIX)]
        return next((h for h in hosts if dbushelp.name_owner(bus, h) == panel), None)

    _watcher_ready = watcher_ready

    def tray_selection_owner(self):
        return self._x.selection_owner("_NET_SYSTEM_TRAY_S0")

    def start_panel(self, timeout=None):
        timeout = timeout or self.timeout
        started = time.monotonic()
        def helpers(when):
            for argv, name, at in self.info.get("helpers", ()):
                if at != when:
                    continue
                helper = self.spawn_server(argv, log=os.path.basename(argv[0]))
                self.helpers.append(helper)

                def up():
                    if helper.poll() is not None:
                        raise AssertionError(f"{argv[0]} ended ({helper.returncode}):\n"
                                             f"{self.log(os.path.basename(argv[0]))[-2000:]}")
                    return dbushelp.name_owner(self.bus(), name)
                wait_for(up, timeout, f"{argv[0]} on the bus ({name})")
        helpers("before")
        self.panel = self.spawn_server(self.info["argv"], log=f"{self.panel_name}-panel")
        helpers("after")

        def ready():
            if self.panel.poll() is not None:
                raise AssertionError(f"{self.panel_name} panel ended ({self.panel.returncode}):\n"
                                     f"{self.panel_output()}")
            # Its room reserved too: the window manager's work area is the
            # screen less the panel (a program that starts before would
            # centre its splash on the whole screen; Cinnamon's XEmbed tray
            # is there about 0.2 s before its struts).
            return ((SNI not in self.has or self.watcher_ready())
                    and (XEMBED not in self.has or self.tray_selection_owner())
                    and self._room_reserved())
        wait_for(ready, timeout, f"the {self.panel_name} panel's {' and '.join(self.has)} tray and its room",
                 step=0.05)
        self.panel_ready_after = time.monotonic() - started
        return self.panel

    def _room_reserved(self):
        if "=" not in self.root_property("_NET_WORKAREA"):
            return False
        return self.work_area() != (0, 0, self.width, self.height)

    def panel_output(self):
        return self.log(f"{self.panel_name}-panel")[-3000:]

    def kill_panel(self, sig=signal.SIGTERM, timeout=10):
        if self.panel is None:
            return
        for proc in [self.panel] + self.helpers[::-1]:
            if proc.poll() is None:
                proc.send_signal(sig)
            try:
                proc.wait(timeout)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        self.helpers = []
        wait_for(lambda: self.watcher_owner() is None and not self.tray_selection_owner(), timeout,
                 "the panel's watcher and tray to go")
        self.panel = None

    def restart_panel(self, sig=signal.SIGTERM, timeout=None):
        self.kill_panel(sig)
        return self.start_panel(timeout)

    # --- pixels, input --------------------------------------------------------------
    def screen(self):
        result = subprocess.run(["import", "-window", "root", "-depth", "8", "ppm:-"], env=self.env(),
                                capture_output=True, timeout=20, stdin=subprocess.DEVNULL)
        if result.returncode != 0:
            raise AssertionError(f"import failed: {result.stderr.decode(errors='replace')}")
        return read_ppm(result.stdout)

    def panel_region(self):
        # One panel along the bottom edge (the top one for mate),
        # at most 48 px.
        if self.info.get("edge") == "top":
            return 0, 0, self.width, 48
        return 0, self.height - 48, self.width, self.height

    def idle_ms(self):
        """The X server's idle time, as an idle client of the release reads it."""
        return int(self.session_run(["xprintidle"], check=True).stdout.strip())

    def screenshot(self, name):
        path = os.path.join(ARTIFACTS, name)
        self.run("import", "-window", "root", path)
        return path

    # --- teardown -----------------------------------------------------------------
    def _stop_servers(self):
        for app in self.apps:
            app.stop()
        if self._x is not None:
            self._x.close()
        if self._system_bus is not None:
            self._system_bus.close()
        for proc in self.children:
            harness.stop_process(proc)

    def close(self):
        Session.close(self)

    def __exit__(self, kind, value, tb):
        return Session.__exit__(self, kind, value, tb)
