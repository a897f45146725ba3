#!/bin/sh
# lintian on the Debian package, as Debian's archive would run it: any error
# or warning fails; the informational tags are shown, each with its
# explanation, so that a new one is seen and weighed.
# Usage: lintian.sh PACKAGE.deb
set -eu
deb=$1
[ -f "$deb" ] || { echo "FAIL: no package at $deb"; exit 1; }
command -v lintian >/dev/null 2>&1 || { echo "FAIL: lintian is not installed (scripts/packages-test.txt)"; exit 1; }
# lintian prints its root warning on stderr, the tags on stdout.
tags=$(lintian --fail-on error,warning --display-info --pedantic "$deb" 2>/dev/null) || {
    echo "$tags"
    echo "FAIL: lintian reports errors or warnings"
    exit 1
}
echo "${tags:-(no tags)}"
echo "lintian: no errors, no warnings"
