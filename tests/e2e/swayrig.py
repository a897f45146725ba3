"""A headless sway session for one end-to-end test, run as an unprivileged
account (sway refuses root; see rigbase for the account, the folder, the
private bus and the teardown).

    from swayrig import Sway

    with Sway(bar=True) as sway:                 # sway + Xwayland + swaybar
        program = sway.install(SVEGLO)           # a copy the account can run
        app = sway.start([program])              # a rigbase.UserProc
        ...
        shot = sway.screenshot("name.png")       # grim, kept in E2E_ARTIFACTS
        image = sway.grab()                      # grim, as a harness.Image
        sway.reload()                            # restarts swaybar (and its watcher)
        assert app.wait_exit(5) == 0

Sway(bar=False, xwayland=True, width=1280, height=720, scale=1, config_extra="", user=None,
     release=None)     (release="trixie": sway 1.10 from Debian 13's root file
                        system, rootfs.py; the host's 1.7 otherwise)
    Starts, and returns once everything asked for is ready:
      - sway with WLR_BACKENDS=headless, WLR_LIBINPUT_NO_DEVICES=1,
        WLR_RENDERER=pixman, one output HEADLESS-1 of width x height pixels
        at `scale` (its logical size is width/scale x height/scale);
      - a private session bus (before sway, so that sway and all it starts
        see it);
      - with xwayland=True, Xwayland started at once (`xwayland force`, so
        that a program's start-up time does not include the X server's),
        ready when sway's window manager has claimed the X root
        (_NET_SUPPORTING_WM_CHECK); with xwayland="lazy" (`xwayland
        enable`, sway's default) an X display whose Xwayland starts at the
        first X client's connection, and the rig makes none; with
        xwayland=False (`xwayland disable`) no X at all: no DISPLAY;
      - with bar=True, a bottom swaybar with `tray_output *`: swaybar is a
        StatusNotifierItem host and runs org.kde.StatusNotifierWatcher
        itself; ready when the watcher reports a registered host.
    The session's variables come from sway itself (a config line
    `exec sh -c 'env > FILE'`), so they are what sway's clients see.

Attributes: wayland_display, display (Xwayland's, "" without it), swaysock,
bus_address, runtime_dir, home, dir, account (name, uid, gid), width, height
(the output's pixels), scale.

Methods (besides rigbase.Session's start/run/install/write/bus/env/
processes/dump_logs/close):
    env(extra)            the environment of a session process
    swaymsg(*args, type=None)   runs swaymsg; the parsed JSON reply
    cursor_move(dx, dy)   `seat - cursor move dx dy`: compositor-side input,
                          which resets idle timers
    cursor_set(x, y)      `seat - cursor set x y`
    seats()               get_seats (note: sway 1.7 reports no cursor
                          position there)
    grab(region=None), screen()   the screen as a harness.Image (grim -t
                          ppm), or of region (left, top, right, bottom) in
                          the output's pixels (grim -g, which is quicker)
    work_area()           (left, top, right, bottom) in the output's pixels
                          of the room windows get: the output less the bar
                          (the workspace's rectangle, which sway gives in
                          logical coordinates)
    xwayland_pids()       Xwayland processes of the session
    panel_region()        the bottom strip where swaybar sits
    find_icon(colour, tolerance=8, min_count=20, region=None), wait_icon(...,
    timeout=10), wait_no_icon(...)   an item's pixels in the bar (rigbase)
    screenshot(name)      a PNG in E2E_ARTIFACTS; its path
    reload()              `swaymsg reload`; with a bar, waits until a new
                          swaybar (new pid) has registered its host again
    swaybar_pid()         pid of the running swaybar, or None
    watcher_owner()       unique bus name of the StatusNotifierWatcher, or None
    wait_watcher(timeout) waits for a watcher with a registered host
    swayidle(timeout_s, ...)    a SwayIdle in this session (below)

SwayIdle(sway, timeout_s, resume=True)
    `swayidle -w timeout N 'touch idle-K' resume 'touch resume-K'`, run as
    the account in the session. events() gives the list of ("idle"|"resume",
    monotonic time seen) in order; wait_idle(timeout) / wait_resume(timeout)
    wait for the next one of that kind (they count: the second call waits
    for the second idle). The times are when the rig saw the file, never
    earlier than the event itself, so "no idle before T" checks are sound
    as lower bounds: t_idle - t_before_activity >= timeout_s.

PointerWatcher(sway) = sway.pointer_watcher()
    Where the compositor's cursor is, as a Wayland client sees it: sway 1.7
    has no IPC for the cursor position, so the rig runs `wev` (a Wayland
    client that prints its input events) fullscreen (which hides the bar
    while it runs) and reads its wl_pointer enter and motion events.
    positions() -> [(x, y)] of every event so far, in output coordinates;
    last(); wait_position(predicate, timeout); stop().
    A headless sway has no pointer device, so the seat offers no pointer
    until some client creates a virtual pointer (the program's nudge does;
    pointer_devices() shows it as "0:0:virtual_pointer"), and wev sees
    nothing before then.

wayland_client() -> wlwire.WaylandClient: the registry's globals
    (`has("zwlr_virtual_pointer_manager_v1")`) and a virtual pointer of the
    test's own (`virtual_pointer().motion(1, 0)`), for self-checks and for
    giving the seat a pointer before the program starts.
virtual_pointer() -> the rig's own wlwire.VirtualPointer, made on first
    use, returned once sway lists it as a seat device
click(x, y, button="right")   moves that pointer to (x, y) and clicks:
    a click on an item in swaybar makes swaybar call the item's
    ContextMenu (right), Activate (left) or SecondaryActivate (middle)
    with the pointer's position; swaybar 1.7 calls ContextMenu for the
    left button too when the item has ItemIsMenu true.
click_until(x, y, done, what, button="right")   clicks until done() holds
    (up to 3 tries): a client told of the new pointer a moment ago may
    bind it only after the first click went by, and swaybar does so now
    and then. Prefer it to click() in tests.

Measured on the two-core machine (quiet, one run / under a load
average of 19 from parallel builds, median of 3): sway with Xwayland ready in 1.3 s /
1.9 s (Xwayland is most of it; without it 0.6 s under load), with swaybar
and its watcher about the same; `reload` 0.5 s / 0.4 s; close 0.2 s.
"""

