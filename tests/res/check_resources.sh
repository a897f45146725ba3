#!/bin/sh
# Compiles sveglo.rc with the MinGW resource compiler, links it into a
# do-nothing program and reads the resources back with pefile. Fails
# when the cross tools or pefile are not installed.
#
# Usage: check_resources.sh RES_DIR WORK_DIR
set -eu
res=$1
work=$2
windres=x86_64-w64-mingw32-windres
cc=x86_64-w64-mingw32-gcc
python=/usr/bin/python3  # Debian's, which sees python3-pefile
here=$(cd "$(dirname "$0")" && pwd)

for tool in "$windres" "$cc" "$python"; do
    command -v "$tool" >/dev/null 2>&1 || { echo "missing: $tool not found"; exit 1; }
done
"$python" -c 'import pefile' 2>/dev/null || { echo "missing: pefile not installed"; exit 1; }

rm -rf "$work"
mkdir -p "$work"
cd "$work"
# The build gives the resource compiler the expanded description; any file
# of that name does for checking that it lands in the program unchanged.
printf 'object Form1: TForm1\n  Caption = %s\nend\n' "'placeholder'" > Unit1.dfm
"$windres" -I "$res" -I . -i "$res/sveglo.rc" -O coff -o sveglo.res.o
printf 'int main(void) { return 0; }\n' > main.c
"$cc" main.c sveglo.res.o -o sveglo.exe
exec "$python" "$here/check_pe.py" sveglo.exe "$res/sveglo.ico" "$res/sveglo.manifest" Unit1.dfm
