"""What the session rigs (swayrig, westonrig, panelrig) share: the account
the session runs as, a private folder it owns, a private session bus, the
processes started in it, and a teardown that leaves nothing behind.

The account. sway refuses to run as root, and a compositor run as root
would hide permission faults anyway, so when the test runs as root every
process of a session runs as an unprivileged account: `nobody` (every Debian
system has it, so a fresh CI machine needs no useradd, and parallel tests
never race on /etc/passwd), or the account named by SVEGLO_TEST_USER. When
the test does not run as root, the session runs as the test's own user.

The folder. Each session gets /tmp/sveglo-<kind>-XXXX owned by that account
(0700), holding run/ (XDG_RUNTIME_DIR, 0700), home/ (HOME, with config/,
cache/ and data/ for the XDG dirs), bin/ (copies of binaries, see
`Session.install`) and logs. Paths stay short: a Wayland socket path has to
fit a sockaddr_un.

The release. A rig given release="trixie" (Debian 13) runs its desktop
from that release's root file system (rootfs.py): every process of the
session starts through Session.command, which enters it, and
Session.system_file(path) is where a file of that desktop's installation
is seen from the test. The folder, its sockets and logs are at the same
paths inside and out. Without a release, the host's own desktop (Debian
12) runs.

The bus. `PrivateBus` runs `dbus-daemon` as the account with the stock
session policy plus one rule that lets root connect too, so that the test
itself (root) can look at what the program puts on the bus. The sway and
weston sessions' buses activate nothing but what a test puts in
home/data/dbus-1/services (`Session.add_service`): a desktop portal or a
screensaver that happens to be installed on the machine never answers in
place of a test's stand-in. The panel rig's bus uses the standard
service directories, because xfce4-panel needs xfconfd started on demand.

Teardown. Every process the session starts carries SVEGLO_RIG=<token> in
its environment. Compositors and buses fork helpers (swaybar, Xwayland,
`exec` lines, activated services) that are not our children, so `close`
finds the session's processes by that token in /proc and by parentage of
the ones we started, sends SIGTERM, waits, then SIGKILL, and removes the
folder. `close` runs on every way out (use the session as a context
manager), and a session that fails to start closes itself before raising.
A test process that dies without closing (killed by CTest's timeout, a
crash, a forgotten close) leaves nothing either: each session has a small
watchdog, detached from the test's process tree, that waits on a pipe the
test holds and sweeps the session when it closes.

UserProc is one process started in a session: pid, `wait_exit(timeout)`
(the exit code; kills and fails when it does not end), `signal`, `stop`,
`running()`, and its output in files, readable while it runs (`stdout()`,
`stderr()`, `wait_output(text)`), so a chatty program can never block on a
full pipe.

Session methods every rig has: start(argv) -> UserProc, run(argv) ->
CompletedProcess, install(path) -> a copy the account can execute,
write(relpath, text), env(extra), bus() (the test's python3-dbus
connection to the private bus), bus_address, processes(),
process_names(), kill_process(name, sig) (e.g. Xwayland, for a lost
display), add_service(name, argv) (activatable on the bus), log(name), dump_logs(), close(); used as a context manager it
dumps its logs to stderr when the block raises.

Pixels: read_ppm(bytes) -> harness.Image; find_colour(image, colour,
tolerance, min_count, region) -> bounding box and count of matching
pixels (pure Python: keep regions small, a panel strip scans in tens of
milliseconds, a whole 1280x720 screen in about a second); FindsIcons gives
a rig find_icon/wait_icon/wait_no_icon over its panel's strip;
find_runs(image, colour, run=6) -> the bounding box of the rows and
columns where at least `run` pixels of that exact colour stand in a row
(quick: the search is bytes.find, so a whole screen takes milliseconds;
blind to a few stray pixels such as the pointer's); crop(image, box) ->
the Image of a box (left, top, right, bottom) within it; save_png(image, path, region=None) writes one (ImageMagick's convert).

Whether a program speaks X: ConnectLog(session) records every connect()
to a local socket the program makes (the connectlog preload, which
CONNECTLOG names: env(preload, extra) is the program's environment for
it; connects() the paths, "@" before an abstract one; x_connects() those
of X servers), attempts that failed too. x_clients(pid, server_pids) says,
from the kernel's socket table (ss), which of a process's sockets a
server's process holds the other end of: a snapshot, where the record
sees every attempt.
"""

