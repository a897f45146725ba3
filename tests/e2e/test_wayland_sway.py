"""The program in a sway session with no X at all (`xwayland disable`),
swaybar hosting its item and a private session bus: everything it does
there is spoken without X.

  - its item registers with swaybar's watcher and its pixels show in the
    bar;
  - the splash goes (the clock runs as it does for a user);
  - the nudge, once a minute, moves the compositor's cursor one pixel
    right and straight back through the program's virtual pointer, as the
    rig's PointerWatcher (wev, a Wayland client) sees it;
  - "Esci" from the item's menu (the menu's Event call, as a host sends
    it) ends the program with 0 and takes the item away;
  - no Xwayland ran at any time and the program never connected to an X
    socket (the connectlog preload's record of its connect calls).
And the item's own popup menu, which swaybar 1.7 asks the program to open
(ContextMenu) rather than draw it: a right-click on the item in the bar
shows the greyed title and "Esci" at the point swaybar names; Escape and a
click elsewhere close it with the program running on; a click on "Esci"
ends the program with 0.
And the menu against the outputs' scales and the splash, one row per
case, each asking the item for its menu (ContextMenu, as swaybar does) at
a point: a menu is drawn at the scale of the output it is on, the same
size and the same ink as in a session started at that scale, whether the
scale changed after the splash went, the output stands beside one of
another scale, or the scale changed while the menu was open (then it is
laid out and placed again, wholly on its output, never left off every
output); a menu asked for while the splash is up is above the splash and
whole, and a click on "Esci" where the splash lies beneath ends the
program; the shared memory of its pictures is in files of neutral names
(none named for the program: the backend does not know it). Figures (size and dark pixels of each row's menu) go to stderr.
The minute's wait is the test's length: it runs early in the suite (COST),
beside the rest.
"""

import os
import signal
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dbushelp as dh  # noqa: E402
from harness import HELDCLOCK, SVEGLO, wait_for  # noqa: E402
from rigbase import ConnectLog, find_runs  # noqa: E402
from swayrig import Sway  # noqa: E402
from trayhelp import BODY, GREYED, HIGHLIGHT, TEXT, menu_frame, pixels_of  # noqa: E402

WIDTH, HEIGHT = 640, 480
START = (300, 200)
BACKGROUND = (0xF0, 0xF0, 0xF0)   # the splash's


class SwayWithoutX(unittest.TestCase):
    def test_item_nudge_and_esci_with_no_x(self):
        with Sway(bar=True, xwayland=False, width=WIDTH, height=HEIGHT) as sway:
            self.assertEqual(sway.display, "")
            bus = sway.bus()
            log = ConnectLog(sway)
            app = sway.start([sway.install(SVEGLO)], env=log.env())
            pid = app.pid

            # The item, in swaybar.
            service = f"org.kde.StatusNotifierItem-{pid}-1"
            entry = dh.wait_item(bus, lambda e: dh.is_item_of(bus, e, service), timeout=30)
            sway.wait_icon(BODY, min_count=20, timeout=20)

            # The splash goes before the watcher covers the output.
            wait_for(lambda: find_runs(sway.grab(), BACKGROUND) is None, 20, "the splash to go")
            watcher = sway.pointer_watcher()
            sway.cursor_set(*START)
            watcher.wait_position(lambda p: p == START, 10, f"the cursor at {START}")
            seen = len(watcher.positions())

            # The nudge: one step right and one back, and nothing else.
            # The first comes a minute after the start; should the rig have
            # been slower than that, the second.
            wait_for(lambda: len(watcher.positions()) >= seen + 2, 140, "the nudge's two motions", step=0.2)
            self.assertEqual(watcher.positions()[seen:seen + 2], [(START[0] + 1, START[1]), START])
            self.assertTrue(app.running(), app.stderr())
            watcher.stop()

            # "Esci" from the item's menu.
            _, root = dh.get_layout(bus, service, "/MenuBar")
            dh.menu_event(bus, service, "/MenuBar", root.find("_Esci").id)
            self.assertEqual(app.wait_exit(10), 0)
            wait_for(lambda: entry not in dh.registered_items(bus), 10, "the watcher to drop the item")
            sway.wait_no_icon(BODY, min_count=20, timeout=10)

            self.assertEqual(sway.xwayland_pids(), [])
            self.assertNotIn("Xwayland", sway.process_names())
            self.assertEqual(log.x_connects(), [], "no connection to an X server")
            self.assertIn(os.path.join(sway.runtime_dir, sway.wayland_display), log.connects())
            self.assertNotIn("nothing keeps", app.stderr())


KEY_DOWN = 108


