#!/bin/sh
# Renders the icon into the PNG sizes of the hicolor theme:
#   dist/icons/hicolor/SIZExSIZE/apps/gloamwick.png
# 16 pixels from gloamwick-16.svg, 22 and 24 from gloamwick-small.svg (22 is its
# middle, without the free pixel around the tile), 32 and up from gloamwick.svg.
# Usage: sh scripts/make-icons.sh     (needs rsvg-convert, Debian's librsvg2-bin)
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
icons=$root/dist/icons
command -v rsvg-convert >/dev/null || sh "$root/scripts/install-packages.sh" librsvg2-bin
command -v rsvg-convert >/dev/null || { echo "make-icons: rsvg-convert is missing (librsvg2-bin)" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
sed 's/viewBox="0 0 24 24"/viewBox="1 1 22 22"/; s/width="24" height="24"/width="22" height="22"/' \
  "$icons/gloamwick-small.svg" >"$tmp/gloamwick-22.svg"

for size in 16 22 24 32 48 64 128 256; do
  case $size in
    16) source=$icons/gloamwick-16.svg ;;
    22) source=$tmp/gloamwick-22.svg ;;
    24) source=$icons/gloamwick-small.svg ;;
    *) source=$icons/gloamwick.svg ;;
  esac
  out=$icons/hicolor/${size}x${size}/apps/gloamwick.png
  mkdir -p "$(dirname "$out")"
  rsvg-convert --width="$size" --height="$size" "$source" --output="$out"
  echo "dist/icons/hicolor/${size}x${size}/apps/gloamwick.png"
done
# The window carries the 64 x 64 picture in the program itself.
python3 "$root/scripts/make-window-icon.py"
