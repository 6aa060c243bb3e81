#!/bin/bash
# Memory of a headless run by the length of its key script: the peak resident set
# (GNU time's maximum RSS) of runs that play every step of scripts from empty to the
# 16 MB limit, with min, median and max of RUNS runs each, and the peak above the
# empty script's. It asserts nothing.
#
#   bench/script_memory.sh [BINARY]      (default: build/gloamwick; RUNS=3)
#
# The scripts: lines of `x`, each typed at a poll of the sound question, which takes
# it and asks again (cheap to play, so the figure is the script's, not the game's);
# one line of `x` as long as the limit allows (one step of 16 million keys); and a
# thousand games of the soak's rounds, with a pipe as well as a file.
set -u
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN=${1:-$ROOT/build/gloamwick}
RUNS=${RUNS:-3}
[ -x "$BIN" ] || { echo "script_memory: no binary at $BIN"; exit 1; }
[ -x /usr/bin/time ] || { echo "script_memory: GNU time (/usr/bin/time, Debian package time) is needed"; exit 1; }

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
LIMIT=$((16 * 1024 * 1024))

# N lines of "x" (the last one without its line end when the size asks for it).
lines_of_x() { head -c "$1" < <(yes x) > "$2"; }

: > "$WORK/empty.txt"
lines_of_x $((1024 * 1024)) "$WORK/x-1MB.txt"
lines_of_x $((4 * 1024 * 1024)) "$WORK/x-4MB.txt"
lines_of_x $((LIMIT - 1)) "$WORK/x-16MB-1.txt"
head -c $((LIMIT - 1)) < <(yes x | tr -d '\n') > "$WORK/one-line-16MB-1.txt"
# A thousand games, as the soak plays them (sound card off).
GAMES=1000 bash -c "$(sed -n '/^round()/,/^}/p;/^script()/,/^}/p' "$ROOT/bench/soak.sh"); script off" \
  > "$WORK/games-1000.txt"

# The peak resident set of one run, in KB.
peak() {
  local keys=$1 how=$2
  if [ "$how" = pipe ]; then
    cat "$keys" | /usr/bin/time -f '%M' -o "$WORK/time" "$BIN" --headless --data "$ROOT/assets" --keys /dev/stdin \
      > /dev/null 2> /dev/null
  else
    /usr/bin/time -f '%M' -o "$WORK/time" "$BIN" --headless --data "$ROOT/assets" --keys "$keys" \
      > /dev/null 2> /dev/null
  fi
  tail -n 1 "$WORK/time"
}

# min, median and max of the numbers on standard input, as MB.
summary() {
  sort -n | awk '{ v[NR] = $1 } END { printf "%7.1f %7.1f %7.1f", v[1] / 1024, v[int((NR + 1) / 2)] / 1024, v[NR] / 1024 }'
}

printf '%-26s %9s  %7s %7s %7s  %s\n' "script" "bytes" "min" "median" "max" "median above empty (MB)"
base=""
for entry in empty.txt:file x-1MB.txt:file x-4MB.txt:file x-16MB-1.txt:file one-line-16MB-1.txt:file \
  games-1000.txt:file games-1000.txt:pipe x-16MB-1.txt:pipe; do
  name=${entry%%:*}
  how=${entry##*:}
  figures=$(for _ in $(seq "$RUNS"); do peak "$WORK/$name" "$how"; done | summary)
  median=$(echo "$figures" | awk '{ print $2 }')
  [ -z "$base" ] && base=$median
  label=$name
  [ "$how" = pipe ] && label="$name (pipe)"
  printf '%-26s %9d  %s  %+.1f\n' "$label" "$(stat -c %s "$WORK/$name")" "$figures" \
    "$(awk -v m="$median" -v b="$base" 'BEGIN { print m - b }')"
done
