"""A real GNOME Shell session for one end-to-end test (43, the host's; 48
with release="trixie", from Debian 13's root file system: rootfs.py; 51
with release="sid", unstable's, whose session starts without systemd as
_spawn_service_session says, with no autostart, and whose Eval the test's
own extension opens, there being no --unsafe-mode), run
as an unprivileged account (see rigbase for the account, the folder, the private
session bus and the teardown).

    from gnomerig import Gnome

    with Gnome(extension=True, idle_delay=20) as gnome:
        program = gnome.install(SVEGLO)
        app = gnome.start([program])             # a rigbase.UserProc
        gnome.is_inhibited(8), gnome.presence()  # what gnome-session says
        box = gnome.wait_icon(BODY)              # the item's pixels in the top bar
        gnome.click(x, y, "right")               # real pointer input
        gnome.screenshot("name.png")             # gnome-screenshot, in E2E_ARTIFACTS
        gnome.shell_log()                        # gnome-shell's own output

Gnome(extension=False, width=1280, height=800, idle_delay=None, unsafe=True,
      user=None, timeout=150, autostart=None, notifications=True, release=None)
    Starts, and returns once the session runs:
      - a private system bus for the session (DBUS_SYSTEM_BUS_ADDRESS), so
        that what the shell asks there (logind, accounts, upower) answers
        "no such service" at once, and no machine's bus is touched;
      - a private session bus that activates only dconf and GNOME Shell's
        notification service (the stock session directories would also
        offer plasma's notification server as org.freedesktop.Notifications
        on a machine with KDE installed);
      - settings written with gsettings before anything reads them: the
        AppIndicator extension (uuid ubuntu-appindicators@ubuntu.com) in
        org.gnome.shell enabled-extensions when `extension`, and
        org.gnome.desktop.session idle-delay when `idle_delay` is given;
        the lock screen off (it needs GDM, which a test session has not);
      - `gnome-session --builtin --session=sveglo-test -a ~/.config/autostart`
        (on 48, which has no --builtin: `/usr/libexec/gnome-session-binary`
        with the same options, on a bus where systemd is not activatable,
        which falls back to the startup without systemd)
        (the account's own autostart folder, XDG_CONFIG_HOME/autostart), so
        that org.gnome.SessionManager is the real one, with a session file
        whose one required component is org.gnome.Shell, started from a
        copy of its desktop entry whose Exec is `gnome-shell --headless
        --wayland --virtual-monitor WxH` (plus --unsafe-mode when `unsafe`,
        which opens org.gnome.Shell.Eval to the test and shows an "unsafe
        mode" indicator at the right of the top bar), and gsd-screensaver-
        proxy from the autostart folder (the real org.freedesktop.ScreenSaver
        of GNOME, which hands Inhibit on to gnome-session);
      - with `autostart` (a program's path), that program installed with
        its desktop entry and an autostart entry beside the proxy's, so
        that gnome-session starts it with the rest of the session, as a
        user's login does; autostarted() finds it;
      - without `notifications`, GNOME Shell's notification service is not
        activatable: it runs only once the test starts it
        (start_notifications), late;
      - all of it inside a private mount namespace with an empty tmpfs over
        /run/systemd: GNOME Shell asks logind for its session and gives up
        when the machine has systemd's folders but no session for it.
    Ready when gnome-session says the session runs (IsSessionRunning),
    GNOME Shell is on the bus, Xwayland answers on its display,
    gsd-screensaver-proxy owns org.freedesktop.ScreenSaver and, with the
    extension, its StatusNotifierWatcher says a host is registered. The
    overview GNOME opens at start is closed (org.gnome.Shell's
    OverviewActive), as a user's first Escape would.

Attributes: wayland_display, display (Xwayland's), xauthority (its -auth
file), bus_address, system_bus_address, runtime_dir, home, dir, account,
width, height, extension, ready_after (seconds the start took).

Methods (besides rigbase.Session's start/run/install/write/bus/env/
processes/dump_logs/close):
    shell_log()            gnome-shell's stdout and stderr so far (GJS
                           warnings and extension messages land there; there
                           is no journal)
    session_log()          gnome-session's
    shell_pid(), shell_alive()   the running gnome-shell, and whether the
                           first one still runs (a crash ends it)
    extension_warnings(text="")  what the shell's log holds from the
                           AppIndicator extension at warning level or worse
                           (its Logger's domain, or a JS error whose stack
                           runs through its files), one block each
    eval(js)               org.gnome.Shell.Eval (unsafe=True only): the JSON
                           the expression gives, parsed
    is_inhibited(flags)    org.gnome.SessionManager.IsInhibited
    inhibitors()           [(app id, reason, flags)] gnome-session holds
    presence()             org.gnome.SessionManager.Presence status (0
                           available, 1 invisible, 2 busy, 3 idle)
    idle_ms()              Mutter's idle time of the core monitor
    set_setting(schema, key, value)   gsettings set, as the session's user
    enable_extension(), disable_extension()   at run time, through gsettings;
                           enable waits for the watcher with its host
    watcher_ready()        the StatusNotifierWatcher's owner when it has a
                           host, else None
    autostarted()          the program gnome-session started from the
                           autostart entry: an Autostarted (pid, exit_code(),
                           stderr()) once it runs
    notifications_pids()   the running notification service (gjs, owner of
                           org.freedesktop.Notifications), as pids
    start_notifications(), kill_notifications()   it, started (as the bus
                           would) or killed, each waiting until the name is
                           owned or free
    screenshot(name)       gnome-screenshot -f into E2E_ARTIFACTS; its path
    move_to(x, y), move_by(dx, dy), click(x, y, button), button(pressed,
                           button), key(keysym)
                           real input through Mutter's remote desktop (its
                           devices appear at their first use: a client that
                           starts later sees them from the start)
    screen(), grab()       the screen as a harness.Image
    panel_region()         the top bar's strip, (left, top, right, bottom)
    find_icon/wait_icon/wait_no_icon   an item's pixels in the top bar (rigbase)
    pointer()              the rig's org.gnome.Mutter.RemoteDesktop session
                           (made on first use); while it runs GNOME Shell shows
                           an orange screen-sharing indicator in the top bar,
                           which moves the items to its left: find an icon
                           after pointer(), and call stop_input() before a
                           picture meant for people
    move_to(x, y)          the pointer to (x, y): to the bottom right corner
                           by a large relative motion, which the screen's
                           edges stop, then on to (x, y)
    click(x, y, button="left")    move_to, then a press and a release
    key(keysym)            a key press and release (e.g. 0xff1b, Escape)

SVEGLO_GNOME_DEBUG=1 in the test's environment turns on the extension's
debug messages in the shell's log (G_MESSAGES_DEBUG=Ubuntu-AppIndicators).

Measured on the two-core machine, under the load of seven engineers' builds
and tests: the session ready in 3.3 to 11 s (median about 7 s), close under
1 s; in the parallel suite (4 jobs) e2e_gnome_appindicator took 50-77 s and
e2e_gnome_vanilla 19-39 s.
"""

