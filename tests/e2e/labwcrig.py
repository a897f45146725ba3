"""A headless labwc session with waybar for one end-to-end test, run as the
session's unprivileged account, from a newer release's root file system
(labwc 0.8 with waybar 0.12 on Debian 13, labwc 0.20 with waybar 0.15 on
unstable; rootfs.py), as swayrig runs sway.

    from labwcrig import Labwc

    with Labwc(release="trixie") as labwc:
        app = labwc.start([labwc.install(SVEGLO)])   # a rigbase.UserProc
        labwc.wait_icon(BODY)                       # the item's pixels in waybar
        idle = labwc.swayidle(65)                   # swayrig.SwayIdle

Labwc(release, width=1280, height=720, timeout=30)
    Starts, and returns once everything is ready:
      - labwc with WLR_BACKENDS=headless, WLR_LIBINPUT_NO_DEVICES=1,
        WLR_RENDERER=pixman, its configuration folder `-C home/labwc`: an
        rc.xml that places new windows in the middle of the usable area
        (<placement><policy>center</policy>), and an autostart that
        writes labwc's session variables to a file and starts waybar;
      - a private session bus (before labwc, so that labwc and all it
        starts see it);
      - waybar at the bottom, its only module the tray
        ("modules-right": ["tray"]): waybar is a StatusNotifierItem host
        and runs org.kde.StatusNotifierWatcher itself; ready when the
        watcher reports a registered host and the bar is drawn.
    The output is the headless backend's own (width x height is what the
    test expects of it, checked against grim's picture).

Attributes: wayland_display, display (labwc's Xwayland, started on
demand), bus_address, runtime_dir, home, width, height.

Methods (besides rigbase.Session's): grab(region=None), screen() (grim);
work_area() (left, top, right, bottom): the output less waybar, whose
top edge is found by its colour (BAR_COLOUR, its style sheet's) on the
screen; panel_region() waybar's strip; find_icon/wait_icon/wait_no_icon;
watcher_owner(), watcher_ready(); swayidle(timeout_s) (swayrig.SwayIdle:
labwc offers ext-idle-notify); screenshot(name).
"""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dbushelp  # noqa: E402
from harness import ARTIFACTS, wait_for  # noqa: E402
from rigbase import FindsIcons, Session, ensure_x11_socket_dir, find_runs, read_ppm  # noqa: E402

BAR_HEIGHT = 30
BAR_COLOUR = (0x20, 0x40, 0x60)
RC_XML = """<?xml version="1.0"?>
<labwc_config>
  <placement><policy>center</policy></placement>
  <core><decoration>server</decoration></core>
</labwc_config>
"""
WAYBAR_CONFIG = """{{
    "layer": "top",
    "position": "bottom",
    "height": {height},
    "modules-left": [],
    "modules-center": [],
    "modules-right": ["tray"],
    "tray": {{"icon-size": 20, "spacing": 4}}
}}
"""
WAYBAR_STYLE = """* {{ font-family: sans-serif; font-size: 12px; min-height: 0; }}
window#waybar {{ background: rgb({r}, {g}, {b}); }}
"""


class Labwc(FindsIcons, Session):
    kind = "labwc"

    def __init__(self, release, width=1280, height=720, timeout=30, user=None):
        self.width, self.height, self.timeout = width, height, timeout
        self.wayland_display = self.display = ""
        self.labwc = None
        super().__init__(user, release)

    def _start(self):
        ensure_x11_socket_dir()
        self.start_bus()
        self.extra_env.update({"WLR_BACKENDS": "headless", "WLR_LIBINPUT_NO_DEVICES": "1",
                               "WLR_RENDERER": "pixman", "XDG_SESSION_TYPE": "wayland",
                               "XDG_CURRENT_DESKTOP": "labwc:wlroots"})
        env_file = self.path("home", "session.env")
        waybar_config = self.write("home/waybar/config", WAYBAR_CONFIG.format(height=BAR_HEIGHT))
        r, g, b = BAR_COLOUR
        waybar_style = self.write("home/waybar/style.css", WAYBAR_STYLE.format(r=r, g=g, b=b))
        self.write("home/labwc/rc.xml", RC_XML)
        self.write("home/labwc/autostart",
                   f"env > {env_file}.tmp && mv {env_file}.tmp {env_file}\n"
                   f"waybar -c {waybar_config} -s {waybar_style} >{self.path('logs', 'waybar.log')} 2>&1 &\n",
                   mode=0o755)
        self.started_at = time.monotonic()
        self.labwc = self.spawn_server(["labwc", "-C", self.path("home", "labwc")], log="labwc")

        def session_env():
            if self.labwc.poll() is not None:
                raise AssertionError(f"labwc ended ({self.labwc.returncode}):\n{self.log('labwc')[-3000:]}")
            return os.path.exists(env_file)
        wait_for(session_env, self.timeout, "labwc's session variables")
        with open(env_file) as f:
            seen = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
        self.wayland_display = seen["WAYLAND_DISPLAY"]
        self.display = seen.get("DISPLAY", "")
        self.extra_env.update({"WAYLAND_DISPLAY": self.wayland_display, "DISPLAY": self.display or None})
        wait_for(self.watcher_ready, self.timeout, "waybar's StatusNotifierWatcher with a host")
        shot = self.grab()
        if (shot.width, shot.height) != (self.width, self.height):
            raise AssertionError(f"labwc's headless output is {shot.width}x{shot.height}, "
                                 f"not {self.width}x{self.height}")
        wait_for(self._bar_top, self.timeout, "waybar drawn")
        self.ready_after = time.monotonic() - self.started_at

    # --- pictures ----------------------------------------------------------------
    def grab(self, region=None):
        argv = ["grim", "-t", "ppm"]
        if region is not None:
            left, top, right, bottom = region
            argv += ["-g", f"{left},{top} {right - left}x{bottom - top}"]
        command, where = self.command(argv + ["-"])
        result = subprocess.run(command, env=self.env(), capture_output=True, timeout=20,
                                stdin=subprocess.DEVNULL, **where)
        if result.returncode != 0:
            raise AssertionError(f"grim failed ({result.returncode}): {result.stderr.decode(errors='replace')}")
        return read_ppm(result.stdout)

    def screen(self):
        return self.grab()

    def _bar_top(self):
        """The top edge of waybar, as drawn: its colour across the bottom
        strip."""
        strip = (0, self.height - 3 * BAR_HEIGHT, self.width, self.height)
        found = find_runs(self.grab(strip), BAR_COLOUR, run=self.width // 2)
        return found and found[1] + strip[1]

    def work_area(self):
        """The output less waybar (its exclusive zone, as drawn)."""
        top = self._bar_top()
        if not top:
            raise AssertionError("waybar is not on the screen")
        return 0, 0, self.width, top

    def panel_region(self):
        return 0, self.height - 3 * BAR_HEIGHT // 2, self.width, self.height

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

    # --- waybar's watcher, idle ----------------------------------------------------
    def watcher_owner(self):
        return dbushelp.name_owner(self.bus(), dbushelp.WATCHER)

    def watcher_ready(self):
        return dbushelp.watcher_ready(self.bus())

    def swayidle(self, timeout_s, resume=True):
        from swayrig import SwayIdle
        return SwayIdle(self, timeout_s, resume)

    # --- teardown -------------------------------------------------------------
    def _stop_servers(self):
        if self.labwc is not None and self.labwc.poll() is None:
            self.labwc.terminate()
            try:
                self.labwc.wait(5)
            except subprocess.TimeoutExpired:
                pass
