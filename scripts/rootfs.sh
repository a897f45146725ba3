#!/usr/bin/env bash
# Builds the root file system of one newer Debian release for the
# end-to-end tests (tests/e2e/rootfs.py): debootstrap's minimal base, then
# the packages of scripts/packages-RELEASE.txt, from the mirror the host's
# own apt uses. The result is reused while the list and this script are
# unchanged: its stamp holds their hash. Runs as root; mounts only inside a
# private mount namespace, so nothing stays mounted on the host.
#
# Usage: scripts/rootfs.sh RELEASE      (trixie; sid)
# Where: $SVEGLO_ROOTFS_DIR/RELEASE, by default /var/lib/sveglo/rootfs/RELEASE;
# the downloaded packages stay in .cache-RELEASE beside it, for a rebuild.
set -euo pipefail
cd "$(dirname "$0")/.."

release=${1:?usage: scripts/rootfs.sh RELEASE}
list=scripts/packages-$release.txt
[[ -f $list ]] || { echo "rootfs: no package list $list" >&2; exit 2; }
top=${SVEGLO_ROOTFS_DIR:-/var/lib/sveglo/rootfs}
target=$top/$release
stamp_name=.sveglo-stamp
# Raise the recipe's number when what this script builds changes.
recipe=1
hash=$( (cat "$list"; echo "recipe $recipe") | sha256sum | cut -d' ' -f1)

mkdir -p "$top"
exec 9>"$top/.$release.lock"
flock 9
if [[ -f $target/$stamp_name && $(cat "$target/$stamp_name") == "$hash" ]]; then
    echo "rootfs: $target is up to date"
    exit 0
fi

# The mirror: the URI of the host's first Debian (not security) source.
mirror=
if [[ -f /etc/apt/sources.list.d/debian.sources ]]; then
    mirror=$(awk '/^URIs:/ {u=$2} /^Suites:/ && u !~ /security/ {print u; exit}' /etc/apt/sources.list.d/debian.sources)
fi
if [[ -z $mirror && -f /etc/apt/sources.list ]]; then
    mirror=$(awk '$1 == "deb" && $2 !~ /security/ {print $2; exit}' /etc/apt/sources.list)
fi
[[ -n $mirror ]] || { echo "rootfs: no Debian mirror in the host's apt sources" >&2; exit 1; }

started=$SECONDS
work=$top/.$release.new
rm -rf "$work"
mkdir -p "$top/.cache-$release"
echo "rootfs: building $release in $target from $mirror"
debootstrap --variant=minbase --include=eatmydata --cache-dir="$top/.cache-$release" \
    "$release" "$work" "$mirror" >"$top/.$release.log" 2>&1 \
    || { tail -20 "$top/.$release.log" >&2; echo "rootfs: debootstrap failed (log: $top/.$release.log)" >&2; exit 1; }

packages=$(grep -v '^\s*#' "$list" | sed 's/\s.*//' | grep -v '^$' | sort -u | tr '\n' ' ')
# No service starts inside while packages install; a throw-away file system
# needs no fsync per file (eatmydata and dpkg's unsafe I/O).
printf '#!/bin/sh\nexit 101\n' >"$work/usr/sbin/policy-rc.d"
chmod 755 "$work/usr/sbin/policy-rc.d"
unshare --mount --propagation private sh -euc '
    root=$1; cache=$2; shift 2
    mount -t proc proc "$root/proc"
    mount --rbind /dev "$root/dev"
    mount --rbind /sys "$root/sys"
    mount --bind "$cache" "$root/var/cache/apt/archives"
    export DEBIAN_FRONTEND=noninteractive LANG=C.UTF-8
    # A mirror that serves a snapshot may serve a Release file past its
    # Valid-Until (those of unstable are valid for a week).
    chroot "$root" eatmydata apt-get -o Acquire::Check-Valid-Until=false update -qq
    chroot "$root" eatmydata apt-get install -y -qq --no-install-recommends \
        -o Dpkg::Options::=--force-unsafe-io "$@" >/dev/null
' sh "$work" "$top/.cache-$release" $packages >>"$top/.$release.log" 2>&1 \
    || { tail -20 "$top/.$release.log" >&2; echo "rootfs: installing the packages failed (log: $top/.$release.log)" >&2; exit 1; }
rm -f "$work/usr/sbin/policy-rc.d"

# What the tests' entry into it mounts on, and what a session needs.
mkdir -p "$work/run/systemd" "$work/run/dbus"
chmod 1777 "$work/tmp"
[[ -s $work/etc/machine-id ]] || chroot "$work" dbus-uuidgen >"$work/etc/machine-id"
mkdir -p "$work/var/lib/dbus"
ln -sf /etc/machine-id "$work/var/lib/dbus/machine-id"
echo "$hash" >"$work/$stamp_name"

rm -rf "$target.old"
[[ -d $target ]] && mv "$target" "$target.old"
mv "$work" "$target"
rm -rf "$target.old"
echo "rootfs: $release built in $((SECONDS - started)) s, $(du -sh --one-file-system "$target" | cut -f1)"
