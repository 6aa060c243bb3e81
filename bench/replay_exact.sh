#!/bin/bash
# A headless visit of every game with the sound card on, recorded with --record, and
# the recording played again: for each, the end of the run and the size of the audio
# capture side by side, whether the traces and the captures are the same byte for
# byte, and where the traces first part. It asserts nothing.
#
#   bench/replay_exact.sh [BINARY]      (default: build/gloamwick)
set -u
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN=${1:-$ROOT/build/gloamwick}
[ -x "$BIN" ] || { echo "replay_exact: no binary at $BIN"; exit 1; }
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

intro=(y "<Esc>" "<Esc>" "<Esc>")
visit() {
  case $1 in
    crypt) printf '%s\n' "${intro[@]}" "@poll c" "@line Ann<Enter>Bob<Enter>" "@30 <Shift>" "@line a1<Enter>" \
      "@line b1<Enter>" "@line a2<Enter>" "@line b2<Enter>" "@line a3<Enter>" "@wait q" ;;
    guess) printf '%s\n' "${intro[@]}" "@poll g" "@line Cy<Enter>" "@line Di<Enter>" "@wait <Shift>" \
      "@line 101<Enter>" "@line 101<Enter>" "@line 101<Enter>" "@line 101<Enter>" "@line 101<Enter>" \
      "@line 101<Enter>" "@line 101<Enter>" "@line 101<Enter>" "@90 q" ;;
    limb) printf '%s\n' "${intro[@]}" "@poll l" "@line Ann<Enter>" "@line Bob<Enter>" "@line 1<Enter>" \
      "@wait <Esc>" "@poll a" "@wait q" ;;
    roulette) printf '%s\n' "${intro[@]}" "@poll r" "@line Ann<Enter>" "@line Bob<Enter>" "@wait <Esc>" \
      "@line 3<Enter>" "@poll+40 <Space>" "@line 4<Enter>" "@poll+77 <Space>" "@line 2.5<Enter>" "@poll <Esc>" "q" ;;
  esac
}

last_t() { tail -n 1 "$1" | sed -n 's/^{"t":\([^,]*\),.*/\1/p'; }

printf '%-9s %8s %8s  %10s %10s  %-6s %-6s  %s\n' visit "end" "replay" "capture" "replay" trace audio "first parting"
for game in crypt guess limb roulette; do
  visit "$game" > "$WORK/$game.keys"
  "$BIN" --headless --data "$ROOT/assets" --clock 19:10:27 --keys "$WORK/$game.keys" --record "$WORK/$game.rec" \
    --trace "$WORK/$game.1.jsonl" --audio-out "$WORK/$game.1.wav" 2> /dev/null
  "$BIN" --headless --data "$ROOT/assets" --keys "$WORK/$game.rec" \
    --trace "$WORK/$game.2.jsonl" --audio-out "$WORK/$game.2.wav" 2> /dev/null
  trace=same audio=same parting=-
  cmp -s "$WORK/$game.1.jsonl" "$WORK/$game.2.jsonl" || {
    trace=differ
    # Where the program's own events part (the script's `keys` events left out).
    parting=$(diff <(grep -v '"ev":"keys"' "$WORK/$game.1.jsonl") <(grep -v '"ev":"keys"' "$WORK/$game.2.jsonl") |
      sed -n '1{s/[acd,].*//;p}')
    [ -n "$parting" ] && parting="event line $parting: $(grep -v '"ev":"keys"' "$WORK/$game.1.jsonl" |
      sed -n "${parting}p" | cut -c1-60) against $(grep -v '"ev":"keys"' "$WORK/$game.2.jsonl" |
      sed -n "${parting}p" | cut -c1-24)"
  }
  cmp -s "$WORK/$game.1.wav" "$WORK/$game.2.wav" || audio=differ
  printf '%-9s %8s %8s  %10d %10d  %-6s %-6s  %s\n' "$game" "$(last_t "$WORK/$game.1.jsonl")" \
    "$(last_t "$WORK/$game.2.jsonl")" "$(stat -c %s "$WORK/$game.1.wav")" "$(stat -c %s "$WORK/$game.2.wav")" \
    "$trace" "$audio" "$parting"
done
