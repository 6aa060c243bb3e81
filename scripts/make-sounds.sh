#!/bin/sh
# Makes the nine wave files in assets/ from their sources:
#   sh scripts/make-sounds.sh BUILD_DIR
# BUILD_DIR is a configured CMake build folder; the tool gloamwick-sounds is built
# there if needed. The laugh needs espeak-ng and sox (Debian packages of those names).
set -eu
build=${1:?"usage: make-sounds.sh BUILD_DIR"}
root=$(cd "$(dirname "$0")/.." && pwd)
assets="$root/assets"
tool="$build/tools/sounds/gloamwick-sounds"
if [ -f "$build/CMakeCache.txt" ]; then
  cmake --build "$build" --target gloamwick-sounds >/dev/null
fi
[ -x "$tool" ] || { echo "make-sounds.sh: no $tool" >&2; exit 1; }
for program in espeak-ng sox; do
  command -v "$program" >/dev/null || { echo "make-sounds.sh: $program is missing" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The laugh: spoken with falling pitch, taken down four semitones and slightly
# driven, with a little room for its echo; the tool darkens it and adds the crypt.
espeak-ng -m -v en+m3 -s 230 -w "$work/laugh.wav" -f "$assets/sounds/laugh.ssml"
sox -R -D "$work/laugh.wav" -L -t raw -e floating-point -b 32 -c 1 -r 11025 "$work/laugh.f32" \
  pitch -400 overdrive 3 pad 0.05 0.25
"$tool" hah "$assets/hah.dat" --voice "$work/laugh.f32" --voice-rate 11025

for name in theme wind rumble worse scream butch empty bang; do
  "$tool" "$name" "$assets/$name.dat"
done
echo "make-sounds.sh: wrote the nine .dat files in $assets"
