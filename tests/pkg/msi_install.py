"""The Windows installer and the portable zip, used as a Windows user uses
them, under Wine: on an Xvfb display with openbox and trayer, in a fresh
Wine prefix that is deleted afterwards (the Wine smoke run's Session does
the setting up).

The installer is first looked at as a database: a dual-purpose package
(ALLUSERS=2 with MSIINSTALLPERUSER=1, so that Windows installs it for the
user, with no elevation, unless asked for everyone), the shortcut's key
path under HKMU, the program under ProgramFiles64Folder and the shortcut
in ProgramMenuFolder, all of which Windows Installer resolves by scope.
Wine's msi has no MSIINSTALLPERUSER (a Windows Installer 5 property) and
installs a package with ALLUSERS=2 for the machine, so under Wine the two
scopes are asked for the classic way: ALLUSERS="" (the user) and ALLUSERS=1
(the machine), and the registration shows which one was made.

For the plain `msiexec /i sveglo.msi /qn` and for each scope: it installs
with exit code 0 (not "reboot required"), the program lands under Program
Files, byte for byte the one built, the Start-menu shortcut points at it
and carries the icon set of its MAINICON; after `msiexec /x` the prefix's
files are exactly as before and the registry holds nothing of the
product. The first install is also started from its shortcut: the splash
shows and the icon docks, drawn from the program's resources. The zip holds the program and an
Italian LEGGIMI.txt, and the program runs from where it was unpacked.

Environment: MSI, ZIP, WIN_EXE (the program as built), X11PROBE.
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "win"))
import smoke  # noqa: E402
import wines  # noqa: E402
from smoke import check, wait_for  # noqa: E402

RT_ICON, RT_GROUP_ICON = 3, 14
# Windows Installer's caches of packages and icons, for the machine and for
# a user: the folders themselves come with Windows.
INSTALLER_CACHES = r"windows/Installer|users/[^/]+/AppData/Roaming/Microsoft/Installer"
# The icon set's pale body and dark outline.
BODY, OUTLINE = (0xC6, 0xD8, 0xF1), (0x38, 0x5D, 0x8A)
EXIT_REBOOT = (3010, 1641)


# --- reading the installer and the files it makes ------------------------------

def msi_table(msi, table):
    """Rows of an installer table as lists of strings (msiinfo export)."""
    out = subprocess.run(["msiinfo", "export", msi, table], capture_output=True, text=True, check=True).stdout
    return [line.split("\t") for line in out.splitlines()[3:]]


def packed_guid(guid):
    """A product code as Windows Installer writes it in registry keys."""
    g = guid.strip("{}").replace("-", "")
    parts = [g[0:8], g[8:12], g[12:16]]
    out = "".join(p[::-1] for p in parts)
    rest = g[16:]
    out += "".join(rest[i + 1] + rest[i] for i in range(0, len(rest), 2))
    return out.upper()


def cstring(data, at):
    return data[at:data.index(b"\0", at)].decode("latin-1")


def parse_lnk(data):
    """(target, {name, workdir, icon...}, icon index) of a shell link."""
    check(data[:4] == b"\x4c\0\0\0", "the shortcut is a shell link")
    flags, = struct.unpack_from("<I", data, 0x14)
    icon_index, = struct.unpack_from("<i", data, 0x38)
    pos = 0x4C
    if flags & 0x1:         # an item id list
        size, = struct.unpack_from("<H", data, pos)
        pos += 2 + size
    target = None
    if flags & 0x2:         # link info: the local path
        size, _, info_flags, _, base, _, suffix = struct.unpack_from("<7I", data, pos)
        if info_flags & 1:
            target = cstring(data, pos + base) + cstring(data, pos + suffix)
        pos += size
    strings = {}
    for bit, name in ((0x4, "name"), (0x8, "relative"), (0x10, "workdir"), (0x20, "arguments"), (0x40, "icon")):
        if flags & bit:
            count, = struct.unpack_from("<H", data, pos)
            pos += 2
            width = 2 if flags & 0x80 else 1
            text = data[pos:pos + count * width].decode("utf-16-le" if width == 2 else "latin-1")
            strings[name] = text.rstrip("\0")
            pos += count * width
    return target, strings, icon_index


def ico_images(data):
    """[(width, bits, bytes)] of an .ico file."""
    _, kind, count = struct.unpack_from("<HHH", data)
    images = []
    for i in range(count):
        w, _, _, _, _, bits, size, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
        images.append((w or 256, bits, data[offset:offset + size]))
    return images if kind == 1 else []


def mainicon_images(exe):
    """The same for the program's MAINICON group, read with pefile."""
    import pefile
    pe = pefile.PE(exe)
    found = {}
    for rtype in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        for entry in rtype.directory.entries:
            key = str(entry.name) if entry.name is not None else entry.id
            item = entry.directory.entries[0].data.struct
            found[(rtype.id, key)] = pe.get_data(item.OffsetToData, item.Size)
    group = found[(RT_GROUP_ICON, "MAINICON")]
    _, _, count = struct.unpack_from("<HHH", group)
    images = []
    for i in range(count):
        w, _, _, _, _, bits, _, icon_id = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
        images.append((w or 256, bits, found[(RT_ICON, icon_id)]))
    return images


