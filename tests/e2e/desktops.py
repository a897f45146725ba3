"""One way to start a real desktop of a family, whatever its release: the
release is a parameter of the family's rig (gnomerig, kderig, swayrig), and
this module names the families and their versions per release.

    from desktops import start

    with start("gnome", "trixie", idle_delay=20) as desktop:   # GNOME Shell 48
        desktop.bus_address        # its session bus (a socket the test reaches)
        desktop.wayland_display    # WAYLAND_DISPLAY inside its runtime dir
        desktop.env()              # the environment of a process of its session
        desktop.start([desktop.install(SVEGLO)])

Families: "gnome" (GNOME Shell; extension=True adds the AppIndicator
extension), "plasma" (KDE Plasma: KWin, plasmashell, kded, powerdevil),
"sway" (sway; bar=True adds swaybar), and the X11 panels under Xvfb
(panelrig): "xfce", "lxqt", "mate", "cinnamon" (sn_watcher=False:
without xapp-sn-watcher, an XEmbed tray), "budgie" (Debian 13), and "labwc" (labwc with waybar,
labwcrig; Debian 13 and unstable only). Releases: "bookworm" (Debian 12, the
host's own desktops), "trixie" (Debian 13) and "sid" (unstable: GNOME,
Plasma, sway and labwc), each in a root file system (rootfs.py). VERSIONS
says which version of the desktop each release has.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

VERSIONS = {
    ("gnome", "bookworm"): "GNOME Shell 43", ("gnome", "trixie"): "GNOME Shell 48",
    ("plasma", "bookworm"): "Plasma 5.27", ("plasma", "trixie"): "Plasma 6.3",
    ("sway", "bookworm"): "sway 1.7", ("sway", "trixie"): "sway 1.10",
    ("gnome", "sid"): "GNOME Shell 51", ("plasma", "sid"): "Plasma 6.7", ("sway", "sid"): "sway 1.12",
    ("xfce", "bookworm"): "xfce4-panel 4.18", ("xfce", "trixie"): "xfce4-panel 4.20",
    ("lxqt", "bookworm"): "lxqt-panel 1.2", ("lxqt", "trixie"): "lxqt-panel 2.1",
    ("mate", "trixie"): "mate-panel 1.27",
    ("cinnamon", "trixie"): "Cinnamon 6.4",
    ("budgie", "trixie"): "budgie-panel 10.9",
    ("labwc", "trixie"): "labwc 0.8 with waybar 0.12", ("labwc", "sid"): "labwc 0.20 with waybar 0.15",
}
# The X11 panels (panelrig.PanelDesktop: Xvfb, the panel, a window manager).
PANELS = ("xfce", "lxqt", "mate", "cinnamon", "budgie")


def start(family, release, **options):
    """The family's rig started on that release (a context manager: it
    closes the session, leaving nothing behind)."""
    if (family, release) not in VERSIONS:
        raise AssertionError(f"no rig for {family} on {release}: one of {sorted(VERSIONS)}")
    if family == "gnome":
        from gnomerig import Gnome
        return Gnome(release=release, **options)
    if family == "plasma":
        from kderig import Plasma
        return Plasma(release=release, **options)
    if family == "labwc":
        from labwcrig import Labwc
        return Labwc(release=release, **options)
    if family in PANELS:
        from panelrig import PanelDesktop
        return PanelDesktop(family, release=release, **options)
    from swayrig import Sway
    return Sway(release=release, **options)
