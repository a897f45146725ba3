"""The Windows program under Wine, on an Xvfb display with openbox as the
window manager and trayer as the notification area, in a fresh Wine prefix
that is deleted afterwards. The window manager is not optional: Wine waits
for one to acknowledge each map and unmap of a taskbar window, and without
one every showing and hiding stalls for seconds.

One copy (A) runs from start to end: its splash appears centred, painted,
and goes after a second and a half, its icon docks, its one nudge a minute
later moves the pointer a pixel right and back, as injected input, and
"Esci" in its tray menu ends it. While A waits for its minute, a second
copy (B) is ended by a close request to its hidden window, and
tray_quit.exe checks the backend's tray icon across a terminate request
(it stays until the tray icon is destroyed). Then a third
copy (C) is sent odd and unexpected messages by poke.exe and must go on as
before; a fourth (F) is told by poke.exe that the session ends and must
have shut down by the time it answers; a fifth (E) starts at 144 dpi and
must scale its splash; and a last one (D) is ended by the end of the session.
Every end must give exit code 0, and all but the last must take their icon
away.

The nudge is watched from inside Wine by mouse_watch.exe, a low-level mouse
hook: Wine warps the X pointer under a pointer grab, so X clients cannot
see those moves, and only the hook tells injected input from a bare warp.

The release (the first argument, "bookworm" by default) says whose Wine
runs (wines.py): the host's own (Debian 12, Wine 8), or that of a release's
root file system (tests/e2e/rootfs.py; "trixie": Debian 13, Wine 10), where
wine, wineserver and wineboot run inside as the session's unprivileged
account, in a session folder of rigbase.py, with copies of the programs.
The X server, openbox, trayer and the X tools stay the host's either way:
they are the desktop Wine runs on, not what is tested, Wine inside reaches
the host's Xvfb through its abstract socket, and Debian 13's root file
system has no trayer or xdotool. The row checks it runs the Wine it stands
for (WINE_VERSIONS).

Usage: smoke.py [RELEASE]. Environment: SVEGLO_EXE, MOUSE_WATCH_EXE, POKE_EXE,
TRAY_QUIT_EXE, X11PROBE. Fails when the program was not built, a tool is
missing, or the release's root file system is not built.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from harness import Image, poll, start_xvfb, stop_process  # noqa: E402
from wines import WINE_VERSIONS, wine_for  # noqa: E402

SCREEN = (1280, 1024)
FORM = (241, 76)        # the splash's client size at 96 dpi
SPLASH_TIME = 1.5       # Timer1
NUDGE_TIME = 60.0       # Timer2
POINTER = (400, 300)    # where the pointer rests for the nudge

failures = []


def check(ok, what):
    print(("ok:   " if ok else "FAIL: ") + what, flush=True)
    if not ok:
        failures.append(what)


def wait_for(condition, timeout, step=0.03):
    """condition()'s first true value, or a false one after `timeout` seconds."""
    return poll(condition, timeout, step)


