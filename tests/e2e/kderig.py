"""A KDE Plasma session for one end-to-end test (5.27, the host's; 6.3 with
release="trixie", from Debian 13's root file system: rootfs.py, where kded6
serves the watcher and powerdevil runs from a copy without its file
capability, and KWin offers no ScreenShot2 under --virtual, so grab() fails
there): KWin (Wayland, virtual
output, Xwayland), plasmashell with its panel and system tray, kded5 (the
StatusNotifierWatcher), kactivitymanagerd and powerdevil, all run as an
unprivileged account (see rigbase for the account, the folder and the
teardown).

    from kderig import Plasma

    with Plasma() as kde:
        app = kde.start([kde.install(SVEGLO)])   # a rigbase.UserProc
        box = kde.wait_icon(BODY)                # the item's pixels in the tray
        kde.click(x, y, "right")                 # KWin's fake input
        kde.has_inhibition(4)                    # powerdevil's PolicyAgent
        kde.locked()                             # org.freedesktop.ScreenSaver.GetActive
        kde.screenshot("name.png")               # KWin's ScreenShot2

Plasma(width=1280, height=800, lock_minutes=1, user=None, timeout=120,
       before_desktop=None, release=None, entries=None)
    Starts, and returns once the desktop is ready (`before_desktop(rig)`
    is called once KWin is up and the bus knows its variables, before
    anything else of the desktop starts: a program started there comes up
    as one from a login's autostart does):
      - a private system bus (DBUS_SYSTEM_BUS_ADDRESS) that serves nothing,
        so that no machine's daemon answers for this session;
      - a private session bus with the standard service folders, as a real
        session has: what Plasma starts on demand (kglobalaccel, the
        desktop portal with its KDE backend) starts here too;
      - `kwin_wayland --virtual --xwayland`, a copy of the binary without
        its file capability (an exec of one with cap_sys_resource is
        refused from an unprivileged account started by root), with
        KWIN_SCREENSHOT_NO_PERMISSION_CHECKS (ScreenShot2 for the test)
        and KWIN_WAYLAND_NO_PERMISSION_CHECKS (the fake input protocol),
        unless `entries` ({file name: text}, or a function of the rig that
        gives them) are given: then they are
        written to the account's applications folder before KWin starts,
        with one that grants the rig's own pointer (python3) the fake
        input, and KWin checks every client as a real session does;
        its clients' variables (WAYLAND_DISPLAY, DISPLAY, and XAUTHORITY
        where KWin sets one; 5.27 does not) come from a program KWin
        itself starts once Xwayland is up;
      - the bus's activation environment told those variables and
        QT_QPA_PLATFORM=wayland, XDG_CURRENT_DESKTOP=KDE
        (dbus-update-activation-environment), as startplasma does: a
        service the bus starts then joins this Wayland session;
      - kactivitymanagerd, kded5, plasmashell and org_kde_powerdevil;
        ready when the watcher has plasmashell's tray as its host, the
        screen locker serves org.freedesktop.ScreenSaver and powerdevil
        its PolicyAgent.
    `~/.config/kscreenlockerrc` sets Autolock with a Timeout of
    `lock_minutes` (0: no autolock). Without input the screen locks that
    many minutes after KWin started or the rig's last input.

Attributes: wayland_display, display, xauthority, bus_address,
system_bus_address, runtime_dir, home, dir, account, width, height,
ready_after (seconds the start took).

Methods (besides rigbase.Session's start/run/install/write/bus/env/
processes/dump_logs/close):
    has_inhibition(kind)  PolicyAgent.HasInhibition (4: screen settings,
                          1: suspend)
    inhibitions()         PolicyAgent.ListInhibitions: [(application, reason)]
                          (powerdevil lists one about 5 s after it is asked)
    restart_powerdevil(sig)   ends powerdevil with that signal, starts it
                          again; the time the new one took the PolicyAgent
    locked()              org.freedesktop.ScreenSaver.GetActive
    active_time()         GetActiveTime, seconds the screen has been locked
    idle_seconds()        seconds since the rig's last input (or KWin's start)
    grab(), screen()      the screen as a harness.Image (ScreenShot2)
    screenshot(name, region=None, image=None)   a PNG (of the screen, or of
                          `image`) in E2E_ARTIFACTS; its path
    panel_top(), panel_region()   the bottom strip where Plasma's panel sits
    find_icon/wait_icon/wait_no_icon   an item's pixels in the panel
                          (wait_icon once two grabs agree: items fade in)
    wait_popup(before, near, timeout, accept=None)   a popup (menu, tooltip)
                          opened since the grab `before` near a point: a
                          Popup, with its face's box and its bands of text
    click_popup(near, button, accept)   clicks there until such a popup shows
                          (a tooltip may come first: see the method)
    watcher_ready()       the watcher's owner once it has a host, or None
    restart_kded()        kded5 (the watcher) ended and started again, as
                          its restart does; returns once the new watcher has
                          a host, and how long the watcher was away
    replace_plasmashell() a new plasmashell that takes over from the running
                          one (plasmashell --replace); returns once the old
                          one has gone and the watcher has a host again
    pointer()             the rig's fake input device (made once)
    click(x, y, button="right")   moves the pointer there and clicks
    move(x, y)            moves the pointer there

The pointer. KWin's virtual backend has no input devices; the rig binds
`org_kde_kwin_fake_input` (wlwire.py run as the account: KWin offers it
only to a client whose executable it can read), which KWin turns into a
pointer device of the seat: its absolute motion and buttons are input
like a mouse's, to plasmashell and every other client, and they restart
the idle timers (measured: the screen locked 61 s after a fake motion
with a one-minute timeout). An xdotool click on Xwayland would reach X
clients only, never plasmashell.

Measured on the two-core machine: the desktop ready in 6-10 s alone and
12-13 s with three sessions starting at once; plasmashell draws its
panel a few seconds after that; close about 1 s.

SVEGLO_KWIN_DEBUG=1 in the test's environment logs KWin's checks of its
clients (which desktop entry each one's executable has, what it is granted)
and KDE's application database to KWin's log.

Every process of the session carries SVEGLO_RIG=<token> and is swept on
close (bus-activated ones too), and by the session's watchdog when the
test dies without closing.
"""

