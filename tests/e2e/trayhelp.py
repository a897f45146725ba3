"""What the tray and menu tests share: starting the tray hosts Debian has,
finding the program's tray icon and its popups with trayprobe, and the
icon's colours.

The icon set draws a pale blue body (#C6D8F1) with a dark blue outline
(#385D8A); a docked icon shows both wherever the host put it. Popups are
told apart by their window type: the menu is a POPUP_MENU, the tooltip a
TOOLTIP, and its name is its text.
"""

import os
import shutil
import signal
import time

from harness import SVEGLO, X11PROBE, App, wait_for
from rigbase import crop, find_runs

TRAYPROBE = os.environ.get("TRAYPROBE", os.path.join(os.path.dirname(X11PROBE), "trayprobe"))

BODY = (0xC6, 0xD8, 0xF1)
OUTLINE = (0x38, 0x5D, 0x8A)
MENU_TYPE = "_NET_WM_WINDOW_TYPE_POPUP_MENU"
TOOLTIP_TYPE = "_NET_WM_WINDOW_TYPE_TOOLTIP"


class Icon:
    def __init__(self, line):
        wid, viewable, x, y, w, h, docked = line.split()
        self.id = int(wid, 16)
        self.viewable, self.docked = viewable == "1", docked == "1"
        self.x, self.y, self.width, self.height = int(x), int(y), int(w), int(h)

    def centre(self):
        return self.x + self.width // 2, self.y + self.height // 2

    def __repr__(self):
        return f"Icon(0x{self.id:x} {self.width}x{self.height}+{self.x}+{self.y} docked={self.docked})"


class Popup:
    def __init__(self, line):
        parts = line.split(" ", 6)
        self.id = int(parts[0], 16)
        self.x, self.y, self.width, self.height = (int(v) for v in parts[1:5])
        self.type = parts[5]
        self.name = parts[6] if len(parts) > 6 else ""

    def __repr__(self):
        return f"Popup({self.type} {self.name!r} {self.width}x{self.height}+{self.x}+{self.y})"


def probe(desk, *args):
    return desk.run(TRAYPROBE, *args)


def icons(desk, app=None):
    """Tray icon windows, of one program when given."""
    out = probe(desk, "icons", *([str(app.pid)] if app else []))
    return [Icon(line) for line in out.splitlines() if line.strip()]


def wait_docked(desk, app, timeout=20, other_than=None):
    """The program's icon once a host has embedded and shown it."""
    def docked():
        found = [i for i in icons(desk, app) if i.docked and i.viewable and i.width > 1
                 and i.id != other_than]
        return found[0] if len(found) == 1 else None
    return wait_for(docked, timeout, "the icon to dock")


def popups(desk, kind=None):
    out = probe(desk, "popups")
    found = [Popup(line) for line in out.splitlines() if line.strip()]
    return [p for p in found if kind is None or p.type == kind]


def wait_popup(desk, kind, timeout=20):
    return wait_for(lambda: (popups(desk, kind) or [None])[0], timeout, kind)


def wait_no_popup(desk, kind, timeout=20):
    wait_for(lambda: not popups(desk, kind), timeout, f"no {kind}")


def count(desk, rect, colour, tolerance):
    x, y, w, h = rect
    rgb = "%02x%02x%02x" % colour
    return int(probe(desk, "count", str(x), str(y), str(w), str(h), rgb, str(tolerance)))


