"""The Debian package, installed the way a user installs it: `dpkg -i` into
a root that does not have it, then the installed program run on an X
display with a tray, the installed desktop files validated, and `dpkg -r`,
after which nothing of it may be left.

The root is this machine's own, seen through an overlay whose writes go to
a tmpfs, inside a private mount namespace (the test starts itself again
under `unshare --mount`). dpkg, its triggers and the program write only
there: the machine's /usr never changes, and every trace goes when the
test ends, however it ends. Comparing the overlay's upper layer with the
machine after `dpkg -r` shows exactly what the package left behind.

It needs root (as CI has), since it mounts. Environment: DEB (the
package), X11PROBE and TRAYPROBE (the end-to-end tests' helpers).
"""

import os
import re
import stat
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))

DEB = os.environ.get("DEB", "")
# An X11 session with no session bus: the icon docks through XEmbed.
for name in ("DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY"):
    os.environ.pop(name, None)
NAMESPACE_MARK = "SVEGLO_DEB_NAMESPACE"
WORK_MARK = "SVEGLO_DEB_WORK"

# The files the package installs, and their modes.
FILES = {
    "/usr/bin/sveglo": 0o755,
    "/usr/share/applications/io.sveglo.Sveglo.desktop": 0o644,
    "/usr/share/metainfo/io.sveglo.Sveglo.metainfo.xml": 0o644,
    "/usr/share/man/man1/sveglo.1.gz": 0o644,
    "/usr/share/doc/sveglo/copyright": 0o644,
    "/usr/share/doc/sveglo/changelog.gz": 0o644,
    **{f"/usr/share/icons/hicolor/{s}x{s}/apps/io.sveglo.Sveglo.png": 0o644 for s in (16, 32, 48, 256)},
}

# What dpkg and the triggers of other packages (man-db, the icon and desktop
# caches) may keep after a removal: their own records and caches, never a
# file of the package.
BOOKKEEPING = ("/var/lib/dpkg/", "/var/log/dpkg.log", "/var/cache/man/", "/var/cache/debconf/",
               "/usr/share/applications/mimeinfo.cache", "/usr/share/icons/hicolor/icon-theme.cache")


def run(*cmd, check=True):
    result = subprocess.run(cmd, capture_output=True, text=True, timeout=120)
    if check and result.returncode != 0:
        raise AssertionError(f"{' '.join(cmd)} failed ({result.returncode}):\n{result.stdout}{result.stderr}")
    return result


class Root:
    """The throw-away root: the machine through an overlay on a tmpfs."""

    def __init__(self):
        # The folder is made outside the namespace, which removes it again.
        self.work = os.environ.get(WORK_MARK) or tempfile.mkdtemp(prefix="sveglo-deb-")
        run("mount", "-t", "tmpfs", "-o", "mode=0755", "tmpfs", self.work)
        self.upper = os.path.join(self.work, "upper")
        self.path = os.path.join(self.work, "root")
        for d in ("upper", "overlay-work", "root"):
            os.mkdir(os.path.join(self.work, d))
        run("mount", "-t", "overlay", "overlay", "-o",
            f"lowerdir=/,upperdir={self.upper},workdir={self.work}/overlay-work", self.path)
        # The kernel's and the display's file systems come from the machine;
        # /tmp too, where the test's desktop keeps its files.
        for d in ("proc", "sys", "dev", "tmp"):
            run("mount", "--rbind", "/" + d, os.path.join(self.path, d))

    def inside(self, path):
        return os.path.join(self.path, path.lstrip("/"))

    def run(self, *cmd, check=True):
        return run("chroot", self.path, *cmd, check=check)

    def left_behind(self):
        """What the upper layer holds that the machine does not: new paths,
        changed files and removed ones, outside dpkg's bookkeeping."""
        found = []
        for folder, dirs, files in os.walk(self.upper):
            for name in dirs + files:
                upper = os.path.join(folder, name)
                path = "/" + os.path.relpath(upper, self.upper)
                if path.startswith(BOOKKEEPING):
                    continue
                mode = os.lstat(upper).st_mode
                if stat.S_ISCHR(mode) and os.lstat(upper).st_rdev == 0:
                    found.append(f"removed from the system: {path}")
                elif not os.path.lexists(path):
                    found.append(f"left behind: {path}")
                elif stat.S_ISREG(mode) and (not os.path.isfile(path) or not same_bytes(upper, path)):
                    found.append(f"changed: {path}")
        return found


