#!/bin/sh
# Every #include "..." of a source file names its own floor or one below it. The
# floors, from the top: host, shell, games, sound, console, machine. Within the
# machine, only the desktop backend includes SDL, only the web backend and the web
# page's entry include Emscripten, and the backends stand above the rest of the
# machine.
src="$1"
status=0
rank() {
  case "$1" in
    host/*) echo 6 ;;
    shell/*) echo 5 ;;
    games/*) echo 4 ;;
    sound/*) echo 3 ;;
    console/*) echo 2 ;;
    machine/backends/*) echo 1 ;;
    machine/*) echo 0 ;;
    *) echo -1 ;;
  esac
}
cd "$src" || exit 2
for file in $(find . -name '*.cpp' -o -name '*.h' | sed 's#^\./##' | sort); do
  own=$(rank "$file")
  for inc in $(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file"); do
    r=$(rank "$inc")
    [ "$r" -lt 0 ] && continue
    if [ "$r" -gt "$own" ]; then
      echo "$file includes $inc, a floor above its own"
      status=1
    fi
    # The program never knows which backend runs it.
    if [ "$own" -ge 2 ] && [ "$own" -le 5 ] && [ "$r" -eq 1 ]; then
      echo "$file includes $inc, a backend"
      status=1
    fi
  done
  case "$file" in
    machine/backends/desktop/*) ;;
    *) if grep -q '#include <SDL' "$file"; then echo "$file includes SDL"; status=1; fi ;;
  esac
  case "$file" in
    machine/backends/web/*|host/web_main.cpp) ;;
    *) if grep -q '#include <emscripten' "$file"; then echo "$file includes Emscripten"; status=1; fi ;;
  esac
done
[ $status -eq 0 ] && echo "every include stays on its floor or below"
exit $status
