"""Where the Windows checks' Wine runs, by Debian release: the host's own
(Debian 12, Wine 8: HostWine, as the test's user in a temporary folder), or
that of a release's root file system (ReleaseWine: tests/e2e/rootfs.py,
entered by a rigbase.py session, as its unprivileged account; the session's
folder, the prefix in it and the copies of the programs are at the same
paths inside and out). Both give:

    dir                  the folder the prefix and the copies go in
    missing()            the Wine commands the release lacks
    env(extra)           the environment of a Wine command
    command(argv)        (argv, Popen's other arguments) that run it there
    install(path)        a copy of a program Wine can read there
    make_folder(path)    a folder the Wine there owns
    close()              ends what was started and removes the folder

WINE_VERSIONS says which Wine each release stands for (what `wine
--version` starts with): a row checks it, so that it never passes on
another.
"""
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import rigbase  # noqa: E402
import rootfs  # noqa: E402

WINE_VERSIONS = {"bookworm": "wine-8.", "trixie": "wine-10."}
WINE_TOOLS = ("wine", "wineboot", "wineserver")


class HostWine:
    """The host's Wine, run as the test's own user in a temporary folder."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="sveglo-wine-")

    def missing(self):
        return [tool for tool in WINE_TOOLS if not shutil.which(tool)]

    def env(self, extra):
        env = dict(os.environ)
        env.pop("WAYLAND_DISPLAY", None)
        env.update(extra)
        return env

    def command(self, argv):
        return list(argv), {}

    def install(self, path):
        return path

    def make_folder(self, path):
        os.makedirs(path, exist_ok=True)

    def close(self):
        shutil.rmtree(self.dir, ignore_errors=True)


class WineSession(rigbase.Session):
    kind = "wine"


class ReleaseWine:
    """A release's Wine, inside its root file system, as the session's
    account; its folder, the prefix in it and the copies of the programs
    are at the same paths inside and out."""

    def __init__(self, release):
        self.session = WineSession(release=release)
        self.dir = self.session.dir

    def missing(self):
        found = self.session.run(["sh", "-c", 'for tool; do command -v "$tool"; done', "sh",
                                  *WINE_TOOLS]).stdout.split()
        return [tool for tool in WINE_TOOLS if not any(path.endswith("/" + tool) for path in found)]

    def env(self, extra):
        return self.session.env(extra)

    def command(self, argv):
        return self.session.command(argv, self.dir)

    def install(self, path):
        return self.session.install(path)

    def make_folder(self, path):
        os.makedirs(path, exist_ok=True)
        self.session.account.chown(path)

    def close(self):
        self.session.close()


def wine_for(release):
    """The Wine of a release key ("bookworm", "trixie")."""
    return HostWine() if release == rootfs.HOST else ReleaseWine(release)
