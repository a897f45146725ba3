"""Runs a Windows program (the core's unit tests) under a release's Wine
(wines.py), in a fresh prefix that is removed afterwards; its output goes
to ours, and its exit code is ours. No display: the unit tests draw
nothing.

The unit tests read files of the source tree at the path they were built
with (SVEGLO_SOURCE_DIR, as Z:/path), which is not inside a release's root
file system. There the prefix's Z: is a folder of the session instead of /:
a copy of the tree's res/ at that path, and /tmp (where the program's copy
is) beside it; a tree that is itself under /tmp is reached through /tmp, as
it is.

Usage: run_unit.py RELEASE PROGRAM.exe SOURCE_DIR
"""
import os
import shutil
import subprocess
import sys
import time

from wines import WINE_VERSIONS, HostWine, wine_for


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in WINE_VERSIONS:
        print("usage: run_unit.py {%s} PROGRAM.exe SOURCE_DIR" % ",".join(sorted(WINE_VERSIONS)))
        return 2
    release, program, source = sys.argv[1:]
    wine = wine_for(release)
    try:
        missing = wine.missing()
        if missing:
            print("missing: %s not installed in %s" % (", ".join(missing), release))
            return 1
        prefix = wine.dir + "/prefix"
        env = wine.env(dict(WINEPREFIX=prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=",
                            WINEARCH="win64"))

        def run(*argv, timeout, **kwargs):
            argv, where = wine.command(argv)
            return subprocess.run(argv, env=env, timeout=timeout, stdin=subprocess.DEVNULL, **kwargs, **where)

        version = run("wine", "--version", timeout=30, capture_output=True, text=True).stdout.strip()
        if not version.startswith(WINE_VERSIONS[release]):
            print("FAIL: %s's Wine is %s, not %s*" % (release, version, WINE_VERSIONS[release]))
            return 1
        print("%s under %s" % (program, version), flush=True)
        wine.make_folder(prefix)
        started = time.monotonic()
        run("wineboot", "--init", timeout=180, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        print("the prefix took %.1f s" % (time.monotonic() - started), flush=True)
        if not isinstance(wine, HostWine):
            drive = os.path.join(wine.dir, "z")
            os.makedirs(drive, exist_ok=True)
            os.symlink("/tmp", os.path.join(drive, "tmp"))
            tree = os.path.abspath(source)
            if not tree.startswith("/tmp/"):
                shutil.copytree(os.path.join(tree, "res"), drive + tree + "/res")
            os.unlink(os.path.join(prefix, "dosdevices", "z:"))
            os.symlink(drive, os.path.join(prefix, "dosdevices", "z:"))
        try:
            return run("wine", wine.install(program), timeout=600).returncode
        finally:
            run("wineserver", "-k", timeout=30, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    finally:
        wine.close()


if __name__ == "__main__":
    sys.exit(main())