import os
import pwd
import re
import secrets
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import CONNECTLOG, Image, wait_for  # noqa: E402
import rootfs  # noqa: E402

MARKER = "SVEGLO_RIG"

# Variables a session process inherits from the test: locale and sanitizer
# settings. Nothing else leaks in (no DISPLAY, XAUTHORITY or bus address of
# the machine the test runs on).
PASSED_THROUGH = ("LANG", "LC_ALL", "LC_CTYPE", "TZ", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS",
                  "TSAN_OPTIONS", "MALLOC_CHECK_", "MALLOC_PERTURB_")

# The stock session bus's limits (session.conf): a configuration that does
# not include it gets dbus-daemon's own, which are the system bus's.
SESSION_LIMITS = (("max_incoming_bytes", 1000000000), ("max_incoming_unix_fds", 250000000),
                  ("max_outgoing_bytes", 1000000000), ("max_outgoing_unix_fds", 250000000),
                  ("max_message_size", 1000000000), ("service_start_timeout", 120000),
                  ("auth_timeout", 240000), ("pending_fd_timeout", 150000),
                  ("max_completed_connections", 100000), ("max_incomplete_connections", 10000),
                  ("max_connections_per_user", 100000), ("max_pending_service_starts", 10000),
                  ("max_names_per_connection", 50000), ("max_match_rules_per_connection", 50000),
                  ("max_replies_per_connection", 50000))


def bus_config(listen="unix:tmpdir=/tmp", kind="session", services=None, standard_services=False, policy=""):
    """The configuration of every private dbus-daemon the tests start: the
    stock session policy (any name owned, any message sent, eavesdropping
    allowed so that a test can look on), root let in whatever account runs
    the bus, so that the test itself can look at what the program and the
    desktop put there, and for a session bus the stock limits. `listen` is
    where it listens unless dbus-daemon's --address says otherwise. The bus
    activates what is in the folder `services`, or with `standard_services`
    what the machine and the session's data folder hold; nothing otherwise,
    so that a service that happens to be installed never answers in place of
    a test's stand-in. `policy` adds rules to the default context (a bus that
    refuses AddMatch, say)."""
    servicedirs = ""
    if services:
        servicedirs += f"\n  <servicedir>{services}</servicedir>"
    if standard_services:
        servicedirs += "\n  <standard_session_servicedirs/>"
    rules = f"\n    {policy}" if policy else ""
    limits = "".join(f'\n  <limit name="{name}">{value}</limit>' for name, value in SESSION_LIMITS) \
        if kind == "session" else ""
    return f"""<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>{kind}</type>
  <keep_umask/>
  <listen>{listen}</listen>
  <auth>EXTERNAL</auth>{servicedirs}
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>{rules}
  </policy>
  <policy context="mandatory"><allow user="root"/></policy>{limits}
</busconfig>
"""


class Account:
    """The account session processes run as: name, uid, gid, and whether
    we switch to it (only when the test runs as root)."""

    def __init__(self, name=None):
        if os.geteuid() != 0:
            entry = pwd.getpwuid(os.geteuid())
            self.switch = False
        else:
            entry = pwd.getpwnam(name or os.environ.get("SVEGLO_TEST_USER") or "nobody")
            self.switch = True
        self.name, self.uid, self.gid = entry.pw_name, entry.pw_uid, entry.pw_gid

    def popen_args(self):
        if not self.switch:
            return {}
        return {"user": self.uid, "group": self.gid, "extra_groups": []}

    def chown(self, path):
        if self.switch:
            os.chown(path, self.uid, self.gid)


def ensure_x11_socket_dir():
    """Xwayland run by an unprivileged compositor puts its socket in
    /tmp/.X11-unix, which it cannot create itself when missing (a fresh
    machine on which no X server ever ran)."""
    path = "/tmp/.X11-unix"
    try:
        os.mkdir(path, 0o1777)
    except FileExistsError:
        return
    os.chmod(path, 0o1777)


