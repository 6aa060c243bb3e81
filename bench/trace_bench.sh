#!/bin/bash
# What the trace costs a long headless run: GAMES games of all four kinds through the
# menu (sound card off) and Q, run RUNS times untraced and RUNS times with --trace to a file,
# alternating. Reports the wall time of each (min, median, max), the ratio of the
# medians and the trace's size. With a BASELINE binary (an earlier build, say) both
# are measured in the same run, one after the other, and their traces are compared
# byte for byte. Asserts nothing.
#
#   bench/trace_bench.sh [BINARY [BASELINE]]    (default: build/gloamwick; GAMES=10000 RUNS=5)
set -u
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN=${1:-$ROOT/build/gloamwick}
BASELINE=${2:-}
GAMES=${GAMES:-10000}
RUNS=${RUNS:-5}
[ -x "$BIN" ] || { echo "trace_bench: no binary at $BIN"; exit 1; }
[ -z "$BASELINE" ] || [ -x "$BASELINE" ] || { echo "trace_bench: no baseline binary at $BASELINE"; exit 1; }

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

# Eight games and the help pages a round, each step aimed at the input point it is
# for; the key that ends a game's last wait is the menu's next key.
round() {
  printf '%s\n' "@poll c" "@line Ann<Enter>" "@line Bob<Enter>" "@wait <Shift>" \
    "@line a1<Enter>" "@line b1<Enter>" "@line a2<Enter>" "@line b2<Enter>" "@line a3<Enter>" "@wait g"
  printf '%s\n' "@line Ann<Enter>" "@line Bob<Enter>" "@wait <Shift>"
  for _ in 1 2 3 4 5 6 7 8; do printf '%s\n' "@line 101<Enter>"; done
  printf '%s\n' "@wait l"
  printf '%s\n' "@line Ann<Enter>" "@line Bob<Enter>" "@line 1<Enter>" "@wait <Shift>" "@poll a" "@wait r"
  printf '%s\n' "@line Ann<Enter>" "@line Bob<Enter>" "@wait <Shift>" "@line 2.5<Enter>" "@poll <Space>" \
    "@line 2.5<Enter>" "@poll <Esc>"
  printf '%s\n' "@poll c" "@line Ann<Enter>" "@line Bob<Enter>" "@wait <Shift>" "@line b2<Enter>" "@line q<Enter>"
  printf '%s\n' "@poll g" "@line Ann<Enter>" "@line Bob<Enter>" "@wait <Shift>" "@line 0<Enter>"
  printf '%s\n' "@poll l" "@line Ann<Enter>" "@line Bob<Enter>" "@line 9<Enter>" "@wait <Shift>" "@poll <Esc>"
  printf '%s\n' "@poll r" "@line Ann<Enter>" "@line Bob<Enter>" "@wait <Shift>" "@line 3<Enter>" "@poll <Esc>"
  printf '%s\n' "@poll h" "@wait <Shift>" "@wait <Shift>" "@wait <Shift>"
}
{
  printf '%s\n' "n" "@wait <Shift>" "@wait <Shift>"
  for ((i = 0; i < (GAMES + 7) / 8; i++)); do round; done
  # Q at the menu ends the run (rather than the idle stop's minute of menu passes).
  printf '%s\n' "@poll q"
} > "$WORK/keys.txt"

# Wall seconds of one run: run BINARY OUTPUT_NAME [ARGS...]
run() {
  local bin=$1 name=$2 start end
  shift 2
  start=$(date +%s.%N)
  "$bin" --headless --data "$ROOT/assets" --keys "$WORK/keys.txt" "$@" > /dev/null 2> "$WORK/stderr"
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", b - a }' >> "$WORK/$name"
}
stats() {  # min, median and max of the figures in a file
  sort -g "$1" | awk '{ v[NR] = $1 } END {
    m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "min %.3f s, median %.3f s, max %.3f s", v[1], m, v[NR] }'
}
median() { sort -g "$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "trace_bench: $GAMES games a run, $RUNS runs each"
labels=(new)
bins=("$BIN")
if [ -n "$BASELINE" ]; then labels+=(baseline); bins+=("$BASELINE"); fi
for ((r = 0; r < RUNS; r++)); do
  for k in "${!bins[@]}"; do
    run "${bins[$k]}" "${labels[$k]}.plain"
    run "${bins[$k]}" "${labels[$k]}.traced" --trace "$WORK/${labels[$k]}.jsonl"
  done
done
for k in "${!bins[@]}"; do
  l=${labels[$k]}
  echo "== ${bins[$k]} =="
  echo "  untraced:        $(stats "$WORK/$l.plain")"
  echo "  traced to file:  $(stats "$WORK/$l.traced")"
  awk -v a="$(median "$WORK/$l.plain")" -v b="$(median "$WORK/$l.traced")" \
    'BEGIN { printf "  traced/untraced: %.2fx (medians)\n", b / a }'
  echo "  trace: $(wc -l < "$WORK/$l.jsonl") lines, $(($(stat -c %s "$WORK/$l.jsonl") / 1048576)) MB"
done
if [ -n "$BASELINE" ]; then
  if cmp -s "$WORK/new.jsonl" "$WORK/baseline.jsonl"; then
    echo "traces: byte for byte the same"
  else
    echo "traces: DIFFER ($(cmp "$WORK/new.jsonl" "$WORK/baseline.jsonl" 2>&1 | head -1))"
  fi
fi