import json
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dbushelp  # noqa: E402
from harness import ARTIFACTS, wait_for  # noqa: E402
from rigbase import (FindsIcons, Session, bus_config, clear_stale_x_sockets,  # noqa: E402
                     ensure_x11_socket_dir, hold_live_x_displays, process_name, read_ppm)

EXTENSION = "ubuntu-appindicators@ubuntu.com"
# The extension's Util.Logger names its log domain after the extension's
# name, spaces made dashes.
EXTENSION_DOMAIN = "Ubuntu-AppIndicators"
SESSION_NAME = "sveglo-test"
WATCHER = "org.kde.StatusNotifierWatcher"

SM = "org.gnome.SessionManager"
SM_PATH = "/org/gnome/SessionManager"

# The colour of GNOME Shell's remote-control indicator, which shows while any
# remote desktop session is open (the rig's input, the program's nudge):
# GNOME 43's yellow (0xCD9309 at rest, 0xBC880B lit), GNOME 48's and 51's
# orange (0xFF7800); found with a tolerance of 12.
REMOTE_INDICATORS = {"bookworm": (0xC4, 0x8D, 0x0A), "trixie": (0xFF, 0x78, 0x00), "sid": (0xFF, 0x78, 0x00)}

# Evdev codes Mutter's NotifyPointerButton takes.
BUTTONS = {"left": 0x110, "right": 0x111, "middle": 0x112}

# The services the session bus may start: dconf (gsettings' writes) and
# GNOME Shell's own notification service (a gjs process the shell starts
# through the bus, which owns org.freedesktop.Notifications and hands every
# call to the shell); nothing that could stand in for what GNOME serves.
NOTIFICATION_SERVICE = "org.gnome.Shell.Notifications"
ACTIVATABLE = ("ca.desrt.dconf", NOTIFICATION_SERVICE)