def hold_live_x_displays():
    """Writes a lock file, naming this process, for every X display whose
    socket is there without one, and returns their paths for the caller to
    remove. Xvfb started with -displayfd takes no lock file, so weston 10,
    which picks its Xwayland display by lock files, would pick a display
    another test's Xvfb is serving, fail to bind and crash."""
    held = []
    try:
        names = os.listdir("/tmp/.X11-unix")
    except OSError:
        return held
    for name in names:
        if not (name.startswith("X") and name[1:].isdigit()):
            continue
        lock = f"/tmp/.X{name[1:]}-lock"
        try:
            fd = os.open(lock, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o444)
        except OSError:
            continue
        with os.fdopen(fd, "w") as f:
            f.write("%10d\n" % os.getpid())
        held.append(lock)
    return held


def clear_stale_x_sockets(min_age=5.0):
    """Removes socket files in /tmp/.X11-unix that no server listens on.

    An X server killed hard leaves its socket file behind. Xvfb started
    with -displayfd takes no lock file, and weston 10 picks a display by
    lock files, then fails to bind over a stale file and crashes. Only
    files older than `min_age` seconds, that refuse a connection and whose
    display has no lock held by a live process, are removed: a server that
    is binding right now is never touched."""
    import socket as socketmod
    folder = "/tmp/.X11-unix"
    try:
        names = os.listdir(folder)
    except OSError:
        return []
    removed = []
    for name in names:
        if not (name.startswith("X") and name[1:].isdigit()):
            continue
        path = os.path.join(folder, name)
        try:
            if time.time() - os.lstat(path).st_mtime < min_age:
                continue
        except OSError:
            continue
        try:
            with open(f"/tmp/.X{name[1:]}-lock") as f:
                if os.path.exists(f"/proc/{int(f.read().strip())}"):
                    continue
        except (OSError, ValueError):
            pass
        probe = socketmod.socket(socketmod.AF_UNIX, socketmod.SOCK_STREAM)
        try:
            probe.connect(path)
            continue
        except ConnectionRefusedError:
            pass
        except OSError:
            continue
        finally:
            probe.close()
        try:
            os.unlink(path)
            removed.append(path)
        except OSError:
            pass
    return removed


def _environ_of(pid):
    try:
        with open(f"/proc/{pid}/environ", "rb") as f:
            return f.read().split(b"\0")
    except OSError:
        return []


def _parent_of(pid):
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            text = f.read()
        return int(text[text.rindex(b")") + 2:].split()[1])
    except (OSError, ValueError, IndexError):
        return None


def _is_zombie(pid):
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            text = f.read()
        return text[text.rindex(b")") + 2:text.rindex(b")") + 3] == b"Z"
    except (OSError, ValueError):
        return True


def process_name(pid):
    """The command name of a process ("" once it is gone)."""
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