class Session:
    def __init__(self, wine, exe, watch, poke, probe):
        self.wine = wine
        self.exe, self.watch, self.poke, self.probe = exe, watch, poke, probe
        self.processes = []
        self.events = []            # (monotonic time, x, y, injected)
        self.events_lock = threading.Lock()
        self.watch_ready = threading.Event()
        # The host's X tools' environment; Wine's is wine_env().
        self.env = dict(os.environ)
        self.env.pop("WAYLAND_DISPLAY", None)
        self.prefix = os.path.join(wine.dir, "prefix")
        self.wine_vars = dict(WINEPREFIX=self.prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=",
                              WINEARCH="win64")

    def wine_env(self):
        return self.wine.env(dict(self.wine_vars, DISPLAY=self.env["DISPLAY"]))

    # --- the display and the desktop -------------------------------------
    def start_display(self):
        xvfb, self.env["DISPLAY"] = start_xvfb(*SCREEN)
        self.processes.append(xvfb)
        self.desktop = {"Xvfb": xvfb}

    def run(self, *args, timeout=30, **kwargs):
        return subprocess.run(list(args), env=self.env, timeout=timeout, capture_output=True, text=True,
                              **kwargs)

    def spawn(self, *args, **kwargs):
        process = subprocess.Popen(list(args), env=self.env, **kwargs)
        self.processes.append(process)
        return process

    # Wine's commands (wine, wineboot, wineserver), where the release has them.
    def run_wine(self, *args, timeout=30, quiet=False, check=False):
        argv, where = self.wine.command(args)
        output = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) \
            if quiet else dict(capture_output=True, text=True)
        return subprocess.run(argv, env=self.wine_env(), timeout=timeout, check=check, **output, **where)

    def spawn_wine(self, *args, **kwargs):
        argv, where = self.wine.command(args)
        process = subprocess.Popen(argv, env=self.wine_env(), **kwargs, **where)
        self.processes.append(process)
        return process

    def start_window_manager(self):
        self.desktop["openbox"] = self.spawn("openbox", "--sm-disable", stdout=subprocess.DEVNULL,
                                             stderr=subprocess.DEVNULL)
        if not wait_for(lambda: self.run(self.probe, "owner", "WM_S0").stdout.strip() not in ("", "0x0"), 10):
            raise RuntimeError("openbox did not take over the screen")

    def start_wine(self):
        # One wineserver for the whole run, up until close() (-k). Left to
        # itself, the server of a prefix ends 3 s after its last program,
        # with the prefix's system processes (services, explorer, the device
        # and plug-and-play services), and the next Wine command starts all
        # of them again: a command made to wait on a server that is going
        # away, or on one still starting, under load. And a command that
        # started a server had it inherit its output pipes, so run() waited
        # for that server's end too. The system processes start here, with
        # no pipes of ours, and stay.
        self.wine.make_folder(self.prefix)
        self.run_wine("wineserver", "--persistent", timeout=60, quiet=True, check=True)
        started = time.monotonic()
        self.run_wine("wineboot", "--init", timeout=180, quiet=True, check=True)
        print("the prefix took %.1f s" % (time.monotonic() - started), flush=True)

    def restart_wine(self):
        """A new Wine session in the same prefix, as a sign-out and a
        sign-in are on Windows: every Wine program ends (-k, then -w until
        the server has gone), and the server and the prefix's system
        processes start again."""
        started = time.monotonic()
        self.run_wine("wineserver", "-k", timeout=30)
        self.run_wine("wineserver", "-w", timeout=30)
        self.run_wine("wineserver", "--persistent", timeout=60, quiet=True, check=True)
        self.run_wine("wineboot", timeout=120, quiet=True, check=True)
        print("a new Wine session took %.1f s" % (time.monotonic() - started), flush=True)

    def start_tray(self):
        # A panel of fixed width, so that docking icons never resizes it.
        self.desktop["trayer"] = self.spawn("trayer", "--edge", "bottom", "--align", "right", "--widthtype",
                                            "pixel", "--width", "120", "--height", "24", stdout=subprocess.DEVNULL,
                                            stderr=subprocess.DEVNULL)
        owner = wait_for(lambda: self.run(self.probe, "owner", "_NET_SYSTEM_TRAY_S0").stdout.strip()
                         not in ("", "0x0"), 10)
        if not owner:
            raise RuntimeError("trayer did not take the tray selection")

    def start_watch(self):
        watcher = self.spawn_wine("wine", self.watch, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)

        def read():
            for line in watcher.stdout:
                if line.strip() == "ready":
                    self.watch_ready.set()
                m = re.match(r"move (-?\d+) (-?\d+) ([01])", line)
                if m:
                    with self.events_lock:
                        self.events.append((time.monotonic(), int(m[1]), int(m[2]), m[3] == "1"))

        threading.Thread(target=read, daemon=True).start()
        if not self.watch_ready.wait(30):
            raise RuntimeError("mouse_watch.exe did not start")

    # --- looking ----------------------------------------------------------
    def windows(self, pid):
        """{id: (viewable, x, y, w, h)} of the process's X windows."""
        out = self.run(self.probe, "windows", str(pid)).stdout
        found = {}
        for line in out.splitlines():
            parts = line.split()
            if len(parts) == 6:
                found[parts[0]] = tuple(int(p) for p in parts[1:])
        return found

    def map_state(self, wid):
        """The window's map state as xwininfo names it (IsUnMapped,
        IsUnviewable, IsViewable), or None once it is gone."""
        m = re.search(r"Map State:\s+(\w+)", self.run("xwininfo", "-id", wid).stdout)
        return m[1] if m else None

    def grab(self, x, y, w, h):
        """The screen's pixels there as an Image, or None."""
        path = os.path.join(self.wine.dir, "grab.ppm")
        if self.run(self.probe, "grab", str(x), str(y), str(w), str(h), path).returncode != 0:
            return None
        return Image.read_ppm(path)

    last_paint_report = ""

    def painted_splash(self, x, y, wid, pid):
        """The splash's picture once it shows what the description lays
        out: the face colour all round, the icon at (8, 14), dark text in
        the bands of the four lines, and nothing near the right edge."""
        if self.windows(pid).get(wid, (0,))[0] != 1:
            return None
        image = self.grab(x, y, *FORM)
        if not image:
            return None
        face = image.pixel(1, 1)

        def region(left, top, right, bottom):
            return list(image.pixels(left, top, right, bottom))

        def dark(pixels):
            return sum(1 for p in pixels if sum(p) < 3 * 0x60)

        corners = {image.pixel(1, 1), image.pixel(FORM[0] - 2, 1), image.pixel(1, FORM[1] - 2),
                   image.pixel(FORM[0] - 2, FORM[1] - 2)}
        icon = sum(1 for p in region(8, 14, 40, 46) if p != face)
        lines = [dark(region(46, top, 170, top + 13)) for top in (17, 28, 40, 55)]
        beyond = sum(1 for p in region(215, 0, FORM[0], FORM[1]) if p != face)
        self.last_paint_report = "face %s, corners %d, icon pixels %d, dark pixels per line %s, beyond %d" % (
            face, len(corners), icon, lines, beyond)
        ok = (len(corners) == 1 and min(face) >= 0xC0 and icon >= 200 and min(lines) >= 20 and beyond == 0)
        return image if ok else None

    def form(self, pid, size=FORM):
        """The form's window and its state, or None before it exists."""
        for wid, state in self.windows(pid).items():
            if state[3:] == size:
                return wid, state
        return None

    def open_menu(self):
        """(x, y, w, h) of a popup menu of the program on the screen, or
        None. Wine's menus carry the program's class but no _NET_WM_PID."""
        ids = self.run("xdotool", "search", "--onlyvisible", "--classname", "sveglo.exe").stdout.split()
        for wid in ids:
            info = self.run("xwininfo", "-id", wid).stdout
            values = dict(re.findall(r"^\s*(Absolute upper-left X|Absolute upper-left Y|Width|Height):\s+(-?\d+)",
                                     info, re.M))
            if len(values) == 4:
                box = tuple(int(values[k]) for k in ("Absolute upper-left X", "Absolute upper-left Y", "Width",
                                                     "Height"))
                if box[2:] != FORM and box[2] > 1:
                    return box
        return None

    def tray_icons(self):
        """{id: (x, y, w, h)} of the icon windows docked in trayer's panel."""
        out = self.run("xwininfo", "-root", "-tree").stdout
        icons, panel_indent = {}, None
        for line in out.splitlines():
            indent = len(line) - len(line.lstrip())
            if '("panel" "trayer")' in line:
                panel_indent = indent
                continue
            if panel_indent is not None and line.strip() and indent <= panel_indent:
                panel_indent = None
            m = re.search(r"^\s*(0x[0-9a-f]+) .*\(\"explorer\.exe\".*\s(\d+)x(\d+)[+-]-?\d+[+-]-?\d+\s+\+(-?\d+)\+(-?\d+)$",
                          line)
            if panel_indent is not None and m:
                icons[m[1]] = (int(m[4]), int(m[5]), int(m[2]), int(m[3]))
        return icons

    def new_icon(self, before, timeout=20):
        def find():
            fresh = {k: v for k, v in self.tray_icons().items() if k not in before and v[2] > 1}
            return next(iter(fresh.items()), None)
        return wait_for(find, timeout)

    def desktop_state(self):
        """What a failed look saw of the desktop: whether its processes
        still run, and the icons docked."""
        ended = ["%s ended (%s)" % (name, p.returncode) for name, p in self.desktop.items() if p.poll() is not None]
        return "%s; icons %s" % (", ".join(ended) or "Xvfb, openbox and trayer running", self.tray_icons())

    def injected(self, since):
        with self.events_lock:
            return [(t, x, y) for t, x, y, injected in self.events if injected and t >= since]

    # --- the program --------------------------------------------------------
    def start_program(self):
        return self.spawn_wine("wine", self.exe, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def ended_with(self, process, timeout=15):
        try:
            return process.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def close(self):
        # The prefix's own processes first (the copies, the watcher,
        # explorer, wineserver), while their display is still there.
        if os.path.isdir(self.prefix):
            self.run_wine("wineserver", "-k", timeout=30)
        for process in reversed(self.processes):
            stop_process(process)


def splash_and_icon(s, a, started):
    shown = wait_for(lambda: (lambda f: f if f and f[1][0] == 1 else None)(s.form(a.pid)), 60, 0.02)
    check(shown is not None, "copy A shows its splash")
    if not shown:
        return None
    shown_at = time.monotonic()
    wid, (viewable, x, y, w, h) = shown
    centre = ((SCREEN[0] - FORM[0]) // 2, (SCREEN[1] - FORM[1]) // 2)
    check((x, y) == centre, "the splash stands centred at %s (at %s)" % (centre, (x, y)))
    # The first grab can come before the first paint.
    picture = wait_for(lambda: s.painted_splash(x, y, wid, a.pid), SPLASH_TIME, 0.05)
    check(picture is not None, "the splash is painted: face colour, icon, dark text, nothing beyond (%s)"
          % s.last_paint_report)
    # Only the lower bound is timed: a loaded machine (or Wine) can hold the
    # hide back, but nothing may take the splash away early. The interval
    # itself is the unit tests' to check, on a virtual clock.
    hidden = wait_for(lambda: s.windows(a.pid).get(wid, (0,))[0] == 0, 10, 0.02)
    hidden_after = time.monotonic() - shown_at
    check(bool(hidden), "the splash goes (still up %.2f s after it appeared)" % hidden_after)
    check(hidden_after >= 0.5, "the splash stays until its time (gone %.2f s after it appeared)" % hidden_after)
    check(a.poll() is None, "copy A goes on running without its window")

    icon = s.new_icon({})
    check(icon is not None, "copy A's icon docks in the tray")
    return icon


def start_and_hide(s, name, size=FORM):
    """Starts a copy; returns it with its form window and icon once its
    splash has gone, or (copy, None, None)."""
    before = s.tray_icons()
    copy = s.start_program()
    icon = s.new_icon(before)
    check(icon is not None, "copy %s's icon docks in the tray%s" % (name, "" if icon else " (%s)" % s.desktop_state()))
    # Shown first, then unmapped: a window that is not viewable may only
    # have a frame that is not (yet, or for a moment) mapped, with the
    # splash still up in it; the pokes would then find it shown.
    shown = wait_for(lambda: (lambda f: f if f and f[1][0] == 1 else None)(s.form(copy.pid, size)), 20, 0.02)
    hidden = shown and wait_for(lambda: s.map_state(shown[0]) in ("IsUnMapped", None), 20, 0.02)
    check(bool(hidden), "copy %s shows and hides its splash (%s)" % (name, "hidden" if hidden else
                                                                    "shown" if shown else "never shown"))
    return copy, shown[0] if hidden else None, icon


def close_request(s, copy, name, wid, icon):
    s.run(s.probe, "close", wid)
    code = s.ended_with(copy)
    check(code == 0, "a close request to its hidden window ends copy %s with exit code 0 (%s)" % (name, code))
    if icon:
        check(bool(wait_for(lambda: icon[0] not in s.tray_icons(), 5)), "copy %s's icon is gone" % name)


def pokes(s):
    c, wid, icon = start_and_hide(s, "C")
    if not wid:
        return
    result = s.run_wine("wine", s.poke, timeout=60)
    print(result.stdout, end="")
    check(result.returncode == 0, "copy C answers every odd message")
    check(c.poll() is None, "copy C goes on running")
    icons = s.tray_icons()
    check(sorted(icons) == [icon[0]], "copy C keeps its one icon (%s)" % sorted(icons))
    windows = s.windows(c.pid)
    check(windows.get(wid, (1,))[0] == 0 and windows[wid][3:] == FORM,
          "copy C's window stays hidden and unscaled (%s)" % (windows.get(wid),))
    close_request(s, c, "C", wid, icon)


def nudge(s, started):
    s.run(s.probe, "warp", *map(str, POINTER))
    rest = time.monotonic()
    deadline = started + NUDGE_TIME + 30
    pair = None
    while time.monotonic() < deadline and not pair:
        time.sleep(0.2)
        moves = [(x, y) for _, x, y in s.injected(rest)]
        pair = moves[:2] if len(moves) >= 2 else None
    moves = s.injected(rest)
    check(bool(moves) and moves[0][0] - started >= NUDGE_TIME - 1,
          "the nudge comes a minute after the start (%.1f s)" % (moves[0][0] - started if moves else -1))
    right = (POINTER[0] + 1, POINTER[1])
    check(pair == [right, POINTER], "the nudge moves the pointer to %s and back to %s as input (%s)"
          % (right, POINTER, pair))
    time.sleep(0.5)
    at = tuple(int(v) for v in s.run(s.probe, "pointer").stdout.split())
    check(at == POINTER, "the pointer rests where it was (%s)" % (at,))


def menu_exit(s, a, icon):
    # Where the icon is now: icons move as others come and go.
    wid = icon[0]
    x, y, w, h = s.tray_icons().get(wid, icon[1])
    click = s.run("xdotool", "mousemove", str(x + w // 2), str(y + h // 2), "click", "3")
    menu = wait_for(s.open_menu, 10)
    check(bool(menu), "a right-click on copy A's icon at %s opens its menu%s"
          % ((x, y, w, h), "" if menu else " (xdotool: %d %s; copy A %s; %s)" % (
              click.returncode, click.stderr.strip(), "running" if a.poll() is None else "ended",
              s.desktop_state())))
    if menu:
        # "Esci" is the lower of the two entries. A click rather than its
        # key: the window manager gives the keyboard to no one here.
        mx, my, mw, mh = menu
        s.run("xdotool", "mousemove", str(mx + mw // 2), str(my + mh * 3 // 4), "click", "1")
    code = s.ended_with(a)
    check(code == 0, "'Esci' ends copy A with exit code 0 (%s)" % code)
    check(bool(wait_for(lambda: wid not in s.tray_icons(), 5)), "copy A's icon is gone")


def high_resolution(s):
    # 144 dpi for the session from now on. Windows takes a new resolution at
    # the next sign-in, and so does Wine 10 for its monitors: it lists its
    # display devices when its session starts, each with the system's
    # resolution of that moment, and a per-monitor aware program (this one)
    # goes by the monitor's. Set in a running session, Wine 10 gave 144 for
    # the system (GetDpiForSystem) but kept 96 for the monitor
    # (GetDpiForMonitor, GetDpiForWindow), and the splash stayed 241 x 76,
    # as Windows would draw it on that monitor. Wine 8 reads the value anew
    # for every program; the new session serves both the same.
    s.run_wine("wine", "reg", "add", r"HKCU\Control Panel\Desktop", "/v", "LogPixels", "/t", "REG_DWORD",
               "/d", "144", "/f", timeout=60)
    s.restart_wine()
    size = (362, 114)  # 241 x 76 times 1.5, halves rounded up
    e, wid, icon = start_and_hide(s, "E at 144 dpi", size)
    check(wid is not None, "at 144 dpi the splash is scaled to %dx%d" % size)
    if not wid:
        return
    # Waited for: on a loaded machine one look has missed the window.
    state = wait_for(lambda: s.windows(e.pid).get(wid), 5)
    where = state[1:3] if state else None
    centre = ((SCREEN[0] - size[0]) // 2, (SCREEN[1] - size[1]) // 2)
    check(where == centre, "the scaled splash stands centred at %s (at %s)" % (centre, where))
    close_request(s, e, "E", wid, icon)


def icon_through_terminate_request(s):
    result = s.run_wine("wine", s.tray_quit, timeout=60)
    print(result.stdout, end="")
    check(result.returncode == 0, "the terminate request leaves the tray icon until the tray icon is destroyed")


def shutdown_inside_end_of_session(s):
    f, wid, icon = start_and_hide(s, "F")
    if not wid:
        return
    result = s.run_wine("wine", s.poke, "end-session", timeout=60)
    print(result.stdout, end="")
    check(result.returncode == 0, "copy F has shut down when it answers the end of the session")
    code = s.ended_with(f)
    check(code == 0, "copy F ends with exit code 0 (%s)" % code)
    if icon:
        check(bool(wait_for(lambda: icon[0] not in s.tray_icons(), 5)), "copy F's icon is gone")


def session_end(s):
    before = s.tray_icons()
    d = s.start_program()
    check(s.new_icon(before) is not None, "copy D's icon docks in the tray")
    s.run_wine("wineboot", "--end-session", timeout=60)
    code = s.ended_with(d)
    check(code == 0, "the end of the session ends copy D with exit code 0 (%s)" % code)


def main():
    release = sys.argv[1] if len(sys.argv) > 1 else "bookworm"
    if release not in WINE_VERSIONS:
        print("unknown release %r: one of %s" % (release, sorted(WINE_VERSIONS)))
        return 1
    exe = os.environ.get("SVEGLO_EXE", "")
    watch = os.environ.get("MOUSE_WATCH_EXE", "")
    poke = os.environ.get("POKE_EXE", "")
    probe = os.environ.get("X11PROBE", "")
    tray_quit = os.environ.get("TRAY_QUIT_EXE", "")
    for path in (exe, watch, poke, probe, tray_quit):
        if not os.path.exists(path):
            print("missing: %s is missing" % (path or "a helper"))
            return 1
    for tool in ("Xvfb", "openbox", "trayer", "xdotool", "xwininfo"):
        if not shutil.which(tool):
            print("missing: %s is not installed" % tool)
            return 1

    wine = wine_for(release)
    s = None
    try:
        missing = wine.missing()
        if missing:
            print("missing: %s not installed in %s" % (", ".join(missing), release))
            return 1
        s = Session(wine, *(wine.install(path) for path in (exe, watch, poke)), probe)
        s.tray_quit = wine.install(tray_quit)
        s.start_display()
        version = s.run_wine("wine", "--version").stdout.strip()
        check(version.startswith(WINE_VERSIONS[release]), "%s's Wine is %s* (%s)"
              % (release, WINE_VERSIONS[release], version))
        s.start_window_manager()
        s.start_wine()
        s.start_tray()
        s.start_watch()

        started = time.monotonic()
        a = s.start_program()
        icon = splash_and_icon(s, a, started)
        b, wid, b_icon = start_and_hide(s, "B")
        if wid:
            close_request(s, b, "B", wid, b_icon)
        icon_through_terminate_request(s)
        nudge(s, started)
        if icon:
            menu_exit(s, a, icon)
        pokes(s)
        shutdown_inside_end_of_session(s)
        high_resolution(s)
        session_end(s)
    finally:
        if s:
            s.close()
        wine.close()
    print("%d failure(s)" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
