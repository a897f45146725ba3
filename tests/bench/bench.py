#!/usr/bin/python3
"""Figures for the program's footprint, printed, never judged.

    tests/bench/bench.py [path/to/sveglo] [--runs N] [--idle S] [--bus] [--session x11|sway|weston|paths]

Each run starts a fresh session, then measures:
  mapped    from just before exec to the splash's MapNotify on the root, as
            a client watching the root sees it (x11probe startup)
  docked    from just before exec to the tray icon's window shown inside
            the tray host's (x11 session: trayer; x11probe startup)
  RSS, PSS  from /proc/PID/smaps_rollup, 5 s after start, and USS (the
            private pages alone), which does not depend on what else runs
  libs      shared objects mapped into the process
  wake-ups  context switches (voluntary + involuntary) over 20 s of idling
            after the splash has gone: the loop sleeps until the minute's
            timer, so every switch here is a wake-up it should not have had
The session is an Xvfb (x11, the default: the e2e harness's Desktop), a
headless sway with Xwayland (sway: the program keeps it awake with a virtual
pointer), or a headless weston with Xwayland and a stand-in
org.freedesktop.ScreenSaver that accepts (weston: the program holds an idle
inhibition); the Wayland ones are the e2e rigs, run as an unprivileged
account, each with its own session bus.
In an x11 session each run has trayer as its tray host, and each run of
the program is followed by one of the bench's yardstick, tests/bench/bare.c
(built beside the program as tests/bench/bare): the same splash text in the
same Tahoma faces and an XEmbed icon on plain Xlib + Xft + XTest, in C. The
medians of both are printed side by side with the program's ratio to it.
In the Wayland sessions the program's figures are set against the bare
program's on X11 (one Xvfb run of it per run), as it has no Wayland twin.
In an x11 session without --bus the program gets no session bus (no
DBUS_SESSION_BUS_ADDRESS, no XDG_RUNTIME_DIR); with --bus each run has a
private dbus-daemon and a stand-in StatusNotifierWatcher with a host
(tests/e2e/fakewatcher.py), so the program puts its tray icon on the bus as
an item.
Prints each run, then the medians (5 runs by default) beside the bare
program's, with the ratios; the targets (splash and PSS within 1.2 times the
bare program's, no wake-ups) are printed beside them. --idle shortens the
idle that counts wake-ups, for a quick look.

--session paths puts the program's two ways side by side in one headless
sway whose Xwayland starts lazily, at the first X client's connection, as
sway and GNOME start it: first the native way (the session's own
variables, as the program runs there), then the X11 way (WAYLAND_DISPLAY
taken away, DISPLAY left, which makes the program an X client of
Xwayland), each run a fresh session:
  shown     from just before exec to the first frame the compositor
            presented with the splash on it: the rig copies the middle of
            the screen frame after frame (wlr-screencopy, wlwire.py) and
            takes that frame's own time; the X11 way's includes Xwayland's
            start, which the program's connection sets off
  RSS, PSS  the program's, once the splash has gone
  Xwayland  RSS and PSS of the Xwayland that the X11 way started (the
            native way must start none: the run says so if it did)
"""

import os
import select
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
import harness  # noqa: E402
import trayhelp  # noqa: E402

STANDIN = os.path.join(HERE, "..", "e2e", "inhibit_standin.py")


def status_switches(pid):
    fields = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            fields[key] = value.strip()
    return int(fields["voluntary_ctxt_switches"]) + int(fields["nonvoluntary_ctxt_switches"])


def memory_kb(pid):
    rss, pss, _ = memory_uss_kb(pid)
    return rss, pss


def memory_uss_kb(pid):
    """RSS, PSS and USS (the pages no other process maps, which unlike PSS
    does not move with what else runs on the machine)."""
    sizes = {}
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            key, _, value = line.partition(":")
            if key in ("Rss", "Pss", "Private_Clean", "Private_Dirty"):
                sizes[key] = int(value.split()[0])
    return sizes["Rss"], sizes["Pss"], sizes["Private_Clean"] + sizes["Private_Dirty"]