SCREENSAVER_PROXY = "/etc/xdg/autostart/org.gnome.SettingsDaemon.ScreensaverProxy.desktop"

# GNOME 51 (unstable) has no --unsafe-mode; Mutter's context keeps its
# unsafe-mode property, which this extension of the test's sets once the
# shell loads it (as the option did): Eval and the Screenshot interface
# then answer the test.
UNSAFE_EXTENSION = "sveglo-test-unsafe@sveglo.io"
UNSAFE_METADATA = """{"uuid": "%s", "name": "Sveglo test: unsafe mode",
 "description": "Opens org.gnome.Shell.Eval to the test", "shell-version": ["51"]}
""" % UNSAFE_EXTENSION
UNSAFE_SCRIPT = """import {Extension} from 'resource:///org/gnome/shell/extensions/extension.js';

export default class UnsafeMode extends Extension {
    enable() {
        global.context.unsafe_mode = true;
    }

    disable() {
        global.context.unsafe_mode = false;
    }
}
"""


def ensure_ice_dir():
    """gnome-session puts its ICE socket in /tmp/.ICE-unix, which must be
    root's with mode 1777 (it refuses one an account made)."""
    path = "/tmp/.ICE-unix"
    try:
        os.mkdir(path, 0o1777)
    except FileExistsError:
        return
    os.chmod(path, 0o1777)


