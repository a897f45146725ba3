"""A user's first start writes nothing: no cache, no settings, no state,
not in the home folder, the XDG folders, /tmp or anywhere else.

The program runs as an account that never ran it (the rigs' unprivileged
account when the test runs as root) with a fresh, empty home and XDG
folders that do not exist yet, under strace, which sees every call that
names a file. Through a whole run (the splash, drawn in Tahoma, which
Debian keeps where fontconfig does not look; the icon docked in a tray that
starts once the splash has gone; SIGTERM) no call may create, open for writing, remove, rename, link or
change a file or folder, and the home folder must be as empty as it was.
The run must also have read Tahoma's two files, or the fonts it drew with
were not the ones whose lookup used to leave a cache behind.

Fontconfig keeps a cache for every folder it is given, named for the
folder (the MD5 of its path), in the system's cache folder when root made
it and in the user's otherwise. A machine on which the program once ran as
root may already hold the cache of Wine's font folder, and then a user's
first start finds it and writes nothing, even when the program adds the
folder. So no cache of that folder may even be looked for: where there is
none, the lookup ends in writing one.
"""

import hashlib
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import SVEGLO, X11PROBE, Desktop, wait_for  # noqa: E402
from rigbase import Account  # noqa: E402
from trayhelp import start_trayer, wait_docked  # noqa: E402

WINE_FONTS = "/usr/share/wine/fonts"
TAHOMA = [f"{WINE_FONTS}/tahoma.ttf", f"{WINE_FONTS}/tahomabd.ttf"]
WINE_FONTS_CACHE = hashlib.md5(WINE_FONTS.encode()).hexdigest()

# Calls that change the file system whatever their flags, and the open
# flags that ask to.
CHANGING_CALLS = {"creat", "mkdir", "mkdirat", "rename", "renameat", "renameat2", "link", "linkat", "symlink",
                  "symlinkat", "unlink", "unlinkat", "rmdir", "truncate", "chmod", "fchmodat", "chown", "lchown",
                  "fchownat", "mknod", "mknodat", "utime", "utimes", "utimensat", "futimesat", "setxattr",
                  "lsetxattr", "removexattr", "lremovexattr"}
WRITING_FLAGS = re.compile(r"O_(WRONLY|RDWR|CREAT|TRUNC|APPEND|TMPFILE)")
CALL = re.compile(r"^(?:\[pid\s+\d+\]\s+|\d+\s+)?(\w+)\((.*)$")


def tree(root):
    """Every path under root, with its kind and size."""
    found = []
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(folder, name)
            found.append((os.path.relpath(path, root), os.path.isdir(path), os.path.getsize(path)))
    return sorted(found)


def traced_program(pid):
    """The program strace (`pid`) runs, once it runs it (strace forks a
    short-lived child of its own first)."""
    program = os.path.realpath(SVEGLO)

    def child():
        try:
            with open(f"/proc/{pid}/task/{pid}/children") as f:
                for child in map(int, f.read().split()):
                    if os.path.realpath(f"/proc/{child}/exe") == program:
                        return child
        except OSError:
            pass
        return None
    return wait_for(child, 20, "the traced program to start")


class FirstRun(unittest.TestCase):
    def test_a_first_run_writes_no_file(self):
        account = Account()
        root = tempfile.mkdtemp(prefix="sveglo-first-")
        self.addCleanup(shutil.rmtree, root, ignore_errors=True)
        home, runtime = os.path.join(root, "home"), os.path.join(root, "run")
        for folder in (home, runtime):
            os.mkdir(folder, 0o700)
            account.chown(folder)
        os.chmod(root, 0o755)
        before = tree(root)
        log = os.path.join(tempfile.mkdtemp(prefix="sveglo-strace-"), "calls")
        self.addCleanup(shutil.rmtree, os.path.dirname(log), ignore_errors=True)

        env = {"HOME": home, "XDG_RUNTIME_DIR": runtime, "USER": account.name, "LOGNAME": account.name,
               **{f"XDG_{kind}_HOME": os.path.join(home, f".{kind.lower()}") for kind in ("CACHE", "CONFIG",
                                                                                       "DATA", "STATE")}}
        as_account = ["-u", account.name] if account.switch else []
        with Desktop(1024, 768) as desk:
            # The splash is the first window mapped on this bare desktop.
            mapped = subprocess.Popen([X11PROBE, "mapped"], env=desk.env(), stdout=subprocess.PIPE, text=True)
            self.addCleanup(mapped.stdout.close)
            self.addCleanup(mapped.wait)
            self.addCleanup(mapped.kill)
            self.assertEqual(mapped.stdout.readline().strip(), "ready")
            lines = []
            threading.Thread(target=lambda: lines.extend(mapped.stdout), daemon=True).start()
            app = desk.start_app(env=env, command=[
                "strace", "-f", "-qq", "-o", log, "-e", "trace=%file", *as_account, SVEGLO])
            app.pid = traced_program(app.proc.pid)   # the program's windows carry its own pid
            try:
                wait_for(lambda: lines, 20, "the splash to show")
                app.wait_window(viewable=False)
                start_trayer(desk)
                wait_docked(desk, app)
                os.kill(app.pid, signal.SIGTERM)
                self.assertEqual(app.wait_exit(), 0, app.output()[1])
            finally:
                # strace's end does not end the program it traces.
                if app.proc.poll() is None:
                    os.kill(app.pid, signal.SIGKILL)

        with open(log) as f:
            calls = [m.groups() for m in map(CALL.match, f) if m]
        changes = [f"{name}({args}" for name, args in calls
                   if name in CHANGING_CALLS
                   or (name in ("open", "openat", "openat2") and WRITING_FLAGS.search(args))]
        self.assertEqual(changes, [], "calls that would change a file")
        self.assertEqual([f"{name}({args}" for name, args in calls if WINE_FONTS_CACHE in args], [],
                         "calls that look for a font cache of Wine's font folder")
        read = {args.split('"')[1] for name, args in calls if name in ("open", "openat") and '"' in args
                and not args.rstrip().endswith(("ENOENT (No such file or directory)",))}
        for font in TAHOMA:
            self.assertIn(font, read, "Tahoma comes from Wine's font folder")
        self.assertEqual(tree(root), before, "the home and runtime folders as they were")


if __name__ == "__main__":
    unittest.main(verbosity=2)