def shared_libraries(pid):
    with open(f"/proc/{pid}/maps") as f:
        return len({line.split()[-1] for line in f if ".so" in line.split()[-1]})


def private_bus(desk):
    """A dbus-daemon and a watcher with a host, for one run: the program's
    environment, and what to stop afterwards."""
    out = subprocess.run(["dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1",
                          f"--address=unix:path={desk.home}/bus"], capture_output=True, text=True, timeout=20,
                         stdin=subprocess.DEVNULL).stdout.split()
    address, pid = out[0], int(out[1])
    env = {"DBUS_SESSION_BUS_ADDRESS": address}
    watcher = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "..", "e2e", "fakewatcher.py")],
                               env=desk.env(env), stdout=subprocess.PIPE, text=True)
    # It says "owned" once it has the watcher's name, then "ready".
    for line in watcher.stdout:
        if line.strip() == "ready":
            return env, watcher, pid
    watcher.wait()
    os.kill(pid, 15)
    raise AssertionError(f"the stand-in watcher ended ({watcher.returncode}) before it was ready")


def one_run_x11(bus, program=None, idle=20):
    with harness.Desktop() as desk:
        trayhelp.start_trayer(desk)
        env = {}
        stop = []
        if bus:
            env, fake, daemon = private_bus(desk)
            stop = [lambda: fake.terminate(), lambda: fake.wait(), lambda: fake.stdout.close(),
                    lambda: os.kill(daemon, 15)]
        try:
            return measure_x11(desk, env, program, idle)
        finally:
            # Also when a run fails: the bus and its watcher would outlive
            # the bench, holding its output open.
            for step in stop:
                step()


def measure_x11(desk, env, program=None, idle=20):
    """One run's figures, the program (or `program`) started on `desk`
    with `env`."""
    watcher = subprocess.Popen([harness.X11PROBE, "startup"], env=desk.env(), stdout=subprocess.PIPE, text=True)
    assert watcher.stdout.readline().strip() == "ready"
    begin = time.monotonic()
    app = desk.start_app(env=env, program=program)
    stamps = {}
    # With a tray watcher on the bus the icon is an item there and docks
    # nowhere: the splash is waited for, the docking only a few seconds.
    deadline = time.monotonic() + 20
    while not ("mapped" in stamps and "docked" in stamps) and time.monotonic() < deadline:
        if not select.select([watcher.stdout], [], [], max(0, deadline - time.monotonic()))[0]:
            break
        line = watcher.stdout.readline()
        if not line:
            break
        what, at = line.split()
        stamps[what] = (float(at) - begin) * 1000
        if what == "mapped":
            deadline = min(deadline, time.monotonic() + 3)
    watcher.kill()
    watcher.wait()
    watcher.stdout.close()
    if "mapped" not in stamps:
        raise AssertionError("the splash was not mapped")

    time.sleep(max(0, app.started + 5 - time.monotonic()))
    rss, pss, uss = memory_uss_kb(app.pid)
    libs = shared_libraries(app.pid)

    # The splash has gone (1.5 s after it came, by then long ago).
    harness.wait_for(lambda: not [w for w in app.windows() if w.viewable and w.width > 100], 10,
                     "the splash to go")
    time.sleep(0.5)
    before = status_switches(app.pid)
    time.sleep(idle)
    wakeups = status_switches(app.pid) - before
    app.stop()
    figures = {"mapped ms": stamps["mapped"]}
    if "docked" in stamps:
        figures["docked ms"] = stamps["docked"]
    figures.update({"RSS MB": rss / 1024, "PSS MB": pss / 1024, "USS MB": uss / 1024, "libs": libs,
                    f"wake-ups/{idle} s": wakeups})
    return figures