import os
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dbushelp  # noqa: E402
from harness import ARTIFACTS, Image, wait_for  # noqa: E402
from rigbase import (FindsIcons, Session, bus_config, clear_stale_x_sockets,  # noqa: E402
                     ensure_x11_socket_dir, find_colour, hold_live_x_displays, process_name, save_png)

LIBEXEC = "/usr/lib/x86_64-linux-gnu/libexec"
WATCHER = "org.kde.StatusNotifierWatcher"
SCREENSAVER = "org.freedesktop.ScreenSaver"
POLICY_AGENT = "org.kde.Solid.PowerManagement.PolicyAgent"
POLICY_AGENT_PATH = "/org/kde/Solid/PowerManagement/PolicyAgent"

class Plasma(FindsIcons, Session):
    kind = "kde"

    def __init__(self, width=1280, height=800, lock_minutes=1, user=None, timeout=120, before_desktop=None,
                 release=None, entries=None):
        self.entries = entries
        self.width, self.height = width, height
        self.lock_minutes, self.timeout = lock_minutes, timeout
        self.before_desktop = before_desktop
        self.powerdevil = None
        self.wayland_display = self.display = self.xauthority = ""
        self.system_bus_address = None
        self.kwin = None
        self._fake = None
        self.last_input = time.monotonic()
        # Plasma 6 (Debian 13 on): kded6, and KDE_SESSION_VERSION 6.
        self.generation = 5 if (release or "bookworm") == "bookworm" else 6  # trixie, sid
        self.kded = f"kded{self.generation}"
        super().__init__(user, release)

    # --- start ------------------------------------------------------------------
    def _start(self):
        self.started_at = time.monotonic()
        ensure_x11_socket_dir()
        clear_stale_x_sockets()
        self.system_bus_address = self._bus_daemon("system-bus", kind="system")
        self.extra_env.update({
            "DBUS_SYSTEM_BUS_ADDRESS": self.system_bus_address,
            "XDG_CURRENT_DESKTOP": "KDE", "XDG_SESSION_DESKTOP": "KDE", "XDG_SESSION_TYPE": "wayland",
            "KDE_FULL_SESSION": "true", "KDE_SESSION_VERSION": str(self.generation),
            "XDG_DATA_DIRS": "/usr/local/share:/usr/share", "XDG_CONFIG_DIRS": "/etc/xdg",
        })
        # As startplasma sets it: KDE's application database (what KWin
        # looks a client's desktop entry up in) is built from the menu
        # this names, and Plasma 6 finds no application without it.
        if os.path.exists(self.system_file("/etc/xdg/menus/plasma-applications.menu")):
            self.extra_env["XDG_MENU_PREFIX"] = "plasma-"
        # The standard service folders, the session's own data folder among
        # them: Plasma starts parts of itself through the bus.
        self.extra_env["DBUS_SESSION_BUS_ADDRESS"] = self._bus_daemon("bus", standard_services=True)
        self._write_settings()

        env_file = self.path("home", "session.env")
        kwin = self.install(self.system_file("/usr/bin/kwin_wayland"))
        kwin_env = {"KWIN_SCREENSHOT_NO_PERMISSION_CHECKS": "1", "KWIN_WAYLAND_NO_PERMISSION_CHECKS": "1"}
        if os.environ.get("SVEGLO_KWIN_DEBUG"):
            kwin_env["QT_LOGGING_RULES"] = "kwin_core.debug=true;KWIN_UTILS.debug=true;kf.service.*.debug=true"
        if self.entries is not None:
            # KWin's own checks: a privileged interface only for a program
            # whose desktop entry asks for it, the rig's pointer among them.
            del kwin_env["KWIN_WAYLAND_NO_PERMISSION_CHECKS"]
            entries = dict(self.entries(self) if callable(self.entries) else self.entries)
            # The pointer's python3 as a copy of its own: KWin takes the
            # first entry whose Exec is a client's executable, and the
            # release's python3 has one of its own (python3.13.desktop),
            # which asks for nothing. Plasma 6's application database holds
            # only the entries its menu places, by their categories.
            self.pointer_python = self.install(os.path.realpath(self.system_file("/usr/bin/python3")),
                                               "sveglo-test-python")
            entries["sveglo-test-pointer.desktop"] = (
                f"[Desktop Entry]\nType=Application\nName=Test pointer\nCategories=Utility;\n"
                f"Exec={self.pointer_python}\nX-KDE-Wayland-Interfaces=org_kde_kwin_fake_input\n")
            for name, text in entries.items():
                self.write(f"home/data/applications/{name}", text)
        held = hold_live_x_displays()
        try:
            self.kwin = self.spawn_server(
                [kwin, "--virtual", "--xwayland", "--width", self.width, "--height", self.height,
                 "--socket", "wayland-1",
                 # One argument per program to start, split as a shell would.
                 f"sh -c 'env > {env_file}.tmp && mv {env_file}.tmp {env_file}'"],
                env=kwin_env, log="kwin")

            def session_env():
                if self.kwin.poll() is not None:
                    raise AssertionError(f"kwin_wayland ended ({self.kwin.returncode}):\n{self.log('kwin')[-3000:]}")
                return os.path.exists(env_file)
            wait_for(session_env, self.timeout, "KWin's session variables", step=0.05)
            self.last_input = time.monotonic()
        finally:
            for path in held:
                try:
                    os.unlink(path)
                except OSError:
                    pass
        with open(env_file) as f:
            seen = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
        self.wayland_display = seen["WAYLAND_DISPLAY"]
        self.display = seen.get("DISPLAY", "")
        self.xauthority = seen.get("XAUTHORITY", "")
        if not self.display:
            raise AssertionError(f"KWin gave its clients no DISPLAY: {sorted(seen)}")
        self.extra_env.update({"WAYLAND_DISPLAY": self.wayland_display, "DISPLAY": self.display,
                               "XAUTHORITY": self.xauthority or None, "QT_QPA_PLATFORM": "wayland"})
        self.run(["dbus-update-activation-environment"]
                 + [f"{k}={self.extra_env[k]}" for k in ("WAYLAND_DISPLAY", "DISPLAY", "XAUTHORITY",
                                                         "QT_QPA_PLATFORM", "XDG_CURRENT_DESKTOP",
                                                         "XDG_SESSION_TYPE", "KDE_FULL_SESSION",
                                                         "KDE_SESSION_VERSION", "DBUS_SYSTEM_BUS_ADDRESS")
                    if self.extra_env.get(k)], check=True)

        bus = self.bus()
        if self.before_desktop:
            # What a login's autostart does: a program up with KWin, before
            # the rest of the desktop.
            self.before_desktop(self)
        self.spawn_server([f"{LIBEXEC}/kactivitymanagerd"], log="kactivitymanagerd")
        dbushelp.wait_name(bus, "org.kde.ActivityManager", timeout=self.timeout)
        self.spawn_server([self.kded], log=self.kded)
        self.spawn_server(["plasmashell", "--no-respawn"], log="plasmashell")
        self.powerdevil = self.spawn_server([self._powerdevil()], log="powerdevil")
        wait_for(self.watcher_ready, self.timeout, "plasmashell's tray as the watcher's host", step=0.1)
        dbushelp.wait_name(bus, SCREENSAVER, timeout=self.timeout)
        dbushelp.wait_name(bus, POLICY_AGENT, timeout=self.timeout)
        # The pointer device exists from the start, so that plasmashell
        # has bound its wl_pointer before a test's first click.
        self.pointer()
        self.ready_after = time.monotonic() - self.started_at

    def _bus_daemon(self, name, **config):
        socket = self.path("run", name)
        config = self.write(f"{name}.conf", bus_config(f"unix:path={socket}", **config))
        command, where = self.command(["dbus-daemon", f"--config-file={config}", "--fork", "--print-address=1",
                                       "--print-pid=1"])
        result = subprocess.run(command, env=self.env(), capture_output=True, text=True, timeout=20,
                                stdin=subprocess.DEVNULL, **where)
        lines = result.stdout.split()
        if result.returncode != 0 or len(lines) < 2:
            raise AssertionError(f"dbus-daemon ({name}) did not start ({result.returncode}): {result.stderr.strip()}")
        return lines[0]

    def _powerdevil(self):
        """powerdevil's binary; on Plasma 6 a copy without its file
        capability (cap_wake_alarm: exec'd by the unprivileged account it
        fails with "Operation not permitted", and the PolicyAgent never
        comes)."""
        path = f"{LIBEXEC}/org_kde_powerdevil"
        if self.generation == 5:
            return path
        copy = self.path("bin", "org_kde_powerdevil")
        return copy if os.path.exists(copy) else self.install(self.system_file(path))

    def _write_settings(self):
        if self.lock_minutes:
            self.write("home/config/kscreenlockerrc",
                       f"[Daemon]\nAutolock=true\nTimeout={self.lock_minutes}\nLockOnResume=false\n")
        else:
            self.write("home/config/kscreenlockerrc", "[Daemon]\nAutolock=false\nLockOnResume=false\n")

    # --- the desktop's own answers ----------------------------------------------------
    def watcher_ready(self):
        return dbushelp.watcher_ready(self.bus())

    # --- restarts -------------------------------------------------------------------
    def restart_kded(self):
        import signal
        bus = self.bus()
        self.kill_process(self.kded, signal.SIGTERM)
        wait_for(lambda: dbushelp.name_owner(bus, WATCHER) is None, self.timeout, f"{self.kded}'s watcher to go",
                 step=0.02)
        gone = time.monotonic()
        self.spawn_server([self.kded], log=self.kded)
        wait_for(lambda: dbushelp.name_owner(bus, WATCHER), self.timeout, f"{self.kded}'s watcher, back", step=0.02)
        away = time.monotonic() - gone
        wait_for(self.watcher_ready, self.timeout, "the new watcher's host", step=0.1)
        return away

    def replace_plasmashell(self):
        old = [pid for pid in self.processes() if process_name(pid) == "plasmashell"]
        self.spawn_server(["plasmashell", "--replace", "--no-respawn"], log="plasmashell")
        wait_for(lambda: not any(pid in self.processes() for pid in old), self.timeout,
                 "the old plasmashell to go", step=0.1)
        wait_for(self.watcher_ready, self.timeout, "the new plasmashell's tray as the watcher's host", step=0.1)

    def has_inhibition(self, kind):
        return bool(self.bus().call_blocking(POLICY_AGENT, POLICY_AGENT_PATH, POLICY_AGENT, "HasInhibition", "u",
                                             (kind,), timeout=10))

    def inhibitions(self):
        """PolicyAgent.ListInhibitions: [(application, reason)]."""
        return [tuple(entry) for entry in dbushelp.plain(self.bus().call_blocking(
            POLICY_AGENT, POLICY_AGENT_PATH, POLICY_AGENT, "ListInhibitions", "", (), timeout=10))]

    def restart_powerdevil(self, sig):
        """Ends powerdevil with `sig` (SIGTERM, SIGKILL), waits until its
        PolicyAgent has left the bus, and starts it again; returns once the
        new one owns the PolicyAgent's name (the monotonic time it was
        seen)."""
        bus = self.bus()
        self.powerdevil.send_signal(sig)
        self.powerdevil.wait(20)
        dbushelp.wait_name(bus, POLICY_AGENT, present=False, timeout=20)
        self.powerdevil = self.spawn_server([self._powerdevil()], log="powerdevil")
        dbushelp.wait_name(bus, POLICY_AGENT, timeout=self.timeout)
        return time.monotonic()

    def locked(self):
        return bool(self.bus().call_blocking(SCREENSAVER, "/ScreenSaver", SCREENSAVER, "GetActive", "", (),
                                             timeout=10))

    def active_time(self):
        return int(self.bus().call_blocking(SCREENSAVER, "/ScreenSaver", SCREENSAVER, "GetActiveTime", "", (),
                                            timeout=10))

    def idle_seconds(self):
        """Seconds since the last input the rig made (or since KWin
        started): the screen locker cannot say (GetSessionIdleTime is "not
        supported on this platform" on Wayland), and nothing else gives
        the seat input."""
        return time.monotonic() - self.last_input

    # --- pixels ---------------------------------------------------------------------------
    def grab(self):
        """The screen through org.kde.KWin.ScreenShot2.CaptureScreen: raw
        pixels written to a pipe, described by the reply."""
        import dbus
        read_end, write_end = os.pipe()
        try:
            reply = self.bus().call_blocking(
                "org.kde.KWin", "/org/kde/KWin/ScreenShot2", "org.kde.KWin.ScreenShot2", "CaptureScreen", "sa{sv}h",
                (self.output_name(), {"native-resolution": True}, dbus.types.UnixFd(write_end)), timeout=20)
        finally:
            os.close(write_end)
        with os.fdopen(read_end, "rb") as f:
            data = f.read()
        info = dbushelp.plain(reply)
        return _qimage_to_rgb(info, data)

    def screen(self):
        return self.grab()

    def output_name(self):
        if not getattr(self, "_output", None):
            self._output = "Virtual-0"
        return self._output

    def panel_top(self):
        """Plasma's default panel is 44 px high at this size (twice
        floor(2.5 grid units / 2), 18 px a unit), along the bottom edge."""
        return self.height - 44

    def panel_region(self):
        return 0, self.panel_top(), self.width, self.height

    def screenshot(self, name, region=None, image=None):
        """A PNG of the screen (or `image`), or of its region (left, top,
        right, bottom), in E2E_ARTIFACTS; its path."""
        return save_png(image or self.grab(), os.path.join(ARTIFACTS, name), region)

    def _popup_region(self, near):
        x, _ = near
        return max(0, x - 400), max(0, self.panel_top() - 400), min(self.width, x + 400), self.panel_top()

    def wait_popup(self, before, near, timeout=10, accept=None):
        """A popup that has opened since the grab `before`, above the panel
        near the point `near`: a Popup, once two grabs in a row show it the
        same (menus fade in), and one `accept(popup)` takes when given (a
        tooltip is a popup too)."""
        region = self._popup_region(near)
        last = [None]

        def settled():
            now = self.grab()
            box = _changed_box(before, now, region)
            popup = Popup(now, box) if box else None
            same = popup is not None and last[0] is not None and popup.box == last[0].box \
                and popup.pixels() == last[0].pixels()
            last[0] = popup
            return popup if same and popup.body and (accept is None or accept(popup)) else None
        try:
            return wait_for(settled, timeout, f"a popup near {near}", step=0.2)
        except AssertionError as e:
            raise AssertionError(f"{e}; the last one seen: {last[0]}") from None

    def click_popup(self, near, button, accept, tries=3, wait=8):
        """Clicks at `near` until the popup `accept` takes shows (up to
        `tries` clicks); that Popup. Before another click the pointer goes
        away to the middle of the desktop and the popups it left close: a
        client may take a new pointer device after the first click went
        by, and then shows the tooltip of what the pointer rests on."""
        before = self.grab()
        region = self._popup_region(near)
        for attempt in range(tries):
            self.click(*near, button)
            try:
                return self.wait_popup(before, near, wait, accept)
            except AssertionError:
                if attempt == tries - 1:
                    raise
            self.move(self.width // 2, self.height // 3)
            wait_for(lambda: _changed_box(before, self.grab(), region) is None, wait,
                     "the popups to close", step=0.2)

    # --- input ------------------------------------------------------------------------------
    def pointer(self):
        """The rig's fake input device, made on first use."""
        if self._fake is None:
            self._fake = FakePointer(self)
        return self._fake

    def move(self, x, y):
        self.pointer().request(f"absolute {x} {y}")
        self.last_input = time.monotonic()

    def click(self, x, y, button="right"):
        pointer = self.pointer()
        pointer.request(f"absolute {x} {y}")
        pointer.request(f"click {button}")
        self.last_input = time.monotonic()

    # --- teardown -------------------------------------------------------------------------
    def _stop_servers(self):
        if self._fake is not None:
            self._fake.close()
        if self.kwin is not None and self.kwin.poll() is None:
            self.kwin.terminate()
            try:
                self.kwin.wait(5)
            except subprocess.TimeoutExpired:
                pass


def _qimage_to_rgb(info, data):
    width, height, stride = info["width"], info["height"], info["stride"]
    fmt = info.get("format")
    # QImage::Format_RGB32 (4), ARGB32 (5), ARGB32_Premultiplied (6):
    # 0xAARRGGBB words, little-endian bytes B, G, R, A.
    if fmt not in (4, 5, 6):
        raise AssertionError(f"ScreenShot2 gave an image of QImage format {fmt}")
    if len(data) < stride * height:
        raise AssertionError(f"ScreenShot2 gave {len(data)} bytes for {width}x{height} (stride {stride})")
    rgb = bytearray(3 * width * height)
    for y in range(height):
        row = data[y * stride:y * stride + 4 * width]
        out = 3 * width * y
        rgb[out + 0:out + 3 * width:3] = row[2::4]
        rgb[out + 1:out + 3 * width:3] = row[1::4]
        rgb[out + 2:out + 3 * width:3] = row[0::4]
    return Image(width, height, bytes(rgb))


def _changed_box(before, after, region):
    """(left, top, right, bottom) of the pixels that differ between two
    grabs within the region, or None."""
    left, top, right, bottom = region
    width = before.width
    xs, ys = [], []
    for y in range(top, bottom):
        a = before.data[3 * (y * width + left):3 * (y * width + right)]
        b = after.data[3 * (y * width + left):3 * (y * width + right)]
        if a == b:
            continue
        first = next(i for i in range(0, len(a), 3) if a[i:i + 3] != b[i:i + 3])
        last = next(i for i in range(len(a) - 3, -1, -3) if a[i:i + 3] != b[i:i + 3])
        xs += [left + first // 3, left + last // 3]
        ys.append(y)
    if not ys:
        return None
    return min(xs), min(ys), max(xs) + 1, max(ys) + 1


def _luma(pixel):
    r, g, b = pixel
    return (299 * r + 587 * g + 114 * b) // 1000


class Popup:
    """What opened on screen: `box`, the changed area (shadow included);
    `body`, the box of its background colour (the most common colour in
    the changed area, the popup's own face) or None; `rows`, the bands of
    text on that face, top to bottom, each (top, bottom, left, right,
    darkest luma): disabled entries are drawn lighter than enabled ones."""

    def __init__(self, image, box):
        from collections import Counter
        self.image, self.box = image, box
        left, top, right, bottom = box
        counts = Counter(image.pixel(x, y) for y in range(top, bottom, 2) for x in range(left, right, 2))
        self.face = counts.most_common(1)[0][0]
        found = find_colour(image, self.face, 2, 200, box)
        self.body = None
        self.rows = []
        if found is None:
            return
        fl, ft, fw, fh, _ = found
        self.body = (fl, ft, fl + fw, ft + fh)
        face = _luma(self.face)
        band, gap = None, 0
        # Inside the face, two pixels in from its edges (its frame); a
        # band of text ends after three rows without ink (a descender may
        # stand apart from its line by one).
        for y in range(ft + 2, ft + fh - 2):
            dark = [(x, v) for x in range(fl + 2, fl + fw - 2) for v in [_luma(image.pixel(x, y))] if v < face - 60]
            if dark:
                xs, darkest = [x for x, _ in dark], min(v for _, v in dark)
                if band is None:
                    band = [y, y + 1, min(xs), max(xs) + 1, darkest]
                else:
                    band = [band[0], y + 1, min(band[2], min(xs)), max(band[3], max(xs) + 1), min(band[4], darkest)]
                gap = 0
            elif band is not None:
                gap += 1
                if gap == 3:
                    self.rows.append(tuple(band))
                    band = None
        if band is not None:
            self.rows.append(tuple(band))

    def pixels(self):
        left, top, right, bottom = self.box
        return b"".join(self.image.data[3 * (y * self.image.width + left):3 * (y * self.image.width + right)]
                        for y in range(top, bottom))

    def row_centre(self, index):
        top, bottom, left, right, _ = self.rows[index]
        return (left + right) // 2, (top + bottom) // 2

    def __repr__(self):
        return f"Popup(box={self.box}, body={self.body}, face={self.face}, rows={self.rows})"


class FakePointer:
    """wlwire.py serving fake input requests, run as the session's account
    (KWin offers the protocol only to a client whose executable it can
    read); one request a line, each answered once KWin has it."""

    def __init__(self, session, timeout=20):
        self.timeout = timeout
        self.log_path = session.path("logs", "fake-input.log")
        script = session.install(os.path.join(os.path.dirname(os.path.abspath(__file__)), "wlwire.py"))
        with open(session.path("logs", "fake-input.log"), "ab") as log:
            # Inside the session's release: KWin looks the helper's
            # executable up there when it checks its clients.
            python = getattr(session, "pointer_python", None) or "/usr/bin/python3"
            argv, where = session.command([python, script, "fake-input", "sveglo-test", "test input"])
            self.proc = subprocess.Popen(argv, env=session.env({"PYTHONDONTWRITEBYTECODE": "1"}),
                                         stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=log,
                                         text=True, start_new_session=True, **where)
        session.roots.append(self.proc)
        self._expect("ready")

    def _expect(self, word):
        import select
        ready, _, _ = select.select([self.proc.stdout], [], [], self.timeout)
        line = self.proc.stdout.readline().strip() if ready else ""
        if line != word:
            with open(self.log_path, errors="replace") as f:
                said = f.read()[-1500:]
            raise AssertionError(f"the fake input helper said {line!r}, not {word!r}; its log:\n{said}")

    def request(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        self._expect("ok")

    def close(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
