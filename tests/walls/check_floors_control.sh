#!/bin/sh
# The wall check itself: on a tree that breaks each wall once it names every break
# and fails; on a tree that keeps them all it passes.
#   check_floors_control.sh CHECK_FLOORS_SCRIPT
check="$1"
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
put() {  # put FILE LINE...
  mkdir -p "$tree/$(dirname "$1")"
  file="$tree/$1"
  shift
  for line in "$@"; do echo "$line" >>"$file"; done
}
# A tree that keeps every wall.
put host/main.cpp '#include "backends/desktop/desktop_backend.h"' '#include "shell/main_menu.h"'
put games/game.cpp '#include "console/console.h"' '#include "machine/machine.h"'
put backends/desktop/desktop_backend.cpp '#include "backends/realtime/pacer.h"' '#include "machine/screen.h"' '#include <SDL.h>'
put backends/realtime/pacer.cpp '#include "machine/backend.h"'
put backends/web/web_backend.cpp '#include <emscripten/emscripten.h>'
if ! out=$(sh "$check" "$tree"); then
  echo "$out"
  echo "the wall check refuses a tree that keeps every wall"
  exit 1
fi
# Then each wall broken once.
put backends/desktop/replay.cpp '#include "backends/headless/key_script.h"'
put backends/realtime/tone_queue.cpp '#include "backends/web/web_audio.h"'
put backends/headless/headless_backend.cpp '#include "console/console.h"'
put games/frame.cpp '#include "backends/realtime/shown_frame.h"'
put sound/speaker.cpp '#include "net/messages.h"'
put console/console.cpp '#include "games/games.h"'
put machine/machine.cpp '#include "backends/headless/headless_backend.h"'
put shell/menu.cpp '#include <SDL.h>'
put backends/headless/capture.cpp '#include <emscripten/html5.h>'
if out=$(sh "$check" "$tree"); then
  echo "the wall check passes a tree that breaks its walls"
  exit 1
fi
status=0
for expected in \
  "backends/desktop/replay.cpp includes backends/headless/key_script.h, another backend" \
  "backends/realtime/tone_queue.cpp includes backends/web/web_audio.h, another backend" \
  "backends/headless/headless_backend.cpp includes console/console.h, a floor above its own" \
  "games/frame.cpp includes backends/realtime/shown_frame.h, a backend" \
  "sound/speaker.cpp includes net/messages.h, a backend" \
  "console/console.cpp includes games/games.h, a floor above its own" \
  "machine/machine.cpp includes backends/headless/headless_backend.h, a floor above its own" \
  "shell/menu.cpp includes SDL" \
  "backends/headless/capture.cpp includes Emscripten"; do
  if ! echo "$out" | grep -qxF "$expected"; then
    echo "not named: $expected"
    status=1
  fi
done
[ $status -eq 0 ] && echo "the wall check names each of nine broken walls, and passes a tree that keeps them"
exit $status