class Gnome(FindsIcons, Session):
    kind = "gnome"

    def __init__(self, extension=False, width=1280, height=800, idle_delay=None, unsafe=True, user=None,
                 timeout=150, autostart=None, notifications=True, release=None):
        self.extension, self.width, self.height = extension, width, height
        self.autostart, self.notifications = autostart, notifications
        self.idle_delay, self.unsafe, self.timeout = idle_delay, unsafe, timeout
        self.wayland_display = self.display = self.xauthority = ""
        self.system_bus_address = None
        self.session_proc = None
        self._first_shell = None
        self._rd = None
        # GNOME 51's session: gnome-session-service and gnome-session-ctl
        # (no gnome-session-binary, no autostart of its own without
        # systemd), and no --unsafe-mode.
        self.service_session = release == "sid"
        if self.service_session and autostart:
            raise AssertionError("GNOME 51's session manager starts no autostart entries without systemd")
        super().__init__(user, release)

    # --- start ----------------------------------------------------------------
    def _start(self):
        self.started_at = time.monotonic()
        ensure_x11_socket_dir()
        ensure_ice_dir()
        clear_stale_x_sockets()
        self._start_system_bus()
        self.service_exec = {}
        for name in ACTIVATABLE:
            shutil.copy(self.system_file(f"/usr/share/dbus-1/services/{name}.service"),
                        self.path("bin", f"{name}.service"))
            with open(self.path("bin", f"{name}.service")) as f:
                exec_line = next(line.split("=", 1)[1].strip() for line in f if line.startswith("Exec="))
            self.service_exec[name] = exec_line
            if name != NOTIFICATION_SERVICE or self.notifications:
                self.add_service(name, [exec_line])
        self.start_bus()
        self.extra_env.update({
            "XDG_CURRENT_DESKTOP": "GNOME", "XDG_SESSION_DESKTOP": SESSION_NAME, "XDG_SESSION_TYPE": "wayland",
            "XDG_DATA_DIRS": "/usr/local/share:/usr/share", "XDG_CONFIG_DIRS": "/etc/xdg",
            "NO_AT_BRIDGE": "1", "GTK_A11Y": "none",
            "DBUS_SYSTEM_BUS_ADDRESS": self.system_bus_address,
        })
        self._write_settings()
        self._write_session_files()
        # GNOME Shell tells a user once that locking needs GDM, in a banner
        # that would cover the top of the screen; the file says it was told.
        self.write("home/data/gnome-shell/lock-warning-shown", "")

        held = hold_live_x_displays()
        try:
            self._spawn_session()
            wait_for(self._session_running, self.timeout, "gnome-session's running session and GNOME Shell",
                     step=0.1)
            self._find_xwayland()
        finally:
            for path in held:
                try:
                    os.unlink(path)
                except OSError:
                    pass
        wait_for(self._x_ready, self.timeout, "Xwayland", step=0.1)
        self._first_shell = self.shell_pid()
        wait_for(lambda: dbushelp.name_owner(self.bus(), "org.freedesktop.ScreenSaver"), self.timeout,
                 "gsd-screensaver-proxy's org.freedesktop.ScreenSaver", step=0.1)
        if self.extension:
            wait_for(self.watcher_ready, self.timeout, "the AppIndicator extension's watcher", step=0.1)
        # GNOME opens the overview once its start-up animation is over;
        # closing it before then does nothing, so it is closed until it
        # stays closed.
        wait_for(self._overview_closed, self.timeout, "the overview to close", step=0.2)
        self.ready_after = time.monotonic() - self.started_at

    def _overview_closed(self):
        shell, iface = ("org.gnome.Shell", "/org/gnome/Shell"), "org.gnome.Shell"
        if self._get(*shell, iface, "OverviewActive"):
            import dbus
            self._call(*shell, "org.freedesktop.DBus.Properties", "Set", iface, "OverviewActive",
                       dbus.Boolean(False, variant_level=1))
            self._overview_seen = time.monotonic()
            return False
        # Closed, and for a moment since it was last seen open.
        return time.monotonic() - getattr(self, "_overview_seen", 0) > 1.0

    def _start_system_bus(self):
        config = self.write("system-bus.conf", bus_config(kind="system"))
        self.system_bus_address, _ = self.fork_bus(config, self.path("run", "system_bus_socket"),
                                                   "the system dbus-daemon")

    def _write_settings(self):
        settings = [("org.gnome.desktop.screensaver", "lock-enabled", "false"),
                    ("org.gnome.desktop.lockdown", "disable-lock-screen", "true"),
                    ("org.gnome.shell", "welcome-dialog-last-shown-version", "'999'"),
                    ("org.gnome.shell", "enabled-extensions", self._extensions(self.extension))]
        if self.idle_delay is not None:
            settings.append(("org.gnome.desktop.session", "idle-delay", f"uint32 {int(self.idle_delay)}"))
        for schema, key, value in settings:
            self.set_setting(schema, key, value)

    def _extensions(self, appindicator):
        """enabled-extensions, as gsettings takes it."""
        names = ([EXTENSION] if appindicator else []) + (
            [UNSAFE_EXTENSION] if self.service_session and self.unsafe else [])
        return "[" + ", ".join(f"'{n}'" for n in names) + "]" if names else "@as []"

    def _shell_options(self):
        options = f"--headless --wayland --virtual-monitor {self.width}x{self.height}"
        if self.unsafe and not self.service_session:
            options += " --unsafe-mode"
        return options

    def _write_session_files(self):
        self.write(f"home/config/gnome-session/sessions/{SESSION_NAME}.session",
                   "[GNOME Session]\nName=Sveglo test session\nRequiredComponents=org.gnome.Shell;\n")
        options = self._shell_options()
        log = self.path("logs", "gnome-shell.log")
        self.write("home/data/applications/org.gnome.Shell.desktop", "\n".join([
            "[Desktop Entry]", "Type=Application", "Name=GNOME Shell",
            f"Exec=sh -c 'exec gnome-shell {options} >>{log} 2>&1'" if not os.environ.get("SVEGLO_GNOME_DEBUG") else
            f"Exec=sh -c 'G_MESSAGES_DEBUG={EXTENSION_DOMAIN} exec gnome-shell {options} >>{log} 2>&1'",
            "OnlyShowIn=GNOME;", "NoDisplay=true", "X-GNOME-Autostart-Phase=DisplayServer",
            "X-GNOME-Provides=panel;windowmanager;", "X-GNOME-Autostart-Notify=true",
            "X-GNOME-AutoRestart=false", ""]))
        if self.service_session:
            if self.unsafe:
                folder = f"home/data/gnome-shell/extensions/{UNSAFE_EXTENSION}"
                self.write(f"{folder}/metadata.json", UNSAFE_METADATA)
                self.write(f"{folder}/extension.js", UNSAFE_SCRIPT)
            return
        with open(self.system_file(SCREENSAVER_PROXY)) as f:
            proxy = "".join(line for line in f if not line.startswith("X-GNOME-HiddenUnderSystemd"))
        self.write("home/config/autostart/org.gnome.SettingsDaemon.ScreensaverProxy.desktop", proxy)
        if self.autostart:
            self._write_autostart(self.autostart)

    def _write_autostart(self, source):
        """The program, its desktop entry where GNOME looks for it, and an
        autostart entry that starts it through a wrapper which keeps its
        stderr and exit code in the session's folder."""
        program = self.install(source, "sveglo")
        entry = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "res", "io.sveglo.Sveglo.desktop")
        with open(entry) as f:
            self.write("home/data/applications/io.sveglo.Sveglo.desktop", f.read())
        err, rc = self.path("logs", "sveglo.err"), self.path("logs", "sveglo.rc")
        wrapper = self.write("bin/sveglo-login", f'#!/bin/sh\n"{program}" 2>"{err}"\necho $? >"{rc}.tmp"\n'
                             f'mv "{rc}.tmp" "{rc}"\n', mode=0o755)
        self.write("home/config/autostart/io.sveglo.Sveglo.desktop",
                   "[Desktop Entry]\nType=Application\nName=Sveglo\n"
                   f"Exec={wrapper}\nX-GNOME-Autostart-enabled=true\n")

    def _spawn_session(self):
        autostart = self.path("home", "config", "autostart")
        if self.service_session:
            return self._spawn_service_session()
        if self.root is not None:
            # gnome-session 48 has no --builtin: its binary itself, on a bus
            # where systemd is not activatable, falls back to the startup
            # without systemd, as 43's --builtin was. The root's namespace
            # has the tmpfs over /run/systemd already.
            self.session_proc = self.spawn_server(
                ["/usr/libexec/gnome-session-binary", f"--session={SESSION_NAME}", "--disable-acceleration-check",
                 "-a", autostart], log="gnome-session")
            return
        argv = ["gnome-session", "--builtin", f"--session={SESSION_NAME}", "--disable-acceleration-check",
                "-a", autostart]
        mount = "mount -t tmpfs -o mode=755,size=64k sveglo-no-logind /run/systemd"
        if self.account.switch:
            drop = (f"exec setpriv --reuid={self.account.uid} --regid={self.account.gid} --clear-groups "
                    f"--inh-caps=-all --bounding-set=-all -- ")
            wrapper = ["unshare", "--mount", "--propagation", "private"]
        else:
            drop = "exec "
            wrapper = ["unshare", "--map-current-user", "--mount", "--propagation", "private"]
        script = f"{mount} && {drop}\"$@\""
        out = open(self.path("logs", "gnome-session.log"), "ab")
        try:
            self.session_proc = subprocess.Popen(wrapper + ["sh", "-c", script, "sh"] + argv, env=self.env(),
                                                 cwd=self.home, stdin=subprocess.DEVNULL, stdout=out,
                                                 stderr=subprocess.STDOUT, start_new_session=True)
        finally:
            out.close()
        self.roots.append(self.session_proc)

    def _spawn_service_session(self):
        """GNOME 51 without systemd: the session manager on the bus
        (gnome-session-service, its null backend for session tracking),
        then what the session's systemd units would start: GNOME Shell and
        gsd-screensaver-proxy; then gnome-session-ctl --signal-init, as the
        session's target does once it is up (until then IsSessionRunning
        stays false and Presence never goes idle)."""
        bus = self.bus()
        self.session_proc = self.spawn_server(["/usr/libexec/gnome-session-service", f"--session={SESSION_NAME}"],
                                              log="gnome-session")
        wait_for(lambda: self._alive_session() and dbushelp.name_owner(bus, SM), self.timeout,
                 "gnome-session-service's org.gnome.SessionManager", step=0.1)
        env = {"G_MESSAGES_DEBUG": EXTENSION_DOMAIN} if os.environ.get("SVEGLO_GNOME_DEBUG") else None
        self.spawn_server(["gnome-shell"] + self._shell_options().split(), env=env, log="gnome-shell")
        wait_for(lambda: self._alive_session() and dbushelp.name_owner(bus, "org.gnome.Shell"), self.timeout,
                 "GNOME Shell on the bus", step=0.1)
        self.spawn_server(["/usr/libexec/gsd-screensaver-proxy"], log="gsd-screensaver-proxy")
        self.run(["/usr/libexec/gnome-session-ctl", "--signal-init"], timeout=30, check=True)
        if self.unsafe:
            wait_for(self._eval_open, self.timeout, "the test's extension to open Eval", step=0.2)

    def _alive_session(self):
        if self.session_proc.poll() is not None:
            raise AssertionError(f"gnome-session-service ended ({self.session_proc.returncode}):\n"
                                 f"{self.session_log()[-3000:]}\n{self.shell_log()[-3000:]}")
        return True

    def _eval_open(self):
        try:
            ok, _ = self._call("org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell", "Eval", "1")
            return bool(ok)
        except Exception:
            return False

    def _session_running(self):
        if self.session_proc.poll() is not None:
            raise AssertionError(f"gnome-session ended ({self.session_proc.returncode}):\n"
                                 f"{self.session_log()[-3000:]}\n{self.shell_log()[-3000:]}")
        bus = self.bus()
        if not dbushelp.name_owner(bus, "org.gnome.Shell") or not dbushelp.name_owner(bus, SM):
            return False
        try:
            return bool(self._call(SM, SM_PATH, SM, "IsSessionRunning"))
        except Exception:
            return False

    def _find_xwayland(self):
        def found():
            for pid in self.processes():
                if process_name(pid) == "Xwayland":
                    with open(f"/proc/{pid}/cmdline", "rb") as f:
                        args = [a.decode() for a in f.read().split(b"\0") if a]
                    display = next((a for a in args if a.startswith(":")), "")
                    auth = args[args.index("-auth") + 1] if "-auth" in args else ""
                    if display:
                        return display, auth
            return None
        self.display, self.xauthority = wait_for(found, self.timeout, "GNOME Shell's Xwayland", step=0.1)
        self.wayland_display = "wayland-0"
        for name in os.listdir(self.runtime_dir):
            if name.startswith("wayland-") and not name.endswith(".lock"):
                self.wayland_display = name
        self.extra_env.update({"DISPLAY": self.display, "XAUTHORITY": self.xauthority or None,
                               "WAYLAND_DISPLAY": self.wayland_display})

    def _x_ready(self):
        result = self.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], timeout=20)
        return result.returncode == 0 and "window id" in result.stdout

    # --- D-Bus ------------------------------------------------------------------
    def _call(self, service, path, interface, method, *args, timeout=20):
        proxy = self.bus().get_object(service, path, introspect=False)
        return dbushelp.plain(proxy.get_dbus_method(method, interface)(*args, timeout=timeout))

    def _get(self, service, path, interface, name):
        return self._call(service, path, "org.freedesktop.DBus.Properties", "Get", interface, name)

    def eval(self, js):
        """The value of a JavaScript expression in GNOME Shell (JSON-
        decoded); needs unsafe=True."""
        if not self.unsafe:
            raise AssertionError("org.gnome.Shell.Eval needs a session started with unsafe=True")
        ok, result = self._call("org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell", "Eval", js)
        if not ok:
            raise AssertionError(f"Eval failed: {result}\n{js}")
        return json.loads(result) if result else None

    def is_inhibited(self, flags):
        return bool(self._call(SM, SM_PATH, SM, "IsInhibited", dbus_uint(flags)))

    def inhibitors(self):
        out = []
        for path in self._call(SM, SM_PATH, SM, "GetInhibitors"):
            iface = "org.gnome.SessionManager.Inhibitor"
            out.append((self._call(SM, path, iface, "GetAppId"), self._call(SM, path, iface, "GetReason"),
                        self._call(SM, path, iface, "GetFlags")))
        return out

    def presence(self):
        return self._get(SM, "/org/gnome/SessionManager/Presence", "org.gnome.SessionManager.Presence", "status")

    def idle_ms(self):
        return self._call("org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core",
                          "org.gnome.Mutter.IdleMonitor", "GetIdletime")

    def set_setting(self, schema, key, value):
        self.run(["gsettings", "set", schema, key, value], timeout=30, check=True)

    def get_setting(self, schema, key):
        return self.run(["gsettings", "get", schema, key], timeout=30, check=True).stdout.strip()

    def watcher_ready(self):
        return dbushelp.watcher_ready(self.bus())

    def autostarted(self, timeout=60):
        """The program gnome-session started from its autostart entry, once
        it runs."""
        pid = wait_for(lambda: next((p for p in self.processes() if process_name(p) == "sveglo"), None), timeout,
                       "gnome-session to start the program from its autostart entry", step=0.1)
        return Autostarted(self, pid)

    def notifications_pids(self):
        found = []
        for pid in self.processes():
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    if b"org.gnome.Shell.Notifications" in f.read():
                        found.append(pid)
            except OSError:
                pass
        return found

    def start_notifications(self, timeout=60):
        """GNOME Shell's notification service, started as the bus would
        start it, once it owns org.freedesktop.Notifications."""
        self.spawn_server(self.service_exec[NOTIFICATION_SERVICE].split(), log="notifications")
        return wait_for(lambda: dbushelp.name_owner(self.bus(), "org.freedesktop.Notifications"), timeout,
                        "GNOME Shell's notification service", step=0.05)

    def kill_notifications(self, timeout=30):
        import signal
        for pid in self.notifications_pids():
            os.kill(pid, signal.SIGKILL)
        wait_for(lambda: dbushelp.name_owner(self.bus(), "org.freedesktop.Notifications") is None, timeout,
                 "the notification service to leave the bus", step=0.05)

    def enable_extension(self, timeout=30):
        self.set_setting("org.gnome.shell", "enabled-extensions", self._extensions(True))
        self.extension = True
        return wait_for(self.watcher_ready, timeout, "the AppIndicator extension's watcher", step=0.1)

    def disable_extension(self, timeout=30):
        self.set_setting("org.gnome.shell", "enabled-extensions", self._extensions(False))
        self.extension = False
        wait_for(lambda: dbushelp.name_owner(self.bus(), WATCHER) is None, timeout, "the watcher to go", step=0.1)

    # --- the shell's process and log --------------------------------------------
    def shell_pid(self):
        return next((pid for pid in self.processes() if process_name(pid) == "gnome-shell"), None)

    def shell_alive(self):
        """The gnome-shell the session started with still runs."""
        return self._first_shell is not None and self.shell_pid() == self._first_shell

    def shell_log(self):
        return self.log("gnome-shell")

    def session_log(self):
        return self.log("gnome-session")

    def extension_warnings(self, text=""):
        """What the shell's log holds from the AppIndicator extension at
        warning level or worse: its Logger's warnings and criticals, and the
        JS errors and unhandled rejections whose stack runs through its
        files. Each is one block of lines; those containing `text` when
        given."""
        out = []
        for block in self.shell_log().split("\n\n"):
            logged = any(f"{EXTENSION_DOMAIN}-{level}" in block for level in ("WARNING", "CRITICAL", "ERROR"))
            thrown = ("JS ERROR" in block or "Unhandled promise rejection" in block or "JS WARNING" in block) \
                and EXTENSION in block
            if (logged or thrown) and text in block:
                out.append(block.strip())
        return out

    # --- pictures ---------------------------------------------------------------
    def _shot(self, path):
        result = self.run(["gnome-screenshot", "-f", path], timeout=60)
        if result.returncode != 0 or not os.path.exists(path):
            raise AssertionError(f"gnome-screenshot failed ({result.returncode}): {result.stderr.strip()}")

    def grab(self):
        path = self.path("home", f"shot-{time.monotonic_ns()}.png")
        self._shot(path)
        try:
            ppm = subprocess.run(["convert", path, "-depth", "8", "ppm:-"], capture_output=True, timeout=60,
                                 stdin=subprocess.DEVNULL)
        finally:
            os.unlink(path)
        if ppm.returncode != 0:
            raise AssertionError(f"convert failed: {ppm.stderr.decode(errors='replace')}")
        return read_ppm(ppm.stdout)

    def screen(self):
        return self.grab()

    def panel_region(self):
        """The top bar: GNOME 43's is 32 px high at scale 1."""
        return 0, 0, self.width, 32

    def screenshot(self, name):
        path = os.path.join(ARTIFACTS, name)
        tmp = self.path("home", f"shot-{time.monotonic_ns()}.png")
        self._shot(tmp)
        shutil.copy(tmp, path)
        os.unlink(tmp)
        return path

    # --- input --------------------------------------------------------------------
    # Mutter closes a RemoteDesktop session at once for a python3-dbus
    # caller (its session object comes without its interface), so the rig
    # speaks to it over a GDBus connection of its own.
    def pointer(self):
        """The rig's RemoteDesktop session (made and started once)."""
        if self._rd is None:
            from gi.repository import Gio
            flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
            self._gio = Gio.DBusConnection.new_for_address_sync(self.bus_address, flags, None, None)
            reply = self._gio.call_sync("org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop",
                                        "org.gnome.Mutter.RemoteDesktop", "CreateSession", None, None, 0, 20000,
                                        None)
            self._rd = reply.unpack()[0]
            # The session's interface is exported a moment after its path
            # is handed out.
            wait_for(self._rd_started, 20, "Mutter's remote desktop session", step=0.05)
        return self._rd

    def remote_indicator(self):
        """(left, top, width, height, count) of the remote-control indicator
        in the top bar, or None. Its button that ends every session (43's
        ×, 48's stop square) sits two thirds of the way across."""
        return self.find_icon(REMOTE_INDICATORS[self.release], 12, 100)

    def wait_remote_indicator(self, timeout=10):
        """The remote-control indicator's box once two grabs in a row agree."""
        last = [None]

        def settled():
            found = self.remote_indicator()
            same = found is not None and found == last[0]
            last[0] = found
            return found if same else None
        return wait_for(settled, timeout, "the remote-control indicator, settled", step=0.2)

    def _rd_started(self):
        from gi.repository import GLib
        try:
            self._rd_call("Start")
            return True
        except GLib.Error as e:
            if "No such interface" in str(e):
                return False
            raise

    def stop_input(self):
        """Ends the rig's RemoteDesktop session: while it runs, GNOME Shell
        shows a screen-sharing indicator in the top bar, left of the system
        menu, which moves the items beside it."""
        if self._rd is not None:
            from gi.repository import GLib
            try:
                self._rd_call("Stop")
            except GLib.Error:
                pass   # already closed: the indicator's × ends every session
            self._gio.close_sync(None)
            self._rd = None

    def _rd_call(self, method, signature=None, *args):
        from gi.repository import GLib
        params = GLib.Variant(f"({signature})", args) if signature else None
        self._gio.call_sync("org.gnome.Mutter.RemoteDesktop", self._rd, "org.gnome.Mutter.RemoteDesktop.Session",
                            method, params, None, 0, 20000, None)

    def move_to(self, x, y):
        self.pointer()
        # From the bottom right corner: the top left one is GNOME's hot
        # corner, which opens the overview, and its barrier holds the
        # pointer on the top edge.
        self._rd_call("NotifyPointerMotionRelative", "dd", float(4 * self.width), float(4 * self.height))
        self._rd_call("NotifyPointerMotionRelative", "dd", float(x - (self.width - 1)), float(y - (self.height - 1)))

    def click(self, x, y, button="left"):
        self.move_to(x, y)
        self._rd_call("NotifyPointerButton", "ib", BUTTONS[button], True)
        self._rd_call("NotifyPointerButton", "ib", BUTTONS[button], False)

    def button(self, pressed, button="left"):
        """Presses or releases a button where the pointer is."""
        self.pointer()
        self._rd_call("NotifyPointerButton", "ib", BUTTONS[button], pressed)

    def move_by(self, dx, dy):
        self.pointer()
        self._rd_call("NotifyPointerMotionRelative", "dd", float(dx), float(dy))

    def key(self, keysym):
        self.pointer()
        self._rd_call("NotifyKeyboardKeysym", "ub", keysym, True)
        self._rd_call("NotifyKeyboardKeysym", "ub", keysym, False)

    # --- teardown -------------------------------------------------------------------
    def _stop_servers(self):
        try:
            self.stop_input()
        except Exception:
            pass
        if self.session_proc is not None and self.session_proc.poll() is None:
            self.session_proc.terminate()
            try:
                self.session_proc.wait(5)
            except subprocess.TimeoutExpired:
                pass


class Autostarted:
    """The program as gnome-session started it: its pid, and what its
    wrapper keeps, its stderr and its exit code."""

    def __init__(self, gnome, pid):
        self.gnome, self.pid = gnome, pid

    def running(self):
        return os.path.exists(f"/proc/{self.pid}") and process_name(self.pid) == "sveglo"

    def stderr(self):
        try:
            with open(self.gnome.path("logs", "sveglo.err")) as f:
                return f.read()
        except OSError:
            return ""

    def exit_code(self, timeout=30):
        path = self.gnome.path("logs", "sveglo.rc")
        wait_for(lambda: os.path.exists(path), timeout, "the program to end", step=0.05)
        with open(path) as f:
            return int(f.read().strip())


def dbus_uint(value):
    import dbus
    return dbus.UInt32(value)
