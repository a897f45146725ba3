#!/usr/bin/env bash
# Builds the packages from a clean clone: the Debian package
# (sveglo_1.0.0.0_amd64.deb, by CPack) and the Windows installer and portable
# zip (sveglo.msi by wixl, sveglo.zip), and puts them in one folder.
#
# Usage: scripts/package.sh [--out DIR] [--build-root DIR] [--windows-build DIR]
#   --out DIR            where the packages go (default build/packages)
#   --build-root DIR     where the two builds go (default build/package-deb
#                        and build/package-windows)
#   --windows-build DIR  use this configured Windows cross build instead of
#                        making one (the tests pass the one they already have)
#
# It installs the build's, the Windows cross build's and the packaging's
# package lists first (scripts/setup.sh --package), as root where one is
# missing.
#
# The Debian build takes Debian's own compiler and linker flags
# (dpkg-buildflags, with every hardening feature), as a package built by
# Debian's tools would; the Windows build is the "windows" preset's. Neither
# treats warnings as errors: a packager's newer compiler may warn where ours
# does not.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD

out=build/packages
root=build
windows_build=
while (($#)); do
    case $1 in
        --out) out=$2; shift 2 ;;
        --build-root) root=$2; shift 2 ;;
        --windows-build) windows_build=$2; shift 2 ;;
        *) sed -n '2,/^set -e/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2 ;;
    esac
done
mkdir -p "$out"
out=$(cd "$out" && pwd)

scripts/setup.sh --package

# --- Debian -------------------------------------------------------------------
deb_build=$root/package-deb
(
    export DEB_BUILD_MAINT_OPTIONS=hardening=+all
    eval "$(dpkg-buildflags --export=sh)"
    # CMake reads no CPPFLAGS; the fortify level lives there. Build type
    # None, as Debian's own tools build: these flags and no others.
    export CXXFLAGS="$CXXFLAGS $CPPFLAGS"
    cmake --preset package -B "$deb_build" --fresh -DCMAKE_BUILD_TYPE=None >/dev/null
    cmake --build "$deb_build"
    cd "$deb_build"
    cpack -B "$out" >/dev/null
)
rm -rf "$out/_CPack_Packages"
deb=$out/sveglo_1.0.0.0_amd64.deb
[[ -f $deb ]] || { echo "package: CPack made no $deb" >&2; exit 1; }

# --- Windows --------------------------------------------------------------------
if [[ -z $windows_build ]]; then
    windows_build=$root/package-windows
    cmake --preset windows -B "$windows_build" -DSVEGLO_WERROR=OFF >/dev/null
fi
cmake --build "$windows_build"
for f in sveglo.msi sveglo.zip; do
    [[ -f $windows_build/$f ]] || { echo "package: the Windows build made no $f" >&2; exit 1; }
    cp "$windows_build/$f" "$out/"
done

echo "package: built in $out:"
(cd "$out" && ls -l sveglo_1.0.0.0_amd64.deb sveglo.msi sveglo.zip)