def same_bytes(a, b):
    with open(a, "rb") as fa, open(b, "rb") as fb:
        return fa.read() == fb.read()


def control_field(deb, name):
    return run("dpkg-deb", "--field", deb, name).stdout.strip()


def package_names(relation):
    """The package names of a Depends-like field, alternatives included."""
    names = set()
    for clause in relation.split(","):
        for alternative in clause.split("|"):
            if alternative.strip():
                names.add(alternative.split()[0].split(":")[0])
    return names


class DebianPackage(unittest.TestCase):
    def setUp(self):
        self.root = Root()

    def test_install_run_validate_remove(self):
        root = self.root
        self.assertNotEqual(root.run("dpkg-query", "-W", "-f=${db:Status-Abbrev}", "sveglo", check=False).stdout[:2],
                            "ii", "this machine has sveglo installed; the test needs a root without it")
        deb = os.path.join(root.work, os.path.basename(DEB))
        run("cp", DEB, deb)

        root.run("dpkg", "-i", deb)
        self.assertEqual(root.run("dpkg-query", "-W", "-f=${db:Status-Abbrev}", "sveglo").stdout.strip(), "ii")
        self.check_files()
        self.check_dependencies(deb)
        self.check_validators()
        self.check_program()

        root.run("dpkg", "-r", "sveglo")
        status = root.run("dpkg-query", "-W", "-f=${db:Status-Abbrev}", "sveglo", check=False)
        self.assertNotIn(status.stdout[:2], ("ii", "rc", "iU", "iF"), "dpkg still knows the package")
        for path in FILES:
            self.assertFalse(os.path.lexists(root.inside(path)), f"{path} is still there")
        self.assertEqual(root.left_behind(), [])

    def check_files(self):
        listed = {p for p in self.root.run("dpkg", "-L", "sveglo").stdout.split()
                  if not os.path.isdir(self.root.inside(p))}
        self.assertEqual(listed, set(FILES))
        for path, mode in FILES.items():
            info = os.stat(self.root.inside(path))
            self.assertEqual((stat.S_IMODE(info.st_mode), info.st_uid, info.st_gid), (mode, 0, 0), path)
        for size in (16, 32, 48, 256):
            with open(self.root.inside(f"/usr/share/icons/hicolor/{size}x{size}/apps/io.sveglo.Sveglo.png"),
                      "rb") as f:
                head = f.read(26)
            # The PNG signature, then IHDR: width, height, depth 8, RGBA.
            self.assertEqual(head, b"\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR" + size.to_bytes(4, "big") * 2
                             + b"\x08\x06", f"the {size} px theme icon")
        self.assertNotIn("not stripped", self.root.run("file", "-L", "/usr/bin/sveglo").stdout)

    def check_dependencies(self, deb):
        """Depends names the package of every library the program links
        (dpkg-shlibdeps wrote it); the Tahoma font is only recommended."""
        depends = package_names(control_field(deb, "Depends"))
        self.assertEqual(control_field(deb, "Recommends"), "fonts-wine")
        self.assertNotIn("fonts-wine", depends)
        needed = [line.split("[")[1].rstrip("]") for line in
                  self.root.run("readelf", "-d", "/usr/bin/sveglo").stdout.splitlines() if "(NEEDED)" in line]
        resolved = {}
        for line in self.root.run("ldd", "/usr/bin/sveglo").stdout.splitlines():
            parts = line.split()
            if len(parts) >= 3 and parts[1] == "=>":
                resolved[parts[0]] = parts[2]
            elif len(parts) == 2 and parts[0].startswith("/"):
                # The dynamic loader, which ldd names by its path alone (the
                # linked-in C++ runtime's unwinder asks it for objects).
                resolved[os.path.basename(parts[0])] = parts[0]
        # The libraries it loads when a session needs them (dlopen) are
        # named in the binary and not NEEDED: they must resolve and be in
        # Depends as well.
        loaded = sorted({s for s in self.root.run("strings", "/usr/bin/sveglo").stdout.split()
                         if re.fullmatch(r"lib[\w+.-]+\.so\.\d+", s)} - set(needed))
        for library in ("libX11.so.6", "libsystemd.so.0", "libfontconfig.so.1"):
            self.assertIn(library, set(needed) | set(loaded))
        cache = self.root.run("/sbin/ldconfig", "-p").stdout
        for library in loaded:
            match = re.search(rf"^\s*{re.escape(library)} \(libc6,x86-64[^)]*\) => (\S+)$", cache, re.M)
            self.assertTrue(match, f"{library}, which the program loads when needed, is not installed")
            resolved[library] = match.group(1)
        needed += loaded
        for library in needed:
            self.assertIn(library, resolved, f"{library} does not resolve")
            real = os.path.realpath(self.root.inside(resolved[library]))[len(self.root.path):]
            owners = set()
            for candidate in {resolved[library], real, real.replace("/usr/lib/", "/lib/", 1)}:
                found = self.root.run("dpkg-query", "-S", candidate, check=False).stdout
                owners |= {o.strip().split(":")[0] for line in found.splitlines() for o in
                           line.rsplit(": ", 1)[0].split(",")}
            self.assertTrue(owners & depends, f"{library} ({real}) comes from {owners}, not named in Depends "
                                              f"({sorted(depends)})")

    def check_validators(self):
        for cmd in (["desktop-file-validate", "/usr/share/applications/io.sveglo.Sveglo.desktop"],
                    ["appstreamcli", "validate", "--no-net", "--pedantic",
                     "/usr/share/metainfo/io.sveglo.Sveglo.metainfo.xml"]):
            result = self.root.run(*cmd, check=False)
            output = result.stdout + result.stderr
            self.assertEqual(result.returncode, 0, output)
            self.assertNotRegex(output, r"warning|error:|^[WE]: ", f"{cmd[0]} complains:\n{output}")
        # man finds the page by name, and renders it without a warning.
        self.assertEqual(self.root.run("man", "-w", "sveglo").stdout.strip(), "/usr/share/man/man1/sveglo.1.gz")
        page = subprocess.run(["chroot", self.root.path, "env", "MANWIDTH=80", "man", "--warnings", "-E", "UTF-8",
                               "-l", "-Tutf8", "-Z", "/usr/share/man/man1/sveglo.1.gz"],
                              capture_output=True, text=True, timeout=60)
        self.assertEqual(page.returncode, 0, page.stderr)
        self.assertEqual(page.stderr.strip(), "", "man's warnings")

    def check_program(self):
        from harness import App, Desktop
        from trayhelp import BODY, OUTLINE, MENU_TYPE, assert_icon_drawn, click_until, count, open_menu, \
            start_trayer, wait_docked, wait_no_popup

        with Desktop(1024, 768) as desk:
            start_trayer(desk)
            app = App(desk, args=(self.root.path, "/usr/bin/sveglo"), program="/usr/sbin/chroot")
            desk.apps.append(app)
            # The splash: its size at 96 dpi, the icon set's colours in its
            # picture.
            win = app.wait_window()
            self.assertEqual((win.width, win.height), (241, 76))
            picture = (win.x + 8, win.y + 14, 32, 32)
            self.assertGreater(count(desk, picture, BODY, 20), 100, "the splash's picture")
            self.assertGreater(count(desk, picture, OUTLINE, 40), 30, "the splash's picture")
            desk.screenshot("deb-installed-splash.png")
            # The icon docks in the tray, and its menu ends the program.
            icon = wait_docked(desk, app, timeout=10)
            assert_icon_drawn(self, desk, icon)
            desk.screenshot("deb-installed-tray.png")
            menu = open_menu(desk, icon)
            x, y = menu.x + 40, menu.y + 1 + 3 + 22 + 11
            click_until(desk, x, y, lambda: app.proc.poll() is not None, "Esci to end the program")
            self.assertEqual(app.wait_exit(), 0)
            wait_no_popup(desk, MENU_TYPE)


def main():
    if not os.path.isfile(DEB):
        print(f"FAIL: no package at DEB={DEB!r}")
        return 1
    if os.environ.get(NAMESPACE_MARK) != "1":
        if os.geteuid() != 0:
            print("FAIL: installing a package into a throw-away root needs root (mount namespaces, overlayfs)")
            return 1
        work = tempfile.mkdtemp(prefix="sveglo-deb-")
        env = dict(os.environ, **{NAMESPACE_MARK: "1", WORK_MARK: work})
        try:
            return subprocess.run(["unshare", "--mount", "--propagation", "private", sys.executable,
                                   os.path.abspath(__file__)], env=env).returncode
        finally:
            # Only the empty mount point is left out here.
            os.rmdir(work)
    program = unittest.main(exit=False, argv=[sys.argv[0], "-v"])
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