def one_run_wayland(kind):
    """The same figures in a Wayland session, with the program an X client
    of Xwayland."""
    if kind == "sway":
        from swayrig import Sway as Rig
    else:
        from westonrig import Weston as Rig
    with Rig() as session:
        probe = session.install(harness.X11PROBE)
        program = session.install(harness.SVEGLO)
        if kind == "weston":
            standin = session.start(["/usr/bin/python3", session.install(STANDIN), "--screensaver=accept"])
            standin.wait_output("ready", stream="stdout")
        watcher = session.start([probe, "mapped"])
        watcher.wait_output("ready", stream="stdout")
        begin = time.monotonic()
        app = session.start([program])
        mapped_at = float(harness.wait_for(lambda: watcher.stdout().split()[1:2], 10, "the splash")[0])
        mapped_ms = (mapped_at - begin) * 1000

        time.sleep(max(0, app.started + 5 - time.monotonic()))
        rss, pss = memory_kb(app.pid)
        libs = shared_libraries(app.pid)

        def hidden():
            lines = session.run([probe, "windows", str(app.pid)]).stdout.split()
            return len(lines) >= 2 and lines[1] == "0"
        harness.wait_for(hidden, 10, "the splash to hide")
        time.sleep(0.5)
        before = status_switches(app.pid)
        time.sleep(20)
        wakeups = status_switches(app.pid) - before
        return {"mapped ms": mapped_ms, "RSS MB": rss / 1024, "PSS MB": pss / 1024, "libs": libs,
                "wake-ups/20 s": wakeups}