def session_processes(token, roots=()):
    """Live pids carrying the token, and every descendant of them or of
    `roots`."""
    mark = f"{MARKER}={token}".encode()
    pids, parents = [], {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            pid = int(entry)
            parents[pid] = _parent_of(pid)
            if mark in _environ_of(pid):
                pids.append(pid)
    found = set(pids) | {r for r in roots if r in parents}
    grew = True
    while grew:
        grew = False
        for pid, parent in parents.items():
            if parent in found and pid not in found:
                found.add(pid)
                grew = True
    found.discard(os.getpid())
    return sorted(p for p in found if not _is_zombie(p))


class UserProc:
    """A process started in a session (see the module head)."""

    def __init__(self, session, argv, env=None, cwd=None, stdin=None, name=None):
        self.session = session
        self.argv = [str(a) for a in argv]
        name = name or os.path.basename(self.argv[0])
        base = session.path("logs", f"{name}-{secrets.token_hex(3)}")
        self.out_path, self.err_path = base + ".out", base + ".err"
        out = open(self.out_path, "wb")
        err = open(self.err_path, "wb")
        self.started = time.monotonic()
        try:
            argv, where = session.command(self.argv, cwd)
            self.proc = subprocess.Popen(argv, env=session.env(env),
                                         stdin=subprocess.PIPE if stdin is not None else subprocess.DEVNULL,
                                         stdout=out, stderr=err, start_new_session=True, **where)
        finally:
            out.close()
            err.close()
        if stdin is not None:
            self.proc.stdin.write(stdin.encode() if isinstance(stdin, str) else stdin)
            self.proc.stdin.close()
        self.pid = self.proc.pid
        session.procs.append(self)

    def running(self):
        return self.proc.poll() is None

    def signal(self, sig):
        if self.running():
            self.proc.send_signal(sig)

    def wait_exit(self, timeout=5):
        """Exit code (negative: killed by that signal); kills the process
        and fails if it does not end in time."""
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise AssertionError(f"{self.argv[0]} did not end within {timeout} s; stderr:\n{self.stderr()[-2000:]}")

    def stop(self, timeout=3):
        if self.running():
            self.proc.terminate()
            try:
                self.proc.wait(timeout)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()

    def stdout(self):
        with open(self.out_path, "rb") as f:
            return f.read().decode(errors="replace")

    def stderr(self):
        with open(self.err_path, "rb") as f:
            return f.read().decode(errors="replace")

    def output(self):
        """(stdout, stderr) so far; after `wait_exit`, all of it."""
        return self.stdout(), self.stderr()

    def wait_output(self, text, timeout=5, stream="stderr"):
        """Waits until `text` shows in the stream; returns the stream."""
        read = self.stderr if stream == "stderr" else self.stdout

        def seen():
            value = read()
            if text in value:
                return value
            if not self.running():
                raise AssertionError(f"{self.argv[0]} ended ({self.proc.returncode}) before printing {text!r}; "
                                     f"stderr:\n{self.stderr()[-2000:]}")
            return None
        return wait_for(seen, timeout, f"{text!r} from {self.argv[0]}")


class Session:
    """Base of the rigs: the account, the folder, the environment, the
    processes, the teardown. Subclasses start their servers in `_start`."""

    kind = "session"

    def __init__(self, user=None, release=None):
        self.account = Account(user)
        self.release = release or rootfs.HOST
        self.root = None
        self.token = secrets.token_hex(8)
        self.procs = []
        self.roots = []  # Popen objects started outside UserProc
        self.extra_env = {}
        self.closed = False
        self._bus = None
        self.dir = tempfile.mkdtemp(prefix=f"sveglo-{self.kind}-", dir="/tmp")
        try:
            os.chmod(self.dir, 0o700)
            for sub in ("run", "home", "home/config", "home/cache", "home/data", "bin", "logs"):
                os.mkdir(self.path(sub), 0o700 if sub == "run" else 0o755)
            for sub in ("", "run", "home", "home/config", "home/cache", "home/data", "bin", "logs"):
                self.account.chown(self.path(sub))
            self.runtime_dir = self.path("run")
            self.home = self.path("home")
            self.watchdog = Watchdog(self.token, self.dir)
            if self.release != rootfs.HOST:
                self.root = rootfs.Root(self, self.release)
            self._start()
        except BaseException:
            self.close()
            raise

    def _start(self):
        pass

    # --- plumbing ---------------------------------------------------------
    def command(self, argv, cwd=None):
        """(argv, Popen's other arguments) that run argv as the account in
        the folder cwd (the home by default): on the host, or inside the
        session's release (rootfs.Root)."""
        argv = [str(a) for a in argv]
        cwd = str(cwd or self.home)
        if self.root is None:
            return argv, {"cwd": cwd, **self.account.popen_args()}
        return self.root.wrap(argv, self.account, cwd), {"cwd": "/"}

    def system_file(self, path):
        """Where a file of the session's desktop installation (an absolute
        path such as /usr/bin/kwin_wayland) is, seen from the test."""
        return path if self.root is None else self.root.file(path)

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def fork_bus(self, config, socket, what="dbus-daemon"):
        """Starts a dbus-daemon of the session, as its account, with this
        configuration and listening on this socket: (address, pid)."""
        command, where = self.command(["dbus-daemon", f"--config-file={config}", "--fork", "--print-address=1",
                                       "--print-pid=1", f"--address=unix:path={socket}"])
        result = subprocess.run(command, env=self.env(), capture_output=True, text=True, timeout=20,
                                stdin=subprocess.DEVNULL, **where)
        lines = result.stdout.split()
        if result.returncode != 0 or len(lines) < 2:
            raise AssertionError(f"{what} did not start ({result.returncode}): {result.stderr.strip()}")
        return lines[0], int(lines[1])

    def env(self, extra=None):
        """The environment of a process in this session."""
        env = {k: os.environ[k] for k in PASSED_THROUGH if k in os.environ}
        env.setdefault("LANG", "C.UTF-8")
        env.update({
            "PATH": "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin",
            "HOME": self.home,
            "USER": self.account.name,
            "LOGNAME": self.account.name,
            "XDG_RUNTIME_DIR": self.runtime_dir,
            "XDG_CONFIG_HOME": self.path("home", "config"),
            "XDG_CACHE_HOME": self.path("home", "cache"),
            "XDG_DATA_HOME": self.path("home", "data"),
            MARKER: self.token,
        })
        env.update(self.extra_env)
        env.update(extra or {})
        return {k: v for k, v in env.items() if v is not None}

    def write(self, relpath, text, mode=0o644):
        """Writes a file in the session's folder, owned by the account."""
        path = self.path(relpath)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, mode)
        for parent in _parents_within(self.dir, path):
            self.account.chown(parent)
        return path

    def install(self, source, name=None):
        """A copy of an executable the account can run: the build tree may
        sit under a folder the account cannot enter (a CI clone in /root).
        The copy keeps the file name unless given another."""
        target = self.path("bin", name or os.path.basename(source))
        shutil.copy(source, target)
        os.chmod(target, 0o755)
        self.account.chown(target)
        return target

    def start(self, argv, env=None, cwd=None, stdin=None, name=None):
        """Starts a process as the account inside the session: a UserProc."""
        return UserProc(self, argv, env, cwd, stdin, name)

    def run(self, argv, timeout=20, env=None, input=None, check=False):
        """Runs a process as the account to its end: CompletedProcess with
        text stdout and stderr."""
        command, where = self.command(argv)
        result = subprocess.run(command, env=self.env(env), capture_output=True,
                                text=True, timeout=timeout, input=input,
                                stdin=None if input is not None else subprocess.DEVNULL, **where)
        if check and result.returncode != 0:
            raise AssertionError(f"{' '.join(map(str, argv))} failed ({result.returncode}): {result.stderr.strip()}")
        return result

    def spawn_server(self, argv, env=None, log=None):
        """A long-lived server of the session (compositor, bus, panel),
        its output to logs/<log>."""
        log = log or os.path.basename(argv[0])
        out = open(self.path("logs", log + ".log"), "ab")
        try:
            command, where = self.command(argv)
            proc = subprocess.Popen(command, env=self.env(env), stdin=subprocess.DEVNULL, stdout=out,
                                    stderr=subprocess.STDOUT, start_new_session=True, **where)
        finally:
            out.close()
        self.roots.append(proc)
        return proc

    def log(self, name):
        try:
            with open(self.path("logs", name + ".log"), "rb") as f:
                return f.read().decode(errors="replace")
        except OSError:
            return ""

    def add_service(self, name, argv):
        """Makes `name` activatable on the session's bus: the bus starts
        argv (as the account) on the first call to it."""
        exec_line = " ".join(argv)
        return self.write(f"home/data/dbus-1/services/{name}.service",
                          f"[D-BUS Service]\nName={name}\nExec={exec_line}\n")

    def start_bus(self):
        """Starts the session's private bus; sets DBUS_SESSION_BUS_ADDRESS
        for every later process."""
        self.bus_daemon = PrivateBus(self)
        self.extra_env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_daemon.address
        return self.bus_daemon

    @property
    def bus_address(self):
        return self.extra_env.get("DBUS_SESSION_BUS_ADDRESS")

    def bus(self):
        """The test's own connection to the private bus (python3-dbus)."""
        if self._bus is None:
            import dbus
            self._bus = dbus.bus.BusConnection(self.bus_address)
        return self._bus

    def processes(self):
        """Pids of the session's live processes."""
        return session_processes(self.token, self._started())

    def _started(self):
        """Pids of the processes the session started that are not yet
        reaped. A reaped one's pid may well be another process's by now:
        pid_max is 32768 on these machines and a parallel suite goes round
        it in minutes, and a stale pid would take an unrelated process (a
        gnome-shell of another test) and its children into this session,
        and into its sweep. An unreaped child keeps its pid, even dead."""
        return ([p.pid for p in self.roots if p.poll() is None]
                + [p.pid for p in self.procs if p.proc.poll() is None])

    def kill_process(self, name, sig=signal.SIGKILL):
        """Sends `sig` to the session's processes of that command name
        (e.g. "Xwayland" for a lost display); their pids."""
        pids = [pid for pid in self.processes() if process_name(pid) == name]
        for pid in pids:
            try:
                os.kill(pid, sig)
            except ProcessLookupError:
                pass
        return pids

    def process_names(self):
        """Command names of the session's live processes."""
        return sorted(filter(None, (process_name(pid) for pid in self.processes())))

    # --- teardown ---------------------------------------------------------
    def _stop_servers(self):
        """Subclasses end their servers gently here, before the sweep."""

    def close(self):
        if self.closed:
            return
        self.closed = True
        if self._bus is not None:
            try:
                self._bus.close()
            except Exception:
                pass
        for proc in self.procs:
            if proc.running():
                proc.proc.kill()
        try:
            self._stop_servers()
        except Exception:
            pass
        sweep(self.token, self._started())
        if getattr(self, "watchdog", None) is not None:
            self.watchdog.release()
        for proc in self.roots:
            proc.poll()
        for proc in self.procs:
            proc.proc.poll()
        if os.environ.get("SVEGLO_RIG_KEEP"):
            print(f"{self.kind}: kept {self.dir}", file=sys.stderr)
        else:
            shutil.rmtree(self.dir, ignore_errors=True)

    def dump_logs(self, stream=sys.stderr, tail=3000):
        """Prints the tail of each log: call it when a test fails."""
        folder = self.path("logs")
        for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
            with open(os.path.join(folder, name), "rb") as f:
                text = f.read().decode(errors="replace")
            if text.strip():
                print(f"--- {self.kind} {name} ---\n{text[-tail:]}", file=stream)

    def __enter__(self):
        return self

    def __exit__(self, kind, value, tb):
        if kind is not None:
            self.dump_logs()
        self.close()


