#!/bin/bash
# Runs every fuzz target in turn for SECONDS each, starting from the committed corpus
# in fuzz/corpus/TARGET (never written to: what a run finds goes to a work corpus in
# the build folder). A crash, a leak, undefined behaviour or a time-out stops that
# target, leaves its input in BUILD/fuzz-findings and makes the script fail once
# every target has had its turn.
#
#   fuzz/run.sh BUILD SECONDS
set -u
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:?build folder}
SECONDS_EACH=${2:-60}
FINDINGS="$BUILD/fuzz-findings"
mkdir -p "$FINDINGS"
passed=0
failed=0
for source in "$ROOT"/fuzz/*_fuzz.cpp; do
  target=$(basename "$source" .cpp)
  binary="$BUILD/fuzz/$target"
  if [ ! -x "$binary" ]; then
    echo "fuzz: $target was not built"
    failed=$((failed + 1))
    continue
  fi
  work="$BUILD/fuzz-corpus/$target"
  mkdir -p "$work"
  log="$BUILD/fuzz-$target.log"
  "$binary" -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$FINDINGS/$target-" "$work" "$ROOT/fuzz/corpus/$target" > "$log" 2>&1
  status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1)
  if [ "$status" -eq 0 ]; then
    echo "fuzz: $target: ${runs:-?} runs in ${SECONDS_EACH} s, ${cov:-cov: ?}, nothing found"
    passed=$((passed + 1))
  else
    echo "fuzz: $target FOUND A FAILURE (status $status); its input is in $FINDINGS:"
    grep -E 'ERROR|SUMMARY|runtime error|Test unit written' "$log" | head -5 | sed 's/^/    /'
    failed=$((failed + 1))
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
