#!/bin/bash
# Measures the window backend under a virtual X server: processor use of the menu
# left alone, how soon a picture file that changed shows, the time to the first
# frame (and the memory then), how fast a key takes effect, and the sound's latency, processor use and
# joins (captured through SDL's disk driver). Reports figures; asserts nothing.
#
#   bench/desktop_cpu.sh [BINARY [BASELINE]]    (default: build/gloamwick)
#
# With a BASELINE binary (an earlier build, say) the idle menu of both is measured in
# the same run, one after the other, for a fair comparison.
#
# Needs xvfb, xdotool, imagemagick (import) and python3. The binary is started as
# `BINARY --data DIR`, with its settings and screenshots kept in a scratch folder.
set -u
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN=${1:-$ROOT/build/gloamwick}
BASELINE=${2:-}
IDLE_SECONDS=${IDLE_SECONDS:-20}
for tool in Xvfb xdotool import python3; do
  command -v $tool >/dev/null || { echo "desktop_cpu: needs $tool (apt-get install xvfb xdotool imagemagick python3)"; exit 1; }
done
[ -x "$BIN" ] || { echo "desktop_cpu: no binary at $BIN"; exit 1; }
[ -z "$BASELINE" ] || [ -x "$BASELINE" ] || { echo "desktop_cpu: no baseline binary at $BASELINE"; exit 1; }