def settled(check, timeout=20):
    """Runs an assertion until it holds: a compositor or a host repaints in
    its own time. The last failure is the one reported."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            return check()
        except AssertionError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.05)


def assert_icon_drawn(test, desk, icon):
    settled(lambda: _icon_drawn(test, desk, icon))


def _icon_drawn(test, desk, icon):
    rect = (icon.x, icon.y, icon.width, icon.height)
    area = icon.width * icon.height
    # The body fills a good part of the slot; the outline rings it.
    test.assertGreater(count(desk, rect, BODY, 20), area // 5, f"{icon}: the icon's body")
    test.assertGreater(count(desk, rect, OUTLINE, 40), area // 20, f"{icon}: the icon's outline")


# The popup menu's frame, title (greyed) and item text, the same on X11 and
# on Wayland; the keyboard's highlight.
MENU_FRAME, GREYED, TEXT = (0x97, 0x97, 0x97), (0x6D, 0x6D, 0x6D), (0, 0, 0)
HIGHLIGHT = (0xCC, 0xE8, 0xFF)


def pixels_of(image, colour, region):
    """How many pixels of `region` (left, top, right, bottom) in a
    screenshot are exactly `colour`."""
    left, top, right, bottom = region
    return sum(1 for y in range(top, bottom) for x in range(left, right) if image.pixel(x, y) == colour)


def menu_frame(image, region):
    """The menu's frame (left, top, right, bottom) within `region` of a
    screenshot, or None: found by the long runs of its grey border, which
    nothing else on these desktops draws."""
    found = find_runs(crop(image, region), MENU_FRAME, run=40)
    if found is None:
        return None
    left, top = region[:2]
    return found[0] + left, found[1] + top, found[2] + left, found[3] + top


def assert_menu_drawn(test, desk, menu):
    settled(lambda: _menu_drawn(test, desk, menu))


def _menu_drawn(test, desk, menu):
    rect = (menu.x, menu.y, menu.width, menu.height)
    # Mostly the pale menu face, with black text ("Esci") and greyed text
    # (the disabled title) on it.
    test.assertGreater(count(desk, rect, (0xF0, 0xF0, 0xF0), 6), menu.width * menu.height // 2)
    test.assertGreater(count(desk, rect, (0, 0, 0), 40), 15, "black text")
    test.assertGreater(count(desk, rect, (0x6D, 0x6D, 0x6D), 30), 15, "greyed text")


def click(desk, x, y, button=1, repeat=1):
    desk.run("xdotool", "mousemove", str(x), str(y), "click", "--repeat", str(repeat), str(button))


def click_until(desk, x, y, done, what, button=1, where=None):
    """Clicks until `done()` holds: two tries. An icewm that has just
    started now and then keeps a synthetic click to itself (about one run in
    a hundred, seen as no event at all reaching the program); a second click
    tells that apart from a program that does not react. `where()`, when
    given, says where the second click goes: a host may still be laying out
    its icons when the first one lands."""
    click(desk, x, y, button)
    try:
        return wait_for(done, 5, what)
    except AssertionError:
        if where:
            x, y = where()
        click(desk, x, y, button)
        return wait_for(done, 20, what)


def open_menu(desk, icon):
    def where():
        now = [i for i in icons(desk) if i.id == icon.id]
        return (now[0] if now else icon).centre()
    x, y = icon.centre()
    return click_until(desk, x, y, lambda: (popups(desk, MENU_TYPE) or [None])[0], "the menu", button=3,
                       where=where)


# --- tray hosts ---------------------------------------------------------------

def start_trayer(desk):
    proc = desk.spawn("trayer", "--edge", "bottom", "--align", "right", "--widthtype", "request",
                      "--height", "24", "--SetDockType", "true")
    wait_for(lambda: tray_owner(desk), 30, "trayer's tray")
    return proc


def start_tint2(desk):
    """tint2 with its stock look but transparency on: it then offers icons
    an ARGB visual (the desktop needs a compositor for that)."""
    config = os.path.join(desk.home, "tint2rc")
    with open("/etc/xdg/tint2/tint2rc") as f:
        text = f.read().replace("disable_transparency = 1", "disable_transparency = 0")
    with open(config, "w") as f:
        f.write(text)
    proc = desk.spawn("tint2", "-c", config)
    wait_for(lambda: tray_owner(desk), 60, "tint2's tray")
    return proc


def tray_owner(desk, selection=None):
    """The window that holds the tray selection (or the one named), or 0."""
    return int(probe(desk, "owner", *([selection] if selection else [])).strip(), 16)


def stop(proc):
    proc.terminate()
    proc.wait(20)


# --- copies of the program ------------------------------------------------------

class Copy(App):
    """The program under another file name (its title, and so its tooltip,
    come from the name)."""

    def __init__(self, desktop, name, hold_splash=False):
        folder = os.path.join(desktop.home, "bin")
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, name)
        shutil.copy(SVEGLO, path)
        super().__init__(desktop, program=path, hold_splash=hold_splash)
        desktop.apps.append(self)


def end(test, app):
    """Ends a program that should still be running, cleanly."""
    test.assertIsNone(app.proc.poll(), "the program is still running")
    app.signal(signal.SIGTERM)
    test.assertEqual(app.wait_exit(), 0)


def assert_background_shows(test, desk, icon, panel_point):
    """The icon's transparent corners show the panel behind them: the same
    colour as the panel at `panel_point`, just outside the icon."""
    px, py = panel_point
    panel = desk.grab(px, py, 1, 1).pixel(0, 0)
    corners = desk.grab(icon.x, icon.y, icon.width, icon.height)
    for x, y in [(0, 0), (icon.width - 1, 0), (0, icon.height - 1), (icon.width - 1, icon.height - 1)]:
        test.assertEqual(corners.pixel(x, y), panel, f"{icon}: corner {x},{y}")
