#!/bin/sh
# Installs the build into a scratch prefix and checks the desktop integration
# lands where desktops look for it, with theme icons of the sizes their
# folders claim.
#
# Usage: check_install.sh BUILD_DIR PREFIX
set -eu
build=$1
prefix=$2
rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
status=0
for f in bin/sveglo share/applications/io.sveglo.Sveglo.desktop share/metainfo/io.sveglo.Sveglo.metainfo.xml; do
    [ -f "$prefix/$f" ] || { echo "FAIL: $f not installed"; status=1; }
done
# The entry names the installed program by its full path (KWin grants
# what an entry asks for to the executable its Exec names).
grep -qx "Exec=$prefix/bin/sveglo" "$prefix/share/applications/io.sveglo.Sveglo.desktop" ||
    { echo "FAIL: the desktop entry's Exec is not $prefix/bin/sveglo"; status=1; }
for size in 16 32 48 256; do
    png=$prefix/share/icons/hicolor/${size}x${size}/apps/io.sveglo.Sveglo.png
    if [ ! -f "$png" ]; then
        echo "FAIL: no ${size}x${size} theme icon"
        status=1
        continue
    fi
    # PNG signature, then IHDR: width, height, depth 8, colour type 6 (RGBA).
    got=$(od -An -tx1 -j0 -N26 "$png" | tr -d ' \n')
    want=$(printf '89504e470d0a1a0a0000000d49484452%08x%08x0806' "$size" "$size")
    [ "$got" = "$want" ] || { echo "FAIL: $png is not a ${size}x${size} RGBA PNG"; status=1; }
done
[ $status -eq 0 ] && echo "installed as expected"
exit $status