WORK=$(mktemp -d)
XPID=""
APP=""
cleanup() {
  [ -n "$APP" ] && kill "$APP" 2>/dev/null
  [ -n "$XPID" ] && kill "$XPID" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT

# A data folder with the shipped pictures, and intro sounds that never fall silent
# on their own: any run of silence inside them in the capture is a gap we made.
mkdir "$WORK/data"
cp "$ROOT"/assets/*.gf? "$WORK/data/"
python3 - "$WORK/data" <<'PY'
import math, struct, sys
def wave(path, rate, channels, seconds, hz):
    frames = int(rate * seconds)
    data = bytearray()
    for i in range(frames):
        v = 128 + int(round(90 * math.sin(2 * math.pi * hz * i / rate)))
        if v == 128: v = 129
        data += bytes([v]) * channels
    head = b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVEfmt " + struct.pack(
        "<IHHIIHH", 16, 1, channels, rate, rate * channels, channels, 8) + b"data" + struct.pack("<I", len(data))
    open(path, "wb").write(head + data)
d = sys.argv[1]
wave(d + "/hah.dat", 11025, 1, 1.6, 330)
wave(d + "/theme.dat", 22050, 2, 4.0, 220)
wave(d + "/wind.dat", 22050, 1, 3.0, 110)
PY

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$WORK/display" 2>/dev/null &
XPID=$!
for _ in $(seq 50); do [ -s "$WORK/display" ] && break; sleep 0.1; done
export DISPLAY=:$(cat "$WORK/display")
# The window's remembered size and its screenshots stay out of the user's folders.
export XDG_CONFIG_HOME="$WORK/config" XDG_PICTURES_DIR="$WORK/pictures"

cpu_ticks() { awk '{print $14 + $15}' /proc/$1/stat; }
window() {
  for _ in $(seq 100); do
    W=$(xdotool search --name '^Gloamwick$' 2>/dev/null | head -1)
    [ -n "$W" ] && { echo "$W"; return; }
    sleep 0.05
  done
}
key() { xdotool key --window "$W" "$@"; }
type_line() { xdotool type --window "$W" --delay 30 "$1"; key Return; }
start() {  # start AUDIO_DRIVER LOGNAME [BINARY]
  LAUNCH=$(date +%s.%N)
  SDL_AUDIODRIVER=$1 SDL_DISKAUDIOFILE="$WORK/capture.raw" GLOAM_DESKTOP_STATS=1 \
    "${3:-$BIN}" --data "$WORK/data" >/dev/null 2>"$WORK/$2" &
  APP=$!
  W=$(window)
}
finish() {  # q at the menu ends the program
  key q
  for _ in $(seq 100); do kill -0 "$APP" 2>/dev/null || break; sleep 0.05; done
  kill "$APP" 2>/dev/null
  APP=""
}
HZ=$(getconf CLK_TCK)

idle_menu() {  # idle_menu BINARY LABEL
  a=$(cpu_ticks "$APP"); sleep "$IDLE_SECONDS"; b=$(cpu_ticks "$APP")
  python3 -c "print('processor use of the idle menu%s: %.2f%% of one core over %s s' % ('$2', 100.0 * ($b - $a) / $HZ / $IDLE_SECONDS, $IDLE_SECONDS))"
}
to_menu() { key n; sleep 0.5; key space; sleep 0.5; key space; sleep 2; }

# Start to first frame and resident memory at the sound question, FIRST_RUNS starts
# each (of the baseline too, interleaved), with the renderer the window chose.
FIRST_RUNS=${FIRST_RUNS:-5}
first_frame() {  # first_frame BINARY LABEL
  start dummy first.log "$1"
  sleep 1
  awk '/^VmRSS:/ { r = $2 } /^VmHWM:/ { h = $2 } END { printf "%.1f %.1f\n", r / 1024, h / 1024 }' \
    "/proc/$APP/status" >> "$WORK/$2.mem"
  key n; sleep 0.3
  finish
  f=$(sed -n 's/.*wall clock \([0-9.]*\).*/\1/p' "$WORK/first.log")
  [ -n "$f" ] && python3 -c "print('%.1f' % (1000 * ($f - $LAUNCH)))" >> "$WORK/$2.first"
  sed -n 's/^desktop: video \([^,]*\), renderer \([^,]*\),.*/video \1, renderer \2/p' "$WORK/first.log" > "$WORK/$2.renderer"
}
spread() {  # min, median and max of column $2 of file $1
  awk -v c="$2" '{ print $c }' "$1" | sort -g | awk '{ v[NR] = $1 } END {
    if (NR == 0) { printf "?"; exit }
    m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "min %.1f, median %.1f, max %.1f", v[1], m, v[NR] }'
}
echo "== start to first frame, $FIRST_RUNS starts (audio: dummy device) =="
labels=(new); bins=("$BIN")
[ -n "$BASELINE" ] && { labels+=(baseline); bins+=("$BASELINE"); }
for ((r = 0; r < FIRST_RUNS; r++)); do
  for k in "${!bins[@]}"; do first_frame "${bins[$k]}" "${labels[$k]}"; done
done
for k in "${!bins[@]}"; do
  l=${labels[$k]}
  echo "${bins[$k]} ($(cat "$WORK/$l.renderer")):"
  echo "  start to first frame (ms): $(spread "$WORK/$l.first" 1)"
  echo "  resident at the sound question (MB): $(spread "$WORK/$l.mem" 1); peak $(spread "$WORK/$l.mem" 2)"
done

if [ -n "$BASELINE" ]; then
  echo "== menu left alone, baseline $BASELINE (audio: dummy device) =="
  start dummy baseline.log "$BASELINE"
  sleep 1; to_menu
  idle_menu "$BASELINE" " (baseline)"
  finish
fi

echo "== menu left alone (audio: dummy device) =="
start dummy menu.log
sleep 1; to_menu
idle_menu "$BIN" ""
# The menu loads its picture on every pass: a band file replaced while it waits
# shows by the next pass. Timed from the replacement to the first capture that
# differs (a capture takes some 10 to 40 ms, so the figure is a little high).
import -window "$W" "$WORK/before.png"
cp "$WORK/data/menu.gf1" "$WORK/menu.gf1.kept"
cp "$WORK/data/help1.gf1" "$WORK/data/menu.gf1.new"
CHANGED=$(date +%s.%N)
mv "$WORK/data/menu.gf1.new" "$WORK/data/menu.gf1"
SHOWN=""
for _ in $(seq 100); do
  import -window "$W" "$WORK/now.png"
  cmp -s "$WORK/before.png" "$WORK/now.png" || { SHOWN=$(date +%s.%N); break; }
