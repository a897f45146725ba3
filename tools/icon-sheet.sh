#!/bin/sh
# Makes the enlarged sheet of the icon set for the docs (docs/icons.png):
# every image of the set, scaled up without smoothing so each pixel shows,
# on a checkerboard so partial alpha shows too, labelled with size and depth.
#
# Usage: tools/icon-sheet.sh BUILD_DIR [ICON.ico [OUT.png]]
# (BUILD_DIR holds tools/sveglo-iconextract; needs ImageMagick)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$1
ico=${2:-$here/../res/sveglo.ico}
out=${3:-$here/../docs/icons.png}
convert=/usr/bin/convert  # ImageMagick's own, whatever else is on PATH
extract=$build/tools/sveglo-iconextract
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

labels="32x32 4-bit|16x16 4-bit|48x48 8-bit|32x32 8-bit|16x16 8-bit|256x256 PNG|48x48 32-bit|32x32 32-bit|16x16 32-bit"
i=1
while [ $i -le 9 ]; do
    label=$(echo "$labels" | cut -d'|' -f$i)
    "$extract" "$ico" --index $i "$work/$i.png"
    size=$("$convert" "$work/$i.png" -format %w info:)
    scale=$((256 / size))
    "$convert" -size 256x256 pattern:checkerboard -fill white -colorize 60% \
        \( "$work/$i.png" -filter point -resize $((size * scale))x$((size * scale)) \) \
        -gravity center -composite \
        +size -fill black -background white -gravity center -font DejaVu-Sans -pointsize 15 label:"$label" -append \
        -bordercolor white -border 6 "$work/cell$i.png"
    i=$((i + 1))
done
"$convert" "$work/cell1.png" "$work/cell2.png" "$work/cell3.png" "$work/cell4.png" "$work/cell5.png" +append "$work/row1.png"
"$convert" "$work/cell6.png" "$work/cell7.png" "$work/cell8.png" "$work/cell9.png" +append "$work/row2.png"
"$convert" "$work/row1.png" "$work/row2.png" -background white -gravity west -append \
    -strip -define png:exclude-chunks=date,time "$out"