def same_file(a, b):
    with open(a, "rb") as fa, open(b, "rb") as fb:
        return fa.read() == fb.read()


# --- the prefix -------------------------------------------------------------------

class Prefix:
    def __init__(self, session):
        self.s = session
        self.drive_c = os.path.join(session.env["WINEPREFIX"], "drive_c")

    def unix(self, windows_path):
        assert windows_path[:3].upper() == "C:\\", windows_path
        return os.path.join(self.drive_c, *windows_path[3:].split("\\"))

    def files(self):
        """Every file and folder of drive C:, but the temporary ones and
        Windows Installer's own cache folders, which a real Windows always
        has (their contents count)."""
        found = set()
        for folder, dirs, names in os.walk(self.drive_c):
            for name in dirs + names:
                path = os.path.relpath(os.path.join(folder, name), self.drive_c)
                if re.search(r"(^|/)temp(/|$)", path, re.I) or re.fullmatch(INSTALLER_CACHES, path, re.I):
                    continue
                found.add(path)
        return found

    def keys(self, keys):
        """Which of these registry keys exist (one batch file, one cmd)."""
        script = os.path.join(os.path.dirname(self.s.env["WINEPREFIX"]), "keys.cmd")
        with open(script, "w", newline="\r\n") as f:
            f.write("@echo off\n")
            for key in keys:
                # Wine's cmd runs "a && b" after a redirection even when a
                # failed; the error level is told right.
                f.write("reg query %s >nul 2>&1\nif not errorlevel 1 echo present %s\n" % (key, key))
        out = self.s.run("wine", "cmd", "/c", "Z:" + script.replace("/", "\\"), timeout=120).stdout
        return {line.split(" ", 1)[1].strip() for line in out.splitlines() if line.startswith("present ")}

    def msiexec(self, *args):
        """msiexec's exit code. Each run keeps a verbose log outside the
        prefix; when one fails, the log's end and Wine's own output say why."""
        self.runs = getattr(self, "runs", 0) + 1
        log = os.path.join(os.path.dirname(self.s.env["WINEPREFIX"]), "msiexec-%d.log" % self.runs)
        result = self.s.run("wine", "msiexec", *args, "/l*v", "Z:" + log.replace("/", "\\"), timeout=180)
        if result.returncode != 0:
            print("msiexec %s ended with %d; Wine said:\n%s%s" % (" ".join(args), result.returncode, result.stdout,
                                                               result.stderr))
            try:
                with open(log, "rb") as f:
                    data = f.read()
                text = data.decode("utf-16" if data[:2] == b"\xff\xfe" else "latin-1", "replace")
            except OSError as e:
                text = "(no log: %s)" % e
            print("its log ends:\n" + "\n".join(text.splitlines()[-60:]))
        return result.returncode