done
[ -n "$SHOWN" ] && python3 -c "print('picture file changed to its first capture: %.0f ms' % (1000 * ($SHOWN - $CHANGED)))"
# Put back whole (a copy in place could be read half written, and the menu would end
# through its error message).
cp "$WORK/menu.gf1.kept" "$WORK/data/menu.gf1.new"
mv "$WORK/data/menu.gf1.new" "$WORK/data/menu.gf1"
sleep 0.5
key h; sleep 0.5; key Escape; sleep 0.5   # a key that changes the screen
finish
FIRST=$(sed -n 's/.*wall clock \([0-9.]*\).*/\1/p' "$WORK/menu.log")
[ -n "$FIRST" ] && python3 -c "print('start to first frame: %.0f ms' % (1000 * ($FIRST - $LAUNCH)))"
grep '^desktop:' "$WORK/menu.log"

echo "== intro sounds through the card (audio: disk capture) =="
rm -f "$WORK/capture.raw"
start disk card.log
sleep 1
key y
sleep 1.8   # into the second sound
a=$(cpu_ticks "$APP"); sleep 3; b=$(cpu_ticks "$APP")
python3 -c "print('processor use while a sound plays: %.2f%% of one core' % (100.0 * ($b - $a) / $HZ / 3))"
sleep 6
finish
grep '^desktop:' "$WORK/card.log"
cp "$WORK/capture.raw" "$WORK/card.raw" 2>/dev/null

echo "== speaker sweeps of a game (audio: disk capture) =="
rm -f "$WORK/capture.raw"
start disk sweep.log
sleep 1
key n; sleep 0.3; key space; sleep 0.3; key space; sleep 0.5
key c; sleep 0.5
type_line Ann; type_line Bob; sleep 0.3
key Return   # ends the wait; the first field entry then gets an empty line
sleep 1
type_line q; sleep 0.5
finish
cp "$WORK/capture.raw" "$WORK/sweep.raw" 2>/dev/null

python3 - "$WORK/card.raw" "$WORK/sweep.raw" <<'PY'
import array, sys
RATE = 44100
def sounds(path):
    d = array.array("h")
    try:
        d.frombytes(open(path, "rb").read())
    except OSError:
        return None, []
    left = d[0::2]
    runs, start = [], None
    for i, s in enumerate(left):
        if s == 0:
            if start is None: start = i
        elif start is not None:
            runs.append((start, i - start)); start = None
    if start is not None: runs.append((start, len(left) - start))
    spans, pos = [], 0
    for st, ln in runs:
        if ln >= RATE * 0.03:
            if st > pos: spans.append((pos, st))
            pos = st + ln
    if pos < len(left): spans.append((pos, len(left)))
    out = []
    for a, b in spans:
        inner = [ln for st, ln in runs if a < st and st + ln < b and ln >= 8]
        out.append((a / RATE, (b - a) / RATE, len(inner), max(inner, default=0)))
    return left, out
for name, path in (("card", sys.argv[1]), ("speaker", sys.argv[2])):
    left, found = sounds(path)
    if left is None:
        print(name + ": no capture"); continue
    print("%s capture: %.2f s" % (name, len(left) / RATE))
    for start, length, gaps, longest in found:
        print("  sound at %7.3f s lasting %.3f s: %d silent runs of 8+ samples inside (longest %d)" % (start, length, gaps, longest))
PY
echo "(card sounds made: 1.600 s at 11,025 Hz, 4.000 s stereo at 22,050 Hz, 3.000 s at 22,050 Hz; the card's"
echo " time constant plays them a little slower. A sweep of 41 tones of 0.1 tick lasts 0.225 s.)"
