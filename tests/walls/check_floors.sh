#!/bin/sh
# Every #include "..." of a source file names its own floor or one below it. The
# program's floors, from the top: host, shell, games, sound, console, machine. The
# backends stand beside the program on the machine: each backend (backends/headless,
# backends/desktop, backends/web) includes the machine, the real-time part the
# window and the page share (backends/realtime) and itself, never another backend;
# the shared part includes the machine alone; the program includes no backend; only
# the host sees both sides. Only the desktop backend includes SDL, and only the web
# backend, the page's entry and the page's relay client include Emscripten.
src="$1"
status=0
rank() {
  case "$1" in
    host/*) echo 6 ;;
    shell/*) echo 5 ;;
    games/*) echo 4 ;;
    sound/*) echo 3 ;;
    console/*) echo 2 ;;
    backends/realtime/*) echo 1 ;;
    backends/*) echo 1 ;;
    # Playing together stands beside the backends, on the machine; the host uses it.
    net/*|relay/*|protocol/*) echo 1 ;;
    machine/*) echo 0 ;;
    *) echo -1 ;;
  esac
}
# The backend a path belongs to (headless, desktop, web, realtime), or nothing.
backend() {
  case "$1" in
    backends/*/*) echo "$1" | cut -d/ -f2 ;;
    *) echo "" ;;
  esac
}
cd "$src" || exit 2
for file in $(find . -name '*.cpp' -o -name '*.h' | sed 's#^\./##' | sort); do
  own=$(rank "$file")
  ownBackend=$(backend "$file")
  for inc in $(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file"); do
    r=$(rank "$inc")
    [ "$r" -lt 0 ] && continue
    incBackend=$(backend "$inc")
    if [ -n "$ownBackend" ]; then
      # A backend stands on the machine, the shared part and itself.
      if [ "$r" -gt 1 ]; then
        echo "$file includes $inc, a floor above its own"
        status=1
      elif [ -n "$incBackend" ] && [ "$incBackend" != "$ownBackend" ] && [ "$incBackend" != realtime ]; then
        echo "$file includes $inc, another backend"
        status=1
      elif [ "$ownBackend" = realtime ] && [ -n "$incBackend" ] && [ "$incBackend" != realtime ]; then
        echo "$file includes $inc, a backend, from the shared part"
        status=1
      fi
      continue
    fi
    if [ "$r" -gt "$own" ]; then
      echo "$file includes $inc, a floor above its own"
      status=1
    fi
    # The program never knows which backend runs it, nor that it is played together.
    if [ "$own" -ge 2 ] && [ "$own" -le 5 ] && [ "$r" -eq 1 ]; then
      echo "$file includes $inc, a backend"
      status=1
    fi
  done
  case "$file" in
    backends/desktop/*) ;;
    *) if grep -q '#include <SDL' "$file"; then echo "$file includes SDL"; status=1; fi ;;
  esac
  case "$file" in
    backends/web/*|host/web_main.cpp|net/relay_client_web.cpp) ;;
    *) if grep -q '#include <emscripten' "$file"; then echo "$file includes Emscripten"; status=1; fi ;;
  esac
done
[ $status -eq 0 ] && echo "every include stays on its floor or below"
exit $status