def one_run_paths(idle=20):
    """The native way and the X11 way in one sway with Xwayland lazy."""
    from rigbase import find_runs, process_name
    from swayrig import Sway
    background = (0xF0, 0xF0, 0xF0)
    figures = {}
    with Sway(xwayland="lazy") as session:
        program = session.install(harness.SVEGLO)
        wl = session.wayland_client()
        copier = wl.screen_copy()
        w, h = session.width, session.height
        middle = (w // 2 - 150, h // 2 - 60, w // 2 + 150, h // 2 + 60)

        def xwayland():
            return [pid for pid in session.processes() if process_name(pid) == "Xwayland"]
        for way, env in (("native", {}), ("X11", {"WAYLAND_DISPLAY": None})):
            begin = time.monotonic()
            app = session.start([program], env=env)

            def shown():
                image, at = copier.capture(*middle)
                if not app.running():
                    raise AssertionError(f"the program ended: {app.stderr()[-500:]}")
                return at if find_runs(image, background) else None
            at = harness.wait_for(shown, 30, "the splash", step=0)
            figures[f"{way} shown ms"] = (at - begin) * 1000
            harness.wait_for(lambda: find_runs(copier.capture(*middle)[0], background) is None, 30,
                             "the splash to go", step=0)
            rss, pss, uss = memory_uss_kb(app.pid)
            figures[f"{way} RSS MB"], figures[f"{way} PSS MB"] = rss / 1024, pss / 1024
            figures[f"{way} USS MB"] = uss / 1024
            figures[f"{way} libs"] = shared_libraries(app.pid)
            if way == "native" and xwayland():
                print("  the native way started Xwayland")
            if way == "native":
                time.sleep(0.5)
                before = status_switches(app.pid)
                time.sleep(idle)
                figures[f"native wake-ups/{idle} s"] = status_switches(app.pid) - before
            if way == "X11":
                server = xwayland()
                if server:
                    rss, pss = memory_kb(server[0])
                    figures["Xwayland RSS MB"], figures["Xwayland PSS MB"] = rss / 1024, pss / 1024
            app.stop()
        copier.close()
        wl.close()
    return figures


def option(args, name, default):
    if name not in args:
        return default
    i = args.index(name)
    value = args[i + 1]
    del args[i:i + 2]
    return value


def bare_key(key):
    """The bare program's figure that a figure of the program's is set
    against: the same name, the Wayland ways' set against the X11 one."""
    for way in ("native ", "X11 "):
        if key.startswith(way):
            key = key[len(way):]
    return {"shown ms": "mapped ms"}.get(key, key)


def main(argv):
    args = list(argv)
    runs = int(option(args, "--runs", "5"))
    idle = int(option(args, "--idle", "20"))
    session = option(args, "--session", "x11")
    # The session bus is the one each run makes, or none.
    os.environ.pop("DBUS_SESSION_BUS_ADDRESS", None)
    os.environ.pop("XDG_RUNTIME_DIR", None)
    bus = "--bus" in args
    if bus:
        args.remove("--bus")
    if session not in ("x11", "sway", "weston", "paths"):
        print(f"unknown session {session!r}: x11, sway, weston or paths")
        return 2
    if args:
        harness.SVEGLO = os.path.abspath(args[0])
    elif harness.SVEGLO == "sveglo":
        harness.SVEGLO = os.path.join(HERE, "..", "..", "build", "default", "app", "sveglo")
    build = os.path.join(os.path.dirname(harness.SVEGLO), "..")
    if harness.X11PROBE == "x11probe":
        harness.X11PROBE = os.path.join(build, "tests", "e2e", "x11probe")
    if trayhelp.TRAYPROBE == "trayprobe":
        trayhelp.TRAYPROBE = os.path.join(build, "tests", "e2e", "trayprobe")
    bare = os.path.abspath(os.environ.get("BARE", os.path.join(build, "tests", "bench", "bare")))

    where = {"x11": "Xvfb with trayer", "sway": "headless sway", "weston": "headless weston",
             "paths": "headless sway with Xwayland lazy, the native way then the X11 way"}[session]
    if session == "x11":
        where += ", " + ("with a session bus and a tray watcher" if bus else "without a session bus")
    print(f"benchmark of {harness.SVEGLO}, {runs} runs, each on a fresh {where}, interleaved with {bare}"
          + (" (on an Xvfb with trayer)" if session != "x11" else ""))
    results, yardstick = [], []

    def program_run():
        return one_run_x11(bus, idle=idle) if session == "x11" else one_run_paths(idle) \
            if session == "paths" else one_run_wayland(session)

    def bare_run():
        return one_run_x11(bus and session == "x11", program=bare, idle=idle)
    for n in range(runs):
        # Interleaved, and the order turned each time, so that neither has
        # the machine's warm caches first all along.
        order = [("sveglo", program_run, results), ("bare", bare_run, yardstick)]
        for name, run, into in order if n % 2 == 0 else reversed(order):
            try:
                r = run()
            except Exception as e:  # a benchmark reports, it does not fail
                print(f"run {n + 1} {name}: could not measure: {e}")
                continue
            into.append(r)
            print(f"run {n + 1} {name}: " + ", ".join(f"{k} {v:.1f}" if isinstance(v, float) else f"{k} {v}"
                                                       for k, v in r.items()))
    if not results:
        return 0
    targets = {"mapped ms": "<= 1.2x bare", "PSS MB": "<= 1.2x bare", "native shown ms": "<= 1.2x bare",
               "native PSS MB": "<= 1.2x bare", f"wake-ups/{idle} s": "0"}
    print(f"medians of {len(results)} runs of sveglo, {len(yardstick)} of bare:")
    print(f"  {'':22} {'sveglo':>8} {'bare':>8} {'ratio':>7}")
    keys = list(dict.fromkeys(k for r in results for k in r))
    for key in keys:
        value = statistics.median(r[key] for r in results if key in r)
        other = bare_key(key)
        if any(other in r for r in yardstick):
            base = statistics.median(r[other] for r in yardstick if other in r)
            ratio = f"{value / base:6.2f}x" if base else "      -"
            base = f"{base:8.1f}"
        else:
            base, ratio = f"{'':8}", f"{'':7}"
        target = f"   (target {targets[key]})" if key in targets else ""
        print(f"  {key:22} {value:8.1f} {base} {ratio}{target}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