def product_keys(product):
    """Where Windows Installer registers a product, for the user and for
    the machine, and the key path the package writes (HKMU)."""
    packed = packed_guid(product)
    return {
        "user": ["HKCU\\Software\\Microsoft\\Installer\\Products\\" + packed, "HKCU\\Software\\Sveglo"],
        "machine": ["HKLM\\Software\\Classes\\Installer\\Products\\" + packed, "HKLM\\Software\\Sveglo"],
        "either": ["HKCU\\Software\\Microsoft\\Installer\\Features\\" + packed,
                   "HKLM\\Software\\Classes\\Installer\\Features\\" + packed,
                   "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + product,
                   "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + product],
    }


# --- the checks -------------------------------------------------------------------------

def check_database(msi):
    props = {row[0]: row[1] for row in msi_table(msi, "Property") if len(row) >= 2}
    check(props.get("ALLUSERS") == "2" and props.get("MSIINSTALLPERUSER") == "1",
          "a dual-purpose package, per user unless asked (ALLUSERS %r, MSIINSTALLPERUSER %r)"
          % (props.get("ALLUSERS"), props.get("MSIINSTALLPERUSER")))
    check(props.get("ProductVersion") == "1.0.0.0", "product version 1.0.0.0 (%r)" % props.get("ProductVersion"))
    summary = subprocess.run(["msiinfo", "suminfo", msi], capture_output=True, text=True, check=True).stdout
    source = re.search(r"^Source: (\d+)", summary, re.M)
    check(bool(source) and int(source[1]) & 8, "the summary says no elevation is needed (Source %s)"
          % (source[1] if source else None))
    check(re.search(r"^Template: x64;1040$", summary, re.M) is not None, "a 64-bit package in Italian")
    dirs = {row[0]: row for row in msi_table(msi, "Directory")}
    check(dirs.get("INSTALLDIR", [None, None])[1] == "ProgramFiles64Folder", "the program goes to Program Files")
    shortcuts = msi_table(msi, "Shortcut")
    check(len(shortcuts) == 1 and shortcuts[0][1] == "ProgramMenuFolder" and shortcuts[0][8] == "sveglo.ico",
          "one shortcut, in the Start menu's programs, with the icon set (%s)" % shortcuts)
    registry = msi_table(msi, "Registry")
    check(len(registry) == 1 and registry[0][1] == "-1", "the shortcut's key path under HKMU (%s)" % registry)
    return props["ProductCode"]


def check_installed(p, how, exe_built, product, scope):
    exe = "C:\\Program Files\\Sveglo\\sveglo.exe"
    check(os.path.isfile(p.unix(exe)) and same_file(p.unix(exe), exe_built),
          "%s: the program is installed under Program Files, as built" % how)
    links = [f for f in p.files() if f.endswith("/Start Menu/Programs/Sveglo.lnk")]
    check(len(links) == 1, "%s: one Start-menu shortcut (%s)" % (how, links))
    if links:
        with open(os.path.join(p.drive_c, links[0]), "rb") as f:
            target, strings, index = parse_lnk(f.read())
        check(target == exe, "%s: the shortcut starts %s (%s)" % (how, exe, target))
        icon = strings.get("icon", "")
        images = []
        if icon[:3].upper() == "C:\\" and os.path.isfile(p.unix(icon)):
            with open(p.unix(icon), "rb") as f:
                images = ico_images(f.read())
        check(index == 0 and images == mainicon_images(p.unix(exe)),
              "%s: the shortcut's icon is the program's MAINICON (%s, %d)" % (how, icon, index))
    keys = product_keys(product)
    present = p.keys(keys["user"] + keys["machine"])
    for side in ("user", "machine"):
        if side == scope:
            check(present >= set(keys[side]), "%s: registered for the %s, key path there (%s)"
                  % (how, side, sorted(present)))
        else:
            check(not present & set(keys[side]), "%s: nothing registered for the %s (%s)" % (how, side, sorted(present)))
    return links[0] if links else None


def check_removed(p, how, before, product):
    after = p.files()
    check(after == before, "%s: msiexec /x leaves the files as they were (new %s, gone %s)"
          % (how, sorted(after - before), sorted(before - after)))
    keys = product_keys(product)
    left = p.keys(keys["user"] + keys["machine"] + keys["either"])
    check(not left, "%s: nothing of the product is left in the registry (%s)" % (how, sorted(left)))


def wine_processes(s, name):
    """Unix pids of this prefix's Wine processes running `name`."""
    pids = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                cmdline = f.read().decode("utf-8", "replace")
            with open(f"/proc/{pid}/environ", "rb") as f:
                environ = f.read().split(b"\0")
        except OSError:
            continue
        if name.lower() in cmdline.lower() and ("WINEPREFIX=" + s.env["WINEPREFIX"]).encode() in environ:
            pids.append(int(pid))
    return pids


def near(colour, target, tolerance):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, target))


