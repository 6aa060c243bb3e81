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
put host/online_run.cpp '#include "net/host_session.h"' '#include "relay/rooms.h"' '#include "protocol/messages.h"'
put host/web_main.cpp '#include "net/room_run.h"' '#include <emscripten/emscripten.h>'
put host/web_options.cpp '#include <emscripten/html5.h>'
put net/host_session.cpp '#include "net/relay_client.h"' '#include "protocol/messages.h"' '#include "machine/backend.h"'
put net/relay_client_web.cpp '#include "protocol/room_code.h"' '#include <emscripten/websocket.h>'
put relay/rooms.cpp '#include "relay/rate_limit.h"' '#include "protocol/room_code.h"'
put protocol/messages.cpp '#include "protocol/room_code.h"' '#include "machine/key_names.h"' '#include "machine/cp437.h"' \
  '#include "machine/keyboard.h"'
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
put backends/headless/headless_backend.cpp '#include "net/online_session.h"'
put backends/realtime/idle_streak.cpp '#include "net/messages.h"'
put backends/desktop/key_map.cpp '#include "relay/rooms.h"'
put backends/web/web_keys.cpp '#include "protocol/messages.h"'
put net/messages.cpp '#include "relay/rooms.h"'
put net/follower_backend.h '#include "backends/realtime/pacer.h"'
put net/state_digest.cpp '#include "games/games.h"'
put net/online_run.cpp '#include "host/outputs.h"'
put net/relay_client_socket.cpp '#include <emscripten/websocket.h>'
put relay/relay_main.cpp '#include "machine/key_names.h"'
put relay/rooms.h '#include "net/messages.h"'
put relay/relay_socket.cpp '#include "backends/headless/headless_backend.h"' '#include <SDL.h>'
put relay/page_files.cpp '#include "shell/main_menu.h"'
put protocol/tokens.cpp '#include "machine/screen.h"'
put protocol/clock_runs.cpp '#include "net/online_backend.h"'
put protocol/room_code.cpp '#include "relay/rooms.h"'
put protocol/address.cpp '#include "backends/web/web_keys.h"'
put protocol/messages.h '#include "host/run.h"'
put console/input.cpp '#include "net/online_session.h"'
put games/guess_where.cpp '#include "protocol/room_code.h"'
put sound/relay_sound.cpp '#include "relay/rooms.h"'
put machine/keyboard.cpp '#include "protocol/messages.h"'
put host/run.cpp '#include <emscripten/emscripten.h>'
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
  "backends/headless/capture.cpp includes Emscripten" \
  "backends/headless/headless_backend.cpp includes net/online_session.h, the network, from a backend" \
  "backends/realtime/idle_streak.cpp includes net/messages.h, the network, from a backend" \
  "backends/desktop/key_map.cpp includes relay/rooms.h, the relay, from a backend" \
  "backends/web/web_keys.cpp includes protocol/messages.h, the protocol, from a backend" \
  "net/messages.cpp includes relay/rooms.h, the relay, from the network" \
  "net/follower_backend.h includes backends/realtime/pacer.h, a backend, from the network" \
  "net/state_digest.cpp includes games/games.h, a floor above its own" \
  "net/online_run.cpp includes host/outputs.h, a floor above its own" \
  "net/relay_client_socket.cpp includes Emscripten" \
  "relay/relay_main.cpp includes machine/key_names.h, the machine, from the relay" \
  "relay/rooms.h includes net/messages.h, the network, from the relay" \
  "relay/relay_socket.cpp includes backends/headless/headless_backend.h, a backend, from the relay" \
  "relay/relay_socket.cpp includes SDL" \
  "relay/page_files.cpp includes shell/main_menu.h, a floor above its own" \
  "protocol/tokens.cpp includes machine/screen.h, the machine beyond its key names, from the protocol" \
  "protocol/clock_runs.cpp includes net/online_backend.h, the network, from the protocol" \
  "protocol/room_code.cpp includes relay/rooms.h, the relay, from the protocol" \
  "protocol/address.cpp includes backends/web/web_keys.h, a backend, from the protocol" \
  "protocol/messages.h includes host/run.h, a floor above its own" \
  "console/input.cpp includes net/online_session.h, a backend" \
  "games/guess_where.cpp includes protocol/room_code.h, a backend" \
  "sound/relay_sound.cpp includes relay/rooms.h, a backend" \
  "machine/keyboard.cpp includes protocol/messages.h, a floor above its own" \
  "host/run.cpp includes Emscripten"; do
  if ! echo "$out" | grep -qxF "$expected"; then
    echo "not named: $expected"
    status=1
  fi
done
# And nothing but the breaks: what keeps the walls is never named.
named=$(echo "$out" | wc -l)
if [ "$named" -ne 33 ]; then
  echo "$out"
  echo "the wall check names $named lines where 33 walls are broken"
  status=1
fi
[ $status -eq 0 ] && echo "the wall check names each of 33 broken walls, and passes a tree that keeps them"
exit $status
