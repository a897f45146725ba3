"""A private X desktop for one end-to-end test, and the program running on it.

Each test builds its own world: an Xvfb (with -noreset, so the pointer stays
where a test put it when clients come and go; display number picked by the
server through -displayfd, so tests run in parallel), optionally a resolution
in the resource database (Xft.dpi, as a desktop's settings daemon sets it), a
window manager and a tray host. Then it starts the real program and looks at
it from outside with the stock tools (xprop, xdotool, xprintidle, import) and
the small x11probe helper, waiting on conditions rather than sleeping.

Start with Desktop; a test is usually

    with Desktop(wm="icewm", dpi=192) as desk:
        app = desk.start_app(hold_splash=True)
        win = app.wait_window()
        ...

A test that needs the splash on screen starts the program with hold_splash:
its monotonic clock then stands still (the heldclock preload) until the test
calls release_splash(), and the splash hides 1.5 s after that. Without it a
loaded machine can let the splash come and go before the test looks.

Every wait has a generous timeout: a wait ends as soon as its condition
holds, so only a failing test pays for it, and a loaded machine does not
turn a slow moment into a failure.

The environment gives the binaries: SVEGLO (the program), X11PROBE (the
helper), X11BOXDEMO (the error box on its own), HELDCLOCK (the clock
preload), CONNECTLOG (the preload that records the program's connect calls,
rigbase.ConnectLog) and optionally E2E_ARTIFACTS (a folder for screenshots).
"""

import collections
import os
import shutil
import subprocess
import tempfile
import threading
import time

SVEGLO = os.environ.get("SVEGLO", "sveglo")
X11PROBE = os.environ.get("X11PROBE", "x11probe")
X11BOXDEMO = os.environ.get("X11BOXDEMO", "x11boxdemo")
HELDCLOCK = os.environ.get("HELDCLOCK", "")
CONNECTLOG = os.environ.get("CONNECTLOG", "")
ARTIFACTS = os.environ.get("E2E_ARTIFACTS", tempfile.gettempdir())


def poll(condition, timeout, step=0.02):
    """Polls `condition` until it returns something true; that value, or the
    last false one after `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(step)


def wait_for(condition, timeout, what="condition", step=0.02):
    """Like poll, but an AssertionError naming `what` after `timeout`."""
    value = poll(condition, timeout, step)
    if not value:
        raise AssertionError(f"timed out after {timeout} s waiting for {what}")
    return value


def start_xvfb(width, height, more_screens=()):
    """An Xvfb of that size (and screens 1, 2, ... of the sizes in
    `more_screens`), and the display it took: (process, ":N")."""
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-noreset", "-nolisten", "tcp", "-displayfd", str(write_end),
         "-screen", "0", f"{width}x{height}x24",
         *[arg for n, (w, h) in enumerate(more_screens, 1) for arg in ("-screen", str(n), f"{w}x{h}x24")]],
        pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    with os.fdopen(read_end, "rb") as pipe:
        while not number.endswith(b"\n"):
            chunk = pipe.read(1)
            if not chunk:
                stop_process(xvfb)
                raise AssertionError("Xvfb did not start")
            number += chunk
    return xvfb, ":" + number.decode().strip()


def stop_process(proc, timeout=5):
    """Terminates `proc` if it still runs; kills it if it will not go."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


class Image:
    """Pixels of a screen region, as (r, g, b) tuples."""

    def __init__(self, width, height, data):
        self.width, self.height, self.data = width, height, data

    @classmethod
    def read_ppm(cls, path):
        """The picture in a binary PPM ("P6\\n<w> <h>\\n255\\n", then the
        pixels), as x11probe's grab writes it."""
        with open(path, "rb") as f:
            blob = f.read()
        magic, size, depth, pixels = blob.split(b"\n", 3)
        width, height = (int(v) for v in size.split())
        return cls(width, height, pixels)

    def pixel(self, x, y):
        i = 3 * (y * self.width + x)
        return tuple(self.data[i:i + 3])

    def pixels(self, left=0, top=0, right=None, bottom=None):
        right = self.width if right is None else right
        bottom = self.height if bottom is None else bottom
        for y in range(top, bottom):
            for x in range(left, right):
                yield self.pixel(x, y)


