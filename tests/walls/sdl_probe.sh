#!/bin/sh
# The game's floors do not see SDL: the probe without SDL compiles against the program
# library, and the same probe with it fails, for want of SDL's header.
#   sdl_probe.sh BUILD_DIR
build="$1"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! cmake --build "$build" --target gloamwick_wall_control >"$log" 2>&1; then
  cat "$log"
  echo "the probe without SDL does not compile: the wall check proves nothing"
  exit 1
fi
if cmake --build "$build" --target gloamwick_wall_probe >"$log" 2>&1; then
  echo "a game file that includes SDL compiled against the program library"
  exit 1
fi
if ! grep -q 'SDL\.h' "$log"; then
  cat "$log"
  echo "the probe failed, but not for want of SDL.h"
  exit 1
fi
echo "the program library does not reach SDL; without SDL the same probe compiles"
