#!/bin/sh
# Renders every picture source in assets/pictures/ to a 640 x 480 PNG and packs it
# into the picture set assets/<set>.gf1, .gf2, .gf3 with gloamwick-picture.
# Usage: scripts/make-pictures.sh BUILD_DIR   (the build folder that holds the tool)
# Needs rsvg-convert (librsvg2-bin) and the DejaVu fonts (fonts-dejavu-core).
set -eu

build=${1:?usage: scripts/make-pictures.sh BUILD_DIR}
root=$(cd "$(dirname "$0")/.." && pwd)
tool=$(cd "$build" && pwd)/tools/picture/gloamwick-picture
[ -x "$tool" ] || { echo "make-pictures: $tool is missing; build the project first" >&2; exit 1; }
command -v rsvg-convert >/dev/null || { echo "make-pictures: rsvg-convert is missing (librsvg2-bin)" >&2; exit 1; }
for family in "DejaVu Sans" "DejaVu Serif"; do
  fc-list "$family" | grep -q . || { echo "make-pictures: the font $family is missing (fonts-dejavu-core)" >&2; exit 1; }
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# set, game palette it is shown in, dithering (ordered where there are glows and fog;
# none where crisp text matters most).
while read -r set palette dither; do
  rsvg-convert --background-color=black --width=640 --height=480 \
    "$root/assets/pictures/$set.svg" --output="$tmp/$set.png"
  "$tool" pack "$tmp/$set.png" "$root/assets/$set" --palette "$palette" --dither "$dither"
  "$tool" check "$root/assets/$set" >"$tmp/check.txt" || { cat "$tmp/check.txt" >&2; exit 1; }
  echo "assets/$set.gf1 .gf2 .gf3  (palette $palette, dither $dither)"
done <<SETS
vostrel  A ordered
gmwk     A ordered
menu     A none
help1    A none
help2    A none
help3    A none
crypt    A ordered
guess    A ordered
limb     B ordered
roulette B ordered
SETS