class SwaybarWithoutX(unittest.TestCase):
    def menu_at(self, sway, point):
        """The menu's frame (left, top, right, bottom) in a screenshot
        around the point swaybar gave, or None."""
        x, y = point
        region = (max(0, x - 220), max(0, y - 120), min(sway.width, x + 220), min(sway.height, y + 120))
        image = sway.grab()
        frame = menu_frame(image, region)
        return (frame, image) if frame else None

    def test_right_click_opens_the_menu_escape_and_a_click_elsewhere_close_it_esci_ends(self):
        from wlwire import KEYS
        with Sway(bar=True, xwayland=False) as sway:
            self.assertEqual(sway.display, "")
            # The seat's pointer and keyboard are there before the program:
            # it binds them when it starts.
            sway.virtual_pointer()
            bus = sway.bus()
            with sway.wayland_client() as wl, dh.NameWatch(sway.bus_address, calls=[dh.ITEM_IFACE]) as names:
                keyboard = wl.virtual_keyboard()
                app = sway.start([sway.install(SVEGLO)])
                service = f"org.kde.StatusNotifierItem-{app.pid}-1"
                dh.wait_item(bus, lambda e: dh.is_item_of(bus, e, service), timeout=20)
                left, top, width, height, _ = sway.wait_icon(BODY, min_count=20, timeout=20)
                centre = (left + width // 2, top + height // 2)
                bar = sway.watcher_owner()
                ours = (service, dh.name_owner(bus, service))

                def context_menus():
                    return [c for c in names.calls("ContextMenu") if c.sender == bar and c.destination in ours]

                def shown():
                    return self.menu_at(sway, centre)

                def closed():
                    return self.menu_at(sway, centre) is None

                for way in ["Escape", "a click elsewhere", "Esci"]:
                    with self.subTest(way):
                        before = len(context_menus())
                        (frame, image) = sway.click_until(*centre, shown, "the program's popup menu")
                        calls = context_menus()
                        self.assertEqual(len(calls), before + 1)
                        at = tuple(calls[-1].args)
                        # Opened at swaybar's point, as on X11: right and
                        # down from it, leftward or upward where it would
                        # leave the output (the item is in its bottom-right
                        # corner).
                        mleft, mtop, mright, mbottom = frame
                        self.assertEqual(mbottom - mtop, 2 * (1 + 3) + 2 * 22)
                        w, h = mright - mleft, mbottom - mtop
                        placed = tuple(max(0, min(v if v + e <= size else v - e, size - e))
                                       for v, e, size in [(at[0], w, sway.width), (at[1], h, sway.height)])
                        self.assertEqual((mleft, mtop), placed, (frame, at))
                        title = (mleft + 28, mtop + 4, mright - 4, mtop + 26)
                        esci = (mleft + 28, mtop + 26, mright - 4, mtop + 48)
                        self.assertGreater(pixels_of(image, GREYED, title), 20, "the greyed title")
                        self.assertEqual(pixels_of(image, TEXT, title), 0)
                        self.assertGreater(pixels_of(image, TEXT, esci), 20, "Esci in black")
                        if way == "Escape":
                            sway.screenshot("sni-sway-nox-menu.png")
                            # The keyboard is the menu's: Down skips the
                            # greyed title and lights "Esci".
                            keyboard.press(KEY_DOWN)
                            wait_for(lambda: pixels_of(sway.grab(), HIGHLIGHT, esci) > 100, 10, "Down to light Esci")
                            keyboard.press(KEYS["Escape"])
                        elif way == "a click elsewhere":
                            sway.click(sway.width // 2, sway.height // 3, "left")
                        else:
                            sway.click((mleft + mright) // 2, (esci[1] + esci[3]) // 2, "left")
                            self.assertEqual(app.wait_exit(10), 0)
                            names.wait(service, appeared=False)
                            break
                        wait_for(closed, 10, f"{way} to close the menu")
                        self.assertTrue(app.running())
                        self.assertEqual(dh.name_owner(bus, service), ours[1])


# (row, the output's scale at start, what comes before the menu, the
# panel's point in the layout's logical pixels, what comes while it is
# open, the row whose menu this one's must equal in size and ink)
# Before the menu: "scale 2" (the output set to 2 once the splash went),
# "beside" (a second output at scale 2 right of the first, there before
# the program starts: its form is laid out for the first), "splash" (the
# splash still up: the program's clock held).
MENU_SCALE_ROWS = [
    ("started at scale 1", 1, None, (500, 300), None, None),
    ("started at scale 2", 2, None, (300, 150), None, None),
    ("started at 1, the output set to 2 after the splash", 1, "scale 2", (300, 150), None, "started at scale 2"),
    ("a scale-2 output beside a scale-1 one, the menu on the second", 1, "beside", (1280 + 300, 150), None,
     "started at scale 2"),
    ("set to 2 while the menu is open in the output's far corner", 1, None, (1200, 620), "scale 2",
     "started at scale 2"),
    ("asked for while the splash is up, Esci clicked over the splash", 1, "splash", None, None,
     "started at scale 1"),
]
MENU_BACK = (0xF0, 0xF0, 0xF0)


def dark_pixels(image, box):
    left, top, right, bottom = box
    return sum(1 for y in range(top, bottom) for x in range(left, right) if max(image.pixel(x, y)) < 0x70)


class MenuAtScale(unittest.TestCase):
    def test_the_menu_at_its_outputs_scale_and_above_the_splash(self):
        seen = {}
        for row, scale, before, point, during, like in MENU_SCALE_ROWS:
            with self.subTest(row), Sway(bar=True, xwayland=False, scale=scale) as sway:
                seen[row] = self.check(sway, row, before, point, during, seen.get(like))

    def outputs(self, sway, image):
        """Each output's rectangle in the grab's pixels (grim draws the
        whole layout at the highest scale)."""
        rects = [o["rect"] for o in sway.swaymsg(type="get_outputs") if o.get("active")]
        wide = max(r["x"] + r["width"] for r in rects)
        k = image.width // wide
        return [(r["x"] * k, r["y"] * k, (r["x"] + r["width"]) * k, (r["y"] + r["height"]) * k) for r in rects]

    def menu(self, sway):
        """The menu's frame, once two grabs agree on it, and that grab."""
        def look():
            image = sway.grab()
            return menu_frame(image, (0, 0, image.width, image.height)), image
        last = [None]

        def settled():
            frame, image = look()
            same = frame is not None and frame == last[0]
            last[0] = frame
            return (frame, image) if same else None
        return settled

    def check(self, sway, row, before, point, during, like):
        env = {}
        if before == "splash":
            hold = sway.write("home/hold", "")
            env = {"LD_PRELOAD": sway.install(HELDCLOCK), "HELDCLOCK_FILE": hold}
            sway.virtual_pointer()
        elif before == "beside":
            sway.swaymsg("create_output")
            sway.swaymsg("output HEADLESS-2 mode 1280x720 position 1280 0 scale 2")
        app = sway.start([sway.install(SVEGLO)], env=env)
        self.addCleanup(app.stop)
        bus = sway.bus()
        item = dh.split_item(dh.wait_item(bus, lambda e: dh.is_item_of(bus, e, f"org.kde.StatusNotifierItem-{app.pid}-1"),
                                          timeout=30))
        if before == "splash":
            splash = wait_for(lambda: find_runs(sway.grab(), BACKGROUND, run=60), 20, "the splash")
            # The point the splash's middle stands at, in logical pixels.
            point = ((splash[0] + splash[2]) // 2, (splash[1] + splash[3]) // 2)
        else:
            wait_for(lambda: find_runs(sway.grab(), BACKGROUND) is None, 20, "the splash to go")
        if before == "scale 2":
            sway.swaymsg("output HEADLESS-1 scale 2")
        self.assertEqual(dh.raw_call(bus, *item, dh.ITEM_IFACE, "ContextMenu", "ii", point)[0], "ok")
        frame, image = wait_for(self.menu(sway), 15, "the menu drawn")
        if during == "scale 2":
            sway.swaymsg("output HEADLESS-1 scale 2")
            # Laid out again at the new scale: the frame twice as tall.
            height = frame[3] - frame[1]
            settled = self.menu(sway)

            def rescaled():
                found = settled()
                return found if found and found[0][3] - found[0][1] == 2 * height else None
            frame, image = wait_for(rescaled, 15, "the menu at the new scale")
        left, top, right, bottom = frame
        # Wholly on one output.
        self.assertTrue(any(o[0] <= left and right <= o[2] and o[1] <= top and bottom <= o[3]
                            for o in self.outputs(sway, image)), (frame, self.outputs(sway, image)))
        figures = ((right - left, bottom - top), dark_pixels(image, frame))
        print(f"wayland menu: {row}: {figures[0][0]}x{figures[0][1]}, {figures[1]} dark pixels", file=sys.stderr,
              flush=True)
        if like:
            self.assertEqual(figures, like, "the menu as in the session its row names")
        if before == "splash":
            # The pictures' shared memory, as the system lists it: files of
            # the backend's own neutral names, none named for the program.
            with open(f"/proc/{app.pid}/maps") as f:
                files = {line.split("/memfd:", 1)[1].split(" (deleted)")[0] for line in f if "/memfd:" in line}
            print(f"wayland menu: {row}: shared memory files {sorted(files)}", file=sys.stderr, flush=True)
            self.assertIn("window", files)
            self.assertEqual([name for name in files if "sveglo" in name.lower()], [])
            # "Esci", where the splash lies beneath it: the second row, in
            # its upper half, which is still over the splash.
            k = (bottom - top) // 52
            target = (left + 40 * k, top + 30 * k)
            self.assertTrue(splash[0] <= target[0] < splash[2] and splash[1] <= target[1] < splash[3],
                            (target, splash))
            sway.click(*target, "left")
            self.assertEqual(app.wait_exit(10), 0, app.stderr())
        else:
            self.assertTrue(app.running(), app.stderr())
            app.signal(signal.SIGTERM)
            self.assertEqual(app.wait_exit(10), 0, app.stderr())
        return figures


if __name__ == "__main__":
    unittest.main(verbosity=2)