def _parents_within(top, path):
    out = []
    while os.path.abspath(path) != os.path.abspath(top):
        out.append(path)
        path = os.path.dirname(path)
    return out


def sweep(token, roots=(), grace=3.0):
    """Ends every process of a session: SIGTERM, up to `grace` seconds,
    then SIGKILL, until none is left (a dying process may fork)."""
    for sig, wait in ((signal.SIGTERM, grace), (signal.SIGKILL, 5.0), (signal.SIGKILL, 5.0)):
        pids = session_processes(token, roots)
        if not pids:
            return
        for pid in pids:
            try:
                os.kill(pid, sig)
            except ProcessLookupError:
                pass
        deadline = time.monotonic() + wait
        while time.monotonic() < deadline:
            if not session_processes(token, roots):
                return
            time.sleep(0.02)
    left = session_processes(token, roots)
    if left:
        raise AssertionError(f"processes of the session survived SIGKILL: {left}")



class FindsIcons:
    """Icons found on screen by their pixels; the rig gives screen() (a
    harness.Image of the whole screen) and panel_region()."""

    def find_icon(self, colour, tolerance=8, min_count=20, region=None):
        """(left, top, width, height, count) of the pixels of `colour` in
        the panel's strip (or `region`, (left, top, right, bottom)), or None."""
        return find_colour(self.screen(), colour, tolerance, min_count, region or self.panel_region())

    def wait_icon(self, colour, tolerance=8, min_count=20, region=None, timeout=10):
        """As find_icon, once two grabs in a row find the same box: a panel
        lays its items out and fades or grows a new one in (xfce4-panel
        just after a restart showed 7 of the icon's 12 columns, 28 px right
        of where it settled, and a click there missed it)."""
        last = [None]

        def settled():
            found = self.find_icon(colour, tolerance, min_count, region)
            same = found is not None and found == last[0]
            last[0] = found
            return found if same else None
        return wait_for(settled, timeout, f"an icon of colour {colour} in the {self.kind} panel", step=0.1)

    def wait_no_icon(self, colour, tolerance=8, min_count=20, region=None, timeout=10):
        wait_for(lambda: self.find_icon(colour, tolerance, min_count, region) is None, timeout,
                 f"no icon of colour {colour} in the {self.kind} panel", step=0.1)


