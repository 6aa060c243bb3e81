#!/bin/sh
# Every #include "..." of a source file names a floor its own may stand on:
#   host      everything.
#   shell, games, sound, console (the program, in that order from the top): its own
#             floor, the program's floors below it and the machine; never a backend,
#             never playing together (net, relay, protocol), never the host.
#   backends  each backend (backends/headless, backends/desktop, backends/web) the
#             machine, the real-time part the window and the page share
#             (backends/realtime) and itself, never another backend; the shared part
#             the machine alone; none of them the network, the relay or the protocol.
#   net       the machine, the protocol and itself: the sessions stand on the
#             machine's Backend, never on a backend, the relay, the program or the host.
#   relay     the protocol and itself, nothing of the game: not the machine, a
#             backend, the network, the program or the host.
#   protocol  itself and the machine's key names (machine/key_names.h,
#             machine/cp437.h, machine/keyboard.h), nothing else.
#   machine   itself alone.
# Only the desktop backend includes SDL, and only the web backend, the page's entries
# (host/web_*.cpp) and the page's relay client include Emscripten.
# Each broken wall is one line: the file, what it includes and which wall.
src="$1"
status=0
# The floor a path stands on, or nothing for a path on no floor (a header beside
# its file, one the build makes).
floor() {
  case "$1" in
    host/*) echo host ;;
    shell/*) echo shell ;;
    games/*) echo games ;;
    sound/*) echo sound ;;
    console/*) echo console ;;
    backends/*/*) echo "backends/$(echo "$1" | cut -d/ -f2)" ;;
    net/*) echo net ;;
    relay/*) echo relay ;;
    protocol/*) echo protocol ;;
    machine/*) echo machine ;;
    *) echo "" ;;
  esac
}
# The program's floors from the top; anything else is 0.
programRank() {
  case "$1" in
    shell) echo 4 ;;
    games) echo 3 ;;
    sound) echo 2 ;;
    console) echo 1 ;;
    *) echo 0 ;;
  esac
}
# The wall FILE breaks by including INC, or nothing when it keeps them all.
wall() {
  own=$(floor "$1")
  inc=$(floor "$2")
  [ -z "$inc" ] && return
  [ "$own" = "$inc" ] && return
  case "$own" in
    host) ;;
    shell|games|sound|console)
      case "$inc" in
        machine) ;;
        shell|games|sound|console)
          [ "$(programRank "$inc")" -gt "$(programRank "$own")" ] && echo "a floor above its own" ;;
        # The program never knows which backend runs it, nor that it is played together.
        backends/*|net|relay|protocol) echo "a backend" ;;
        *) echo "a floor above its own" ;;
      esac ;;
    backends/*)
      case "$inc" in
        machine|backends/realtime) ;;
        # The shared part includes no backend either: it stands on the machine alone.
        backends/*) echo "another backend" ;;
        # A backend runs one machine; playing together stands above it.
        net) echo "the network, from a backend" ;;
        relay) echo "the relay, from a backend" ;;
        protocol) echo "the protocol, from a backend" ;;
        *) echo "a floor above its own" ;;
      esac ;;
    net)
      case "$inc" in
        machine|protocol) ;;
        backends/*) echo "a backend, from the network" ;;
        relay) echo "the relay, from the network" ;;
        *) echo "a floor above its own" ;;
      esac ;;
    relay)
      case "$inc" in
        protocol) ;;
        machine) echo "the machine, from the relay" ;;
        backends/*) echo "a backend, from the relay" ;;
        net) echo "the network, from the relay" ;;
        *) echo "a floor above its own" ;;
      esac ;;
    protocol)
      case "$2" in
        machine/key_names.h|machine/cp437.h|machine/keyboard.h) return ;;
      esac
      case "$inc" in
        machine) echo "the machine beyond its key names, from the protocol" ;;
        backends/*) echo "a backend, from the protocol" ;;
        net) echo "the network, from the protocol" ;;
        relay) echo "the relay, from the protocol" ;;
        *) echo "a floor above its own" ;;
      esac ;;
    # The machine, and a file on no floor, include nothing of any floor but the machine's own.
    *) echo "a floor above its own" ;;
  esac
}
cd "$src" || exit 2
for file in $(find . -name '*.cpp' -o -name '*.h' | sed 's#^\./##' | sort); do
  for inc in $(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file"); do
    broken=$(wall "$file" "$inc")
    if [ -n "$broken" ]; then
      echo "$file includes $inc, $broken"
      status=1
    fi
  done
  case "$file" in
    backends/desktop/*) ;;
    *) if grep -q '#include <SDL' "$file"; then echo "$file includes SDL"; status=1; fi ;;
  esac
  case "$file" in
    backends/web/*|host/web_*.cpp|net/relay_client_web.cpp) ;;
    *) if grep -q '#include <emscripten' "$file"; then echo "$file includes Emscripten"; status=1; fi ;;
  esac
done
[ $status -eq 0 ] && echo "every include stays on its floor or below"
exit $status