import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dbushelp  # noqa: E402
from harness import ARTIFACTS, wait_for  # noqa: E402
from rigbase import FindsIcons, Session, ensure_x11_socket_dir, process_name, read_ppm  # noqa: E402

WATCHER = "org.kde.StatusNotifierWatcher"


class Sway(FindsIcons, Session):
    kind = "sway"

    def __init__(self, bar=False, xwayland=True, width=1280, height=720, scale=1, config_extra="", user=None,
                 timeout=30, release=None):
        if xwayland not in (True, False, "lazy"):
            raise ValueError(f"xwayland={xwayland!r}: True, False or \"lazy\"")
        self.bar, self.xwayland = bar, xwayland
        self.width, self.height, self.scale = width, height, scale
        self.config_extra, self.timeout = config_extra, timeout
        self.wayland_display = self.display = self.swaysock = ""
        self.sway = None
        super().__init__(user, release)

    def _start(self):
        ensure_x11_socket_dir()
        self.start_bus()
        self.extra_env.update({"WLR_BACKENDS": "headless", "WLR_LIBINPUT_NO_DEVICES": "1",
                               "WLR_RENDERER": "pixman", "XDG_SESSION_TYPE": "wayland",
                               "XDG_CURRENT_DESKTOP": "sway"})
        env_file = self.path("home", "session.env")
        lines = [
            f"output HEADLESS-1 mode {self.width}x{self.height} position 0 0 scale {self.scale}",
            f"xwayland {({True: 'force', False: 'disable', 'lazy': 'enable'})[self.xwayland]}",
            "default_border none",
            "focus_follows_mouse no",
            'for_window [app_id="wev"] fullscreen enable',
            f"exec sh -c 'env > {env_file}.tmp && mv {env_file}.tmp {env_file}'",
        ]
        if self.bar:
            lines += ["bar {", "    position bottom", "    tray_output *", "}"]
        lines.append(self.config_extra)
        self.config = self.write("home/config/sway/config", "\n".join(lines) + "\n")
        self.started_at = time.monotonic()
        self.sway = self.spawn_server(["sway", "-c", self.config], log="sway")

        def session_env():
            if self.sway.poll() is not None:
                raise AssertionError(f"sway ended ({self.sway.returncode}):\n{self.log('sway')[-3000:]}")
            return os.path.exists(env_file)
        wait_for(session_env, self.timeout, "sway's session variables")
        with open(env_file) as f:
            seen = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
        self.wayland_display = seen["WAYLAND_DISPLAY"]
        self.swaysock = seen["SWAYSOCK"]
        self.display = seen.get("DISPLAY", "") if self.xwayland else ""
        self.extra_env.update({"WAYLAND_DISPLAY": self.wayland_display, "SWAYSOCK": self.swaysock,
                               "I3SOCK": self.swaysock, "DISPLAY": self.display or None})
        if self.xwayland and not self.display:
            raise AssertionError("sway gave its clients no DISPLAY")
        if self.xwayland is True:
            wait_for(self._x_ready, self.timeout, "Xwayland and sway's X window manager")
        if self.bar:
            self.wait_watcher(self.timeout)
        self.ready_after = time.monotonic() - self.started_at

    def _x_ready(self):
        result = self.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], timeout=10)
        return result.returncode == 0 and "window id" in result.stdout

    # --- sway -----------------------------------------------------------------
    def swaymsg(self, *args, type=None, check=True):
        argv = ["swaymsg", "-r"] + (["-t", type] if type else []) + list(args)
        result = self.run(argv, timeout=10)
        if check and result.returncode != 0:
            raise AssertionError(f"swaymsg {' '.join(args)} failed ({result.returncode}): "
                                 f"{result.stdout.strip()} {result.stderr.strip()}")
        try:
            return json.loads(result.stdout) if result.stdout.strip() else None
        except json.JSONDecodeError:
            return result.stdout

    def cursor_move(self, dx, dy):
        return self.swaymsg(f"seat - cursor move {dx} {dy}")

    def cursor_set(self, x, y):
        return self.swaymsg(f"seat - cursor set {x} {y}")

    def seats(self):
        return self.swaymsg(type="get_seats")

    def pointer_devices(self):
        """Identifiers of the seat's pointer devices: a headless sway has
        none until a client creates a virtual pointer ("0:0:virtual_pointer")."""
        return [d["identifier"] for seat in self.seats() for d in seat.get("devices", [])
                if d.get("type") == "pointer"]

    def tree(self):
        return self.swaymsg(type="get_tree")

    def grab(self, region=None):
        argv = ["grim", "-t", "ppm"]
        if region is not None:
            # grim takes the region in logical coordinates.
            left, top, right, bottom = (v // self.scale for v in region)
            argv += ["-g", f"{left},{top} {right - left}x{bottom - top}"]
        command, where = self.command(argv + ["-"])
        result = subprocess.run(command, env=self.env(), capture_output=True, timeout=20,
                                stdin=subprocess.DEVNULL, **where)
        if result.returncode != 0:
            raise AssertionError(f"grim failed ({result.returncode}): {result.stderr.decode(errors='replace')}")
        return read_ppm(result.stdout)

    def screen(self):
        return self.grab()

    def work_area(self):
        rect = next(w["rect"] for w in self.swaymsg(type="get_workspaces") if w.get("focused"))
        left, top = rect["x"] * self.scale, rect["y"] * self.scale
        return left, top, left + rect["width"] * self.scale, top + rect["height"] * self.scale

    def xwayland_pids(self):
        return [pid for pid in self.processes() if process_name(pid) == "Xwayland"]

    def panel_region(self):
        """The bottom strip where swaybar sits."""
        return 0, self.height - 40 * self.scale, self.width, self.height

    def screenshot(self, name):
        path = os.path.join(ARTIFACTS, name)
        command, where = self.command(["grim", "-t", "png", "-"])
        result = subprocess.run(command, env=self.env(), capture_output=True, timeout=20,
                                stdin=subprocess.DEVNULL, **where)
        if result.returncode != 0:
            raise AssertionError(f"grim failed ({result.returncode}): {result.stderr.decode(errors='replace')}")
        with open(path, "wb") as f:
            f.write(result.stdout)
        return path

    # --- swaybar and its watcher -------------------------------------------------
    def swaybar_pid(self):
        return next((pid for pid in self.processes() if process_name(pid) == "swaybar"), None)

    def watcher_owner(self):
        return dbushelp.name_owner(self.bus(), WATCHER)

    def watcher_ready(self):
        """The watcher's owner when it reports a registered host, else None."""
        return dbushelp.watcher_ready(self.bus())

    def wait_watcher(self, timeout=10):
        return wait_for(self.watcher_ready, timeout, "swaybar's StatusNotifierWatcher with a host")

    def reload(self, timeout=10):
        """`swaymsg reload`. With a bar, waits for the new swaybar: a new
        pid and a new watcher with its host."""
        old_bar, old_watcher = (self.swaybar_pid(), self.watcher_owner()) if self.bar else (None, None)
        self.swaymsg("reload")
        if self.bar:
            wait_for(lambda: (self.watcher_ready() not in (None, old_watcher))
                     and self.swaybar_pid() not in (None, old_bar), timeout, "a new swaybar and watcher")

    def swayidle(self, timeout_s, resume=True):
        return SwayIdle(self, timeout_s, resume)

    def virtual_pointer(self, timeout=5):
        """The rig's own virtual pointer (made once), once sway lists it
        as a seat device."""
        if getattr(self, "_pointer", None) is None:
            self._wl = self.wayland_client()
            self._pointer = self._wl.virtual_pointer()
            wait_for(lambda: "0:0:virtual_pointer" in self.pointer_devices(), timeout, "the rig's virtual pointer")
        return self._pointer

    def click(self, x, y, button="right"):
        pointer = self.virtual_pointer()
        pointer.motion_absolute(x, y, self.width, self.height)
        pointer.click(button)

    def click_until(self, x, y, done, what, button="right", tries=3, wait=2):
        """Clicks at (x, y) until done() holds; its value. A client that
        has only just been told the seat has a pointer may bind it after
        the first click went by (swaybar does, now and then), so a click
        that changed nothing is tried again, from outside the target."""
        for attempt in range(tries):
            self.click(x, y, button) if attempt == 0 else self._reclick(x, y, button)
            try:
                return wait_for(done, wait, what)
            except AssertionError:
                if attempt == tries - 1:
                    raise

    def _reclick(self, x, y, button):
        pointer = self.virtual_pointer()
        pointer.motion_absolute(self.width // 2, self.height // 2, self.width, self.height)
        self._wl.roundtrip()
        self.click(x, y, button)

    def pointer_watcher(self, timeout=10):
        return PointerWatcher(self, timeout)

    def wayland_client(self):
        """A wlwire.WaylandClient connected to this session."""
        from wlwire import WaylandClient
        return WaylandClient(self.runtime_dir, self.wayland_display)

    # --- teardown -------------------------------------------------------------
    def _stop_servers(self):
        if getattr(self, "_wl", None) is not None:
            self._wl.close()
        if self.sway is not None and self.sway.poll() is None:
            self.sway.terminate()
            try:
                self.sway.wait(5)
            except subprocess.TimeoutExpired:
                pass


class SwayIdle:
    """swayidle in a session; see the module head."""

    _count = 0

    def __init__(self, sway, timeout_s, resume=True):
        SwayIdle._count += 1
        self.sway, self.timeout_s = sway, timeout_s
        tag = f"{os.getpid()}-{SwayIdle._count}"
        folder = sway.path("home", f"swayidle-{tag}")
        os.mkdir(folder)
        sway.account.chown(folder)
        self.folder = folder
        self._seen = {}
        self._events = []
        self._waited = {"idle": 0, "resume": 0}
        # Each event appends a line to its own file: several events of a
        # kind are counted, not folded into one timestamp.
        argv = ["swayidle", "-w", "timeout", str(timeout_s), f"echo x >> {folder}/idle"]
        if resume:
            argv += ["resume", f"echo x >> {folder}/resume"]
        self.proc = sway.start(argv, name="swayidle")

    def _poll(self):
        now = time.monotonic()
        for kind in ("idle", "resume"):
            try:
                with open(os.path.join(self.folder, kind)) as f:
                    n = f.read().count("x")
            except FileNotFoundError:
                n = 0
            while self._seen.get(kind, 0) < n:
                self._seen[kind] = self._seen.get(kind, 0) + 1
                self._events.append((kind, now))
        if not self.proc.running():
            raise AssertionError(f"swayidle ended ({self.proc.proc.returncode}): {self.proc.stderr()[-2000:]}")
        return self._events

    def events(self):
        return list(self._poll())

    def count(self, kind):
        return sum(1 for k, _ in self._poll() if k == kind)

    def _wait(self, kind, timeout):
        want = self._waited[kind] + 1
        wait_for(lambda: self.count(kind) >= want, timeout, f"swayidle's {kind} event #{want}")
        self._waited[kind] = want
        return [t for k, t in self._events if k == kind][want - 1]

    def wait_idle(self, timeout):
        """Monotonic time the next idle event was seen."""
        return self._wait("idle", timeout)

    def wait_resume(self, timeout):
        return self._wait("resume", timeout)

    def stop(self):
        self.proc.stop()


class PointerWatcher:
    """wev, fullscreen, reporting the compositor's pointer; see the module
    head."""

    def __init__(self, sway, timeout=10):
        self.sway = sway
        self.proc = sway.start(["stdbuf", "-oL", "wev", "-f", "wl_pointer"], name="wev")

        def mapped():
            if not self.proc.running():
                raise AssertionError(f"wev ended: {self.proc.stderr()[-2000:]}")
            return any(n.get("app_id") == "wev" and n.get("fullscreen_mode") == 1 and n.get("visible")
                       for n in _nodes(sway.tree()))
        wait_for(mapped, timeout, "wev's fullscreen window")

    def positions(self):
        """(x, y) of every enter and motion event so far, in order."""
        out = []
        for line in self.proc.stdout().splitlines():
            if "wl_pointer]" in line and ("] motion:" in line or "] enter:" in line) and "x, y:" in line:
                x, y = line.rsplit("x, y:", 1)[1].split(",")
                out.append((round(float(x)), round(float(y))))
        return out

    def last(self):
        found = self.positions()
        return found[-1] if found else None

    def wait_position(self, predicate, timeout=5, what="a pointer position"):
        """The first reported position (from the start) for which
        predicate((x, y)) holds."""
        return wait_for(lambda: next((p for p in self.positions() if predicate(p)), None), timeout, what)

    def stop(self):
        self.proc.stop()


def _nodes(node):
    yield node
    for child in node.get("nodes", []) + node.get("floating_nodes", []):
        yield from _nodes(child)