def near(colour, target, tolerance):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, target))


class Window:
    def __init__(self, line):
        wid, viewable, x, y, w, h = line.split()
        self.id = int(wid, 16)
        self.viewable = viewable == "1"
        self.x, self.y, self.width, self.height = int(x), int(y), int(w), int(h)

    def __repr__(self):
        return f"Window(0x{self.id:x} {self.width}x{self.height}+{self.x}+{self.y} viewable={self.viewable})"


class App:
    """The program (or another of ours), started on a desktop."""

    def __init__(self, desktop, args=(), env=None, program=None, hold_splash=False, command=None):
        self.desktop = desktop
        self.hold = None
        env = dict(env or {})
        if hold_splash:
            if not HELDCLOCK:
                raise AssertionError("HELDCLOCK names no clock preload")
            fd, self.hold = tempfile.mkstemp(prefix="hold-", dir=desktop.home)
            os.close(fd)
            env.update(LD_PRELOAD=HELDCLOCK, HELDCLOCK_FILE=self.hold)
        self.display = env.get("DISPLAY", desktop.display)
        self.started = time.monotonic()
        self.proc = subprocess.Popen(command or [program or SVEGLO, *args], env=desktop.env(env),
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.pid = self.proc.pid
        self._output = None

    def release_splash(self):
        """Lets the held clock run: the splash hides 1.5 s from now."""
        os.remove(self.hold)

    def windows(self):
        out = self.desktop.probe("windows", str(self.pid), display=self.display)
        return [Window(line) for line in out.splitlines() if line.strip()]

    def wait_window(self, viewable=True, timeout=20):
        """The program's top-level window once it is (or is no longer) viewable."""
        def found():
            wins = [w for w in self.windows() if w.viewable == viewable]
            return wins[0] if wins else None
        return wait_for(found, timeout, f"a {'viewable' if viewable else 'hidden'} window of the program")

    def signal(self, sig):
        self.proc.send_signal(sig)

    def wait_exit(self, timeout=20):
        """Exit code; kills the program and fails if it does not end in time."""
        try:
            self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise AssertionError(f"the program did not end within {timeout} s")
        return self.proc.returncode

    def output(self):
        """(stdout, stderr) once the program has ended."""
        if self._output is None:
            self._output = self.proc.communicate()
        return self._output

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.output()


# One XInput2 event: kind "raw" (no position) or "motion", with the mask of
# the buttons held (bit n for button n).
Motion = collections.namedtuple("Motion", "time kind x y buttons")


class MotionWatcher:
    """XInput2 motion on the root as seen by x11probe: a list of Motion."""

    def __init__(self, desktop):
        self.events = []
        self.proc = subprocess.Popen([X11PROBE, "motion"], env=desktop.env(), stdout=subprocess.PIPE, text=True)
        self.ready = threading.Event()
        threading.Thread(target=self._read, daemon=True).start()
        if not self.ready.wait(20):
            raise AssertionError("x11probe motion did not start")

    def _read(self):
        for line in self.proc.stdout:
            parts = line.split()
            if parts == ["ready"]:
                self.ready.set()
            elif parts and parts[0] == "raw":
                self.events.append(Motion(time.monotonic(), "raw", None, None, None))
            elif parts and parts[0] == "motion" and len(parts) == 5:
                self.events.append(Motion(time.monotonic(), "motion", int(parts[2]), int(parts[3]), int(parts[4])))

    def positions(self):
        return [(e.x, e.y) for e in self.events if e.kind == "motion"]

    def stop(self):
        self.proc.terminate()
        self.proc.wait()
        self.proc.stdout.close()


class Desktop:
    """An Xvfb with, on request, a resolution, a window manager and other
    clients (tray hosts, compositors) started with `spawn`."""

    def __init__(self, width=1024, height=768, dpi=None, wm=None, more_screens=()):
        """`more_screens`: (width, height) of screens 1, 2, ... beside screen 0."""
        self.width, self.height = width, height
        self.home = tempfile.mkdtemp(prefix="sveglo-e2e-")
        self.children = []
        self.apps = []
        try:
            self.xvfb, self.display = start_xvfb(width, height, more_screens)
        except AssertionError:
            shutil.rmtree(self.home, ignore_errors=True)
            raise
        if dpi is not None:
            self.set_dpi(dpi)
        if wm is not None:
            self.start_wm(wm)

    # --- plumbing ---------------------------------------------------------
    def env(self, extra=None):
        env = dict(os.environ, DISPLAY=self.display, HOME=self.home)
        # The desktop is the Xvfb alone: run from a developer's own
        # session, the program must not find that session's bus (its tray
        # watcher) or its Wayland compositor.
        for name in ("XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY"):
            env.pop(name, None)
        env.update(extra or {})
        return env

    def run(self, *cmd, check=True, input=None, display=None):
        env = self.env({"DISPLAY": display} if display else None)
        result = subprocess.run(cmd, env=env, capture_output=True, text=True, timeout=60, input=input)
        if check and result.returncode != 0:
            raise AssertionError(f"{' '.join(cmd)} failed ({result.returncode}): {result.stderr.strip()}")
        return result.stdout

    def probe(self, *args, display=None):
        return self.run(X11PROBE, *args, display=display)

    def spawn(self, *cmd):
        """Starts a helper client (window manager, tray host); it is killed
        with the desktop."""
        proc = subprocess.Popen(cmd, env=self.env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.children.append(proc)
        return proc

    def start_app(self, args=(), env=None, program=None, hold_splash=False, command=None):
        app = App(self, args, env, program, hold_splash, command)
        self.apps.append(app)
        return app

    # --- the desktop's state ------------------------------------------------
    def set_dpi(self, dpi):
        self.run("xrdb", "-merge", input=f"Xft.dpi: {dpi}\n")

    def start_wm(self, name):
        if name == "icewm":
            # A home of its own: no user preferences, no session helpers.
            os.makedirs(os.path.join(self.home, ".icewm"), exist_ok=True)
            self.spawn("icewm", "--replace")
        else:
            self.spawn(name)
        wait_for(lambda: "window id" in self.root_property("_NET_SUPPORTING_WM_CHECK"), 30,
                 f"{name} to announce itself")
        if name == "icewm":
            wait_for(lambda: "=" in self.root_property("_NET_WORKAREA"), 30, "icewm's work area")

    def root_property(self, name):
        return self.run("xprop", "-root", name, check=False)

    def window_property(self, window, name):
        return self.run("xprop", "-id", hex(window), name, check=False)

    def client_list(self):
        text = self.root_property("_NET_CLIENT_LIST")
        if "#" not in text:
            return []
        return [int(w.strip(), 16) for w in text.split("#", 1)[1].split(",") if w.strip()]

    def work_area(self):
        """(left, top, right, bottom) of the first desktop's work area."""
        values = [int(v) for v in self.root_property("_NET_WORKAREA").split("=", 1)[1].split(",")[:4]]
        return values[0], values[1], values[0] + values[2], values[1] + values[3]

    def pointer(self):
        x, y = self.probe("pointer").split()
        return int(x), int(y)

    def warp(self, x, y):
        self.probe("warp", str(x), str(y))

    def idle_ms(self):
        return int(self.run("xprintidle").strip())

    def grab(self, x, y, w, h):
        path = os.path.join(self.home, "grab.ppm")
        self.probe("grab", str(x), str(y), str(w), str(h), path)
        return Image.read_ppm(path)

    def screenshot(self, name):
        path = os.path.join(ARTIFACTS, name)
        self.run("import", "-window", "root", path)
        return path

    def close(self):
        for app in self.apps:
            app.stop()
        for proc in reversed(self.children):
            stop_process(proc)
        stop_process(self.xvfb)
        shutil.rmtree(self.home, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
