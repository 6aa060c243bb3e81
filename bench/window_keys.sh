#!/bin/bash
# How long a key waits to reach the keyboard while the window is toggled to full
# screen and back and resized, again and again, under a virtual X server. Keys are
# typed at the sound question, which drops every key but y and n, so the screen stays
# as it is. Prints the window's own figure (key event to keyboard at worst) beside
# the same keys typed with the window left alone. Reports figures; asserts nothing.
#
#   bench/window_keys.sh [BINARY]        (default: build/gloamwick; ROUNDS=200)
#
# Needs xvfb and xdotool.
set -u
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN=${1:-$ROOT/build/gloamwick}
ROUNDS=${ROUNDS:-200}
for tool in Xvfb xdotool; do
  command -v $tool >/dev/null || { echo "window_keys: needs $tool (apt-get install xvfb xdotool)"; exit 1; }
done
[ -x "$BIN" ] || { echo "window_keys: no binary at $BIN"; exit 1; }

WORK=$(mktemp -d)
XPID=""
APP=""
cleanup() {
  [ -n "$APP" ] && kill "$APP" 2>/dev/null
  [ -n "$XPID" ] && kill "$XPID" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp 3>"$WORK/display" 2>/dev/null &
XPID=$!
for _ in $(seq 50); do [ -s "$WORK/display" ] && break; sleep 0.1; done
export DISPLAY=:$(cat "$WORK/display")

window() {
  for _ in $(seq 100); do
    W=$(xdotool search --name '^Gloamwick$' 2>/dev/null | head -1)
    [ -n "$W" ] && { echo "$W"; return; }
    sleep 0.05
  done
}

run() {  # run LABEL STORM: STORM yes toggles and resizes between the keys
  # A settings folder of its own: the sizes it leaves the window at are not the user's.
  XDG_CONFIG_HOME="$WORK/config" SDL_AUDIODRIVER=dummy GLOAM_DESKTOP_STATS=1 \
    "$BIN" --data "$ROOT/assets" >/dev/null 2>"$WORK/log" &
  APP=$!
  W=$(window)
  sleep 1
  local start end i
  start=$(date +%s.%N)
  # In bursts of ten keys and nine switches, as fast as the server takes them, so
  # that the window finds many events waiting at once and ends each burst switched.
  local burst=()
  for ((i = 0; i < 10; i++)); do
    if [ "$2" = yes ] && [ "$i" -lt 9 ]; then burst+=(F11 x); else burst+=(x x); fi
  done
  for ((i = 0; i < ROUNDS / 10; i++)); do
    xdotool key --window "$W" --delay 0 "${burst[@]}"
    [ "$2" = yes ] && xdotool windowsize "$W" $((640 + (i % 7) * 80)) $((480 + (i % 5) * 60))
  done
  end=$(date +%s.%N)
  # Through the intro to the menu, and q ends the program.
  xdotool key --window "$W" n; sleep 0.3
  xdotool key --window "$W" space; sleep 0.3
  xdotool key --window "$W" space; sleep 0.5
  xdotool key --window "$W" q
  for _ in $(seq 100); do kill -0 "$APP" 2>/dev/null || break; sleep 0.05; done
  kill "$APP" 2>/dev/null
  APP=""
  printf '%-34s %s (%d rounds in %.1f s)\n' "$1:" \
    "$(sed -n 's/^desktop: \(key event to keyboard at worst [0-9]* ms\).*/\1/p' "$WORK/log")" "$ROUNDS" \
    "$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')"
}

run "keys alone" no
run "keys among toggles and resizes" yes
