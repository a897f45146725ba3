"""The newer Debian releases' desktops, inside root file systems that
scripts/setup.sh builds (scripts/rootfs.sh, one package list per release:
scripts/packages-trixie.txt). The program under test stays the host's
build; the desktops, their buses and their tools run inside, as the
session's unprivileged account; the test itself stays on the host and
speaks to the buses inside through their sockets.

    RELEASES                 the releases a rig can run: "bookworm" (the
                             host itself) and those with a root file system
    release_of(name)         the Debian version and the codename of a
                             release key ("12", "bookworm")
    Root(session, release)   the release's root file system entered for one
                             session (rigbase.Session makes it when the rig
                             is given a release other than the host's)

How a session enters it. One holder process per session, carrying the
session's marker (rigbase sweeps it with the rest), makes a private mount
namespace (unshare -m), mounts in it proc, /sys and /dev (rbind: the host's
/dev/shm is shared), an empty tmpfs over /run/systemd (GNOME Shell and
gnome-session ask logind and give up where systemd's folders are there
without a session), and the host's /tmp at /tmp, then chroots into the
root file system and sleeps. Every process of the session is started with
`nsenter --mount --root` into that holder, then setpriv to the account and
`env -C` to its folder. The mounts belong to the namespace alone: nothing is
mounted on the host, and they go when the session's last process does.

Why the host's /tmp. The session's folder (/tmp/sveglo-KIND-XXXX) is at the
same path inside and out, so its sockets (the buses, the Wayland socket) and
files (logs, the program's copy) serve both sides unchanged. And X display
numbers are machine-wide: X sockets are abstract (@/tmp/.X11-unix/XN), one
namespace for every chroot of the network namespace, so an X server inside
must see the host's lock files and sockets to pick a free display (an
Xvfb inside takes -displayfd, as on the host).

A release whose root file system is missing, or not built by the current
list (its stamp), fails the test with what to run: a row never passes by
running on the host's desktops instead.
"""

import hashlib
import os
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPTS = os.path.join(HERE, "..", "..", "scripts")
ROOTFS_DIR = os.environ.get("SVEGLO_ROOTFS_DIR", "/var/lib/sveglo/rootfs")
HOST = "bookworm"
STAMP = ".sveglo-stamp"

# Release key -> (Debian version, codename); the host is Debian 12.
RELEASES = {"bookworm": ("12", "bookworm"), "trixie": ("13", "trixie"), "sid": ("unstable", "sid")}

# Mounts made in the holder's namespace before it chroots (see the module
# head). $1 is the root file system.
ENTER = r"""
root=$1
mount -t proc proc "$root/proc"
mount --rbind /sys "$root/sys"
mount --rbind /dev "$root/dev"
mount -t tmpfs -o mode=755,size=64k sveglo-no-logind "$root/run/systemd"
mount --rbind /tmp "$root/tmp"
exec chroot "$root" /bin/sh -c 'echo entered; exec sleep infinity'
"""


def release_of(name):
    if name not in RELEASES:
        raise AssertionError(f"unknown release {name!r}: one of {sorted(RELEASES)}")
    return RELEASES[name]


def expected_stamp(release):
    """The hash scripts/rootfs.sh writes for the current package list (and
    its recipe number)."""
    with open(os.path.join(SCRIPTS, f"packages-{release}.txt"), "rb") as f:
        listed = f.read()
    with open(os.path.join(SCRIPTS, "rootfs.sh")) as f:
        recipe = next(line.split("=", 1)[1].strip() for line in f if line.startswith("recipe="))
    return hashlib.sha256(listed + f"recipe {recipe}\n".encode()).hexdigest()


def root_path(release):
    """The release's root file system, checked against its stamp."""
    path = os.path.join(ROOTFS_DIR, release)
    try:
        with open(os.path.join(path, STAMP)) as f:
            stamp = f.read().strip()
    except OSError:
        raise AssertionError(f"no root file system of {release} in {path}: build it with scripts/setup.sh "
                             f"(as root; or scripts/rootfs.sh {release})") from None
    if stamp != expected_stamp(release):
        raise AssertionError(f"the root file system in {path} was built from another scripts/packages-"
                             f"{release}.txt: build it again with scripts/setup.sh (or scripts/rootfs.sh "
                             f"{release})")
    return path


class Root:
    """One session's entry into a release's root file system."""

    def __init__(self, session, release):
        if not session.account.switch:
            raise AssertionError(f"the {release} desktops run in a root file system, which needs root to enter")
        self.release = release
        self.version, self.codename = release_of(release)
        self.path = root_path(release)
        log = open(session.path("logs", "rootfs-holder.log"), "ab")
        try:
            self.holder = subprocess.Popen(["unshare", "--mount", "--propagation", "private", "sh", "-euc",
                                            ENTER, "sh", self.path],
                                           env=session.env(), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                           stderr=log, start_new_session=True)
        finally:
            log.close()
        session.roots.append(self.holder)
        line = self.holder.stdout.readline()
        if line.strip() != b"entered":
            self.holder.wait(5)
            raise AssertionError(f"could not enter the root file system {self.path} "
                                 f"({self.holder.returncode}): {session.log('rootfs-holder')}")

    def wrap(self, argv, account, cwd):
        """argv run inside, as the account, in the folder cwd (a session's
        path: the same inside and out)."""
        return ["nsenter", f"--target={self.holder.pid}", "--mount", "--root", "--",
                "setpriv", f"--reuid={account.uid}", f"--regid={account.gid}", "--clear-groups",
                "--inh-caps=-all", "--bounding-set=-all", "--",
                "env", "-C", cwd, *argv]

    def file(self, path):
        """Where a file of the release (an absolute path inside) is on the
        host: what a rig copies or reads from the desktop's installation."""
        return os.path.join(self.path, path.lstrip("/"))