def icon_drawn(s, box):
    """The tray icon's pixels once they show the icon set's pale body and
    dark outline; None before."""
    image = s.grab(*box)
    if not image:
        return None
    pixels = list(image.pixels())
    body = sum(1 for p in pixels if near(p, BODY, 24))
    outline = sum(1 for p in pixels if near(p, OUTLINE, 40))
    return (body, outline) if body > len(pixels) // 8 and outline > len(pixels) // 30 else None


def runs(s, how, pid, before_icons, ended):
    """The program (unix pid) shows its splash, centred, and docks its
    icon, drawn from its resources; then a close request ends it
    (`ended()` turns true) and takes the icon away.

    The splash's painting is the smoke run's to check, on the same bytes:
    here a loaded machine could let its second and a half pass before a
    grab, while the icon stays to be looked at."""
    shown = wait_for(lambda: (lambda f: f if f and f[1][0] == 1 else None)(s.form(pid)), 60, 0.02)
    check(shown is not None, "%s: the splash shows" % how)
    if not shown:
        return
    wid, (_, x, y, _, _) = shown
    centre = ((smoke.SCREEN[0] - smoke.FORM[0]) // 2, (smoke.SCREEN[1] - smoke.FORM[1]) // 2)
    check((x, y) == centre, "%s: the splash stands centred at %s (at %s)" % (how, centre, (x, y)))
    icon = s.new_icon(before_icons)
    check(icon is not None, "%s: the icon docks in the tray" % how)
    if icon:
        drawn = wait_for(lambda: icon_drawn(s, s.tray_icons().get(icon[0], icon[1])), 10, 0.1)
        check(drawn is not None, "%s: the icon shows the icon set (body and outline pixels %s)" % (how, drawn))
    hidden = wait_for(lambda: s.windows(pid).get(wid, (0,))[0] == 0, 10)
    check(bool(hidden), "%s: the splash goes" % how)
    s.run(s.probe, "close", wid)
    check(bool(wait_for(ended, 15)), "%s: a close request ends it" % how)
    if icon:
        check(bool(wait_for(lambda: icon[0] not in s.tray_icons(), 5)), "%s: its icon goes" % how)


def from_shortcut(s, p, link):
    """Starts the installed program the way the Start menu does: through
    its shortcut, with the shell's start command."""
    before = s.tray_icons()
    # Not s.run: the program inherits start's output, so that would wait
    # for the program's end.
    start = s.spawn("wine", "start", "C:\\" + link.replace("/", "\\"),
                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    check(s.ended_with(start, 60) == 0, "the shell's start command takes the shortcut")
    pids = wait_for(lambda: wine_processes(s, "sveglo.exe"), 30)
    check(bool(pids) and len(pids) == 1, "the shortcut starts the installed program (%s)" % pids)
    if pids:
        runs(s, "started from the shortcut", pids[0], before, lambda: not os.path.exists(f"/proc/{pids[0]}"))


def portable(s, p, zip_path, exe_built):
    with zipfile.ZipFile(zip_path) as z:
        check(sorted(z.namelist()) == ["LEGGIMI.txt", "sveglo.exe"], "the zip holds %s" % z.namelist())
        folder = os.path.join(p.drive_c, "users", "Public", "Sveglo portatile")
        z.extractall(folder)
    check(same_file(os.path.join(folder, "sveglo.exe"), exe_built), "the zip's program is the one built")
    with open(os.path.join(folder, "LEGGIMI.txt"), "rb") as f:
        readme = f.read()
    text = readme[3:].decode("utf-8", "replace")
    check(readme.startswith(b"\xef\xbb\xbf") and b"\n" not in readme.replace(b"\r\n", b""),
          "LEGGIMI.txt is UTF-8 with a BOM and Windows line ends, as Notepad wants")
    check("sveglo.exe" in text and '"Esci"' in text and "impostazioni" in text,
          "LEGGIMI.txt says, in Italian, how to start and end it")
    before = s.tray_icons()
    copy = s.spawn("wine", "C:\\users\\Public\\Sveglo portatile\\sveglo.exe",
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    runs(s, "unpacked from the zip", copy.pid, before, lambda: copy.poll() is not None)
    code = s.ended_with(copy)
    check(code == 0, "unpacked from the zip: exit code 0 (%s)" % code)


def main():
    msi, zip_path = os.environ.get("MSI", ""), os.environ.get("ZIP", "")
    exe_built, probe = os.environ.get("WIN_EXE", ""), os.environ.get("X11PROBE", "")
    for path in (msi, zip_path, exe_built, probe):
        if not os.path.isfile(path):
            print("FAIL: %s is missing" % (path or "a file"))
            return 1
    for tool in ("wine", "wineboot", "wineserver", "msiinfo", "Xvfb", "openbox", "trayer"):
        if not shutil.which(tool):
            print("FAIL: %s is not installed" % tool)
            return 1

    product = check_database(msi)

    # The host's Wine, in a folder of its own that holds the prefix.
    wine = wines.HostWine()
    workdir = wine.dir
    s = smoke.Session(wine, None, None, None, probe)
    # Wine's menu builder would copy the shortcut to the desktop's menus in
    # $HOME; the machine must stay as it was. The session's own Wine
    # commands and this test's (s.run with s.env) run alike.
    home = os.path.join(workdir, "home")
    os.makedirs(home)
    s.wine_vars.update(HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
                       XDG_CONFIG_HOME=os.path.join(home, "config"),
                       WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d")
    s.env.update(s.wine_vars)
    s.env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    msi_path = "Z:" + os.path.abspath(msi).replace("/", "\\")
    try:
        s.start_display()
        s.start_window_manager()
        s.start_wine()
        s.start_tray()
        p = Prefix(s)
        # (how, properties, the scope Wine makes of them)
        for how, props, scope in (("msiexec /i sveglo.msi /qn", [], "machine"),
                                  ("for the user (ALLUSERS=\"\")", ['ALLUSERS=""'], "user"),
                                  ("for everyone (ALLUSERS=1)", ["ALLUSERS=1"], "machine")):
            before = p.files()
            code = p.msiexec("/i", msi_path, "/qn", *props)
            check(code == 0, "%s: installs with exit code 0, no reboot (%s)" % (how, code))
            if code not in (0, *EXIT_REBOOT):
                continue
            link = check_installed(p, how, exe_built, product, scope)
            if link and not props:
                from_shortcut(s, p, link)
            # Windows remembers the scope for the removal; Wine's msi takes
            # it from the command line again.
            code = p.msiexec("/x", msi_path, "/qn", *props)
            check(code == 0, "%s: msiexec /x ends with exit code 0 (%s)" % (how, code))
            check_removed(p, how, before, product)
        portable(s, p, zip_path, exe_built)
    finally:
        s.close()
        shutil.rmtree(workdir, ignore_errors=True)
    print("%d failure(s)" % len(smoke.failures))
    return 1 if smoke.failures else 0


if __name__ == "__main__":
    sys.exit(main())