class PrivateBus:
    """A dbus-daemon of the session, run as its account."""

    def __init__(self, session):
        services = session.path("home", "data", "dbus-1", "services")
        os.makedirs(services, exist_ok=True)
        for folder in _parents_within(session.path("home", "data"), services):
            session.account.chown(folder)
        config = session.write("bus.conf", bus_config(services=services))
        self.address, self.pid = session.fork_bus(config, session.path("run", "bus"))


def read_ppm(blob):
    """An Image from a binary PPM (P6, maxval 255)."""
    fields, pos = [], 0
    while len(fields) < 4:
        while blob[pos:pos + 1].isspace():
            pos += 1
        if blob[pos:pos + 1] == b"#":
            pos = blob.index(b"\n", pos) + 1
            continue
        end = pos
        while not blob[end:end + 1].isspace():
            end += 1
        fields.append(blob[pos:end])
        pos = end
    if fields[0] != b"P6" or fields[3] != b"255":
        raise AssertionError(f"not an 8-bit binary PPM: {fields}")
    width, height = int(fields[1]), int(fields[2])
    data = blob[pos + 1:pos + 1 + 3 * width * height]
    if len(data) != 3 * width * height:
        raise AssertionError("truncated PPM")
    return Image(width, height, data)


def find_colour(image, colour, tolerance=8, min_count=1, region=None):
    """Where `colour` shows in the image: (left, top, width, height, count)
    of the bounding box of the matching pixels, or None when fewer than
    `min_count` match. `region` is (left, top, right, bottom)."""
    left, top, right, bottom = region or (0, 0, image.width, image.height)
    r0, g0, b0 = colour
    data, width = image.data, image.width
    xs, ys, count = [], [], 0
    for y in range(top, bottom):
        row = data[3 * (y * width + left):3 * (y * width + right)]
        # Cheap pre-filter on the red channel, exact check after.
        for i in range(0, len(row), 3):
            if abs(row[i] - r0) <= tolerance and abs(row[i + 1] - g0) <= tolerance \
                    and abs(row[i + 2] - b0) <= tolerance:
                xs.append(left + i // 3)
                ys.append(y)
                count += 1
    if count < min_count:
        return None
    return min(xs), min(ys), max(xs) - min(xs) + 1, max(ys) - min(ys) + 1, count


def find_runs(image, colour, run=6):
    """(left, top, right, bottom) of the rows and columns where at least
    `run` pixels of `colour` stand side by side, or None."""
    needle = bytes(colour) * run
    stride = 3 * image.width
    rows, lefts, rights = [], [], []
    for y in range(image.height):
        row = image.data[y * stride:(y + 1) * stride]
        first = row.find(needle)
        while first >= 0 and first % 3:
            first = row.find(needle, first + 1)
        if first < 0:
            continue
        last = row.rfind(needle)
        while last >= 0 and last % 3:
            last = row.rfind(needle, 0, last + len(needle) - 1)
        rows.append(y)
        lefts.append(first // 3)
        rights.append(last // 3 + run)
    if not rows:
        return None
    return min(lefts), rows[0], max(rights), rows[-1] + 1


def crop(image, box):
    left, top, right, bottom = box
    rows = [image.data[3 * (y * image.width + left):3 * (y * image.width + right)] for y in range(top, bottom)]
    return Image(right - left, bottom - top, b"".join(rows))


def save_png(image, path, region=None):
    """Writes the image (or its region, (left, top, right, bottom)) as a
    PNG with ImageMagick's convert; the path."""
    left, top, right, bottom = region or (0, 0, image.width, image.height)
    rows = [image.data[3 * (y * image.width + left):3 * (y * image.width + right)] for y in range(top, bottom)]
    ppm = b"P6\n%d %d\n255\n" % (right - left, bottom - top) + b"".join(rows)
    subprocess.run(["convert", "ppm:-", path], input=ppm, check=True, timeout=30)
    return path


class ConnectLog:
    """Every local socket a program connects to, as the connectlog preload
    records them (see the module head)."""

    def __init__(self, session):
        if not CONNECTLOG:
            raise AssertionError("CONNECTLOG names no connect() recorder")
        self.session = session
        self.path = session.path("logs", f"connects-{secrets.token_hex(3)}.log")
        self.library = session.install(CONNECTLOG)

    def env(self, preload=(), extra=None):
        """The program's environment for the record: LD_PRELOAD (with the
        other libraries in `preload`) and CONNECTLOG_FILE, and `extra`."""
        return {"LD_PRELOAD": " ".join([self.library, *preload]), "CONNECTLOG_FILE": self.path, **(extra or {})}

    def connects(self):
        try:
            with open(self.path, errors="replace") as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def x_connects(self):
        return [path for path in self.connects() if ".X11-unix/" in path]


def socket_inodes(pid):
    """Inodes of the sockets a process holds."""
    out = set()
    try:
        names = os.listdir(f"/proc/{pid}/fd")
    except OSError:
        return out
    for name in names:
        try:
            target = os.readlink(f"/proc/{pid}/fd/{name}")
        except OSError:
            continue
        if target.startswith("socket:["):
            out.add(int(target[8:-1]))
    return out


def x_clients(pid, server_pids):
    """The sockets of `pid` whose other end a process in `server_pids`
    holds (an X server's: a connection to it), from `ss -x` (local inode,
    peer inode), as [(own inode, peer inode)]."""
    ours = socket_inodes(pid)
    theirs = set().union(*(socket_inodes(p) for p in server_pids)) if server_pids else set()
    result = subprocess.run(["ss", "-x", "-a", "-n", "-H"], capture_output=True, text=True, timeout=20)
    if result.returncode != 0:
        raise AssertionError(f"ss failed: {result.stderr}")
    found = []
    for line in result.stdout.splitlines():
        fields = line.split()
        # Netid State Recv-Q Send-Q Local-Address Port Peer-Address Port
        if len(fields) < 8 or not fields[5].isdigit() or not fields[7].isdigit():
            continue
        local, peer = int(fields[5]), int(fields[7])
        if local in ours and peer in theirs:
            found.append((local, peer))
    return found


class Watchdog:
    """Sweeps a session when the test's process ends, however it ends: a
    detached copy of this module waits for EOF on a pipe only the test
    holds (see the module head)."""

    def __init__(self, token, folder, extra_pids=()):
        """`extra_pids`: processes of the session started without the
        token (an Xvfb the harness starts), named with their start time so
        that a reused pid is never hit."""
        read_end, self.write_end = os.pipe()  # neither end is inherited by others
        keep = "1" if os.environ.get("SVEGLO_RIG_KEEP") else "0"
        env = {k: v for k, v in os.environ.items() if k != MARKER}
        extra = ",".join(f"{pid}:{_start_time(pid)}" for pid in extra_pids)
        starter = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--watchdog", token, folder, keep,
                                    extra],
                                   stdin=read_end, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env,
                                   start_new_session=True)
        os.close(read_end)
        # The starter forks the watchdog and returns at once: the watchdog
        # is then nobody's child, out of reach of a kill of our tree.
        if starter.wait(10) != 0:
            os.close(self.write_end)
            raise AssertionError("the session's watchdog did not start")

    def release(self):
        if self.write_end is not None:
            os.close(self.write_end)
            self.write_end = None


def _start_time(pid):
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            text = f.read()
        return int(text[text.rindex(b")") + 2:].split()[19])
    except (OSError, ValueError, IndexError):
        return -1


def _watchdog_main(token, folder, keep, extra):
    if os.fork():
        os._exit(0)
    os.setsid()
    try:
        while os.read(0, 4096):
            pass
    except OSError:
        pass
    try:
        sweep(token)
        for item in filter(None, extra.split(",")):
            pid, started = (int(v) for v in item.split(":"))
            if _start_time(pid) == started:
                os.kill(pid, signal.SIGTERM)
                deadline = time.monotonic() + 3
                while _start_time(pid) == started and time.monotonic() < deadline:
                    time.sleep(0.02)
                if _start_time(pid) == started:
                    os.kill(pid, signal.SIGKILL)
    except OSError:
        pass
    finally:
        if keep != "1":
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__" and len(sys.argv) == 6 and sys.argv[1] == "--watchdog":
    _watchdog_main(*sys.argv[2:])
