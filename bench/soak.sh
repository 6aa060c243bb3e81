#!/bin/bash
# A long headless soak: GAMES games of all four kinds through the menu, won, lost to
# death and quit halfway, with the help pages between them, in one run with the sound
# card off and one with it on; then the same two runs with --audio-out. For each run it
# reports the games played, the peak and the final resident memory, and the open
# descriptors at the end (beyond the standard three; those the shell handed it are
# marked; the band file of the menu being drawn may show), read from /proc once every
# game is over, while the program waits on its trace. It asserts nothing: its status
# is 0 whenever it could run.
#
#   bench/soak.sh [BINARY]        (default: build/gloamwick; GAMES=10000)
#
# The run ends at the menu after the last game, polling with no key left until the
# idle stop: the final figures are read there, with every game over.
set -u
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN=${1:-$ROOT/build/gloamwick}
GAMES=${GAMES:-10000}
[ -x "$BIN" ] || { echo "soak: no binary at $BIN"; exit 1; }

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

# One round: eight games and the help pages. Steps are aimed at the kind of input
# point they are for, so that the wave player's polls between sound blocks do not
# take them; the key that ends a game's last wait stays in the buffer and is the
# menu's next key, as in the game itself. With the card on, Escape at the name
# screen's wait cuts the first turn sound short where the next key is polled.
round() {
  local sound=$1 cut
  if [ "$sound" = on ]; then cut="@wait <Esc>"; else cut="@wait <Shift>"; fi
  # Vevad Ere Dez, won by player 1 down column a; the winner's wait takes "g".
  printf '%s\n' "@poll c" "@line Ann<Enter>" "@line Bob<Enter>" "@wait <Shift>" \
    "@line a1<Enter>" "@line b1<Enter>" "@line a2<Enter>" "@line b2<Enter>" "@line a3<Enter>" "@wait g"
  # Zaroz Avova: eight rooms past the last one, and both players die.
  printf '%s\n' "@line Ann<Enter>" "@line Bob<Enter>" "@wait <Shift>"
  for _ in 1 2 3 4 5 6 7 8; do printf '%s\n' "@line 101<Enter>"; done
  printf '%s\n' "@wait l"
  # Ziz Uvez Eviz of one piece: player 2 cuts it and wins.
  printf '%s\n' "@line Ann<Enter>" "@line Bob<Enter>" "@line 1<Enter>" "$cut" "@poll a" "@wait r"
  # Russian Roulette: a bullet in chamber 2.5 is never hit; Escape leaves the spin.
  printf '%s\n' "@line Ann<Enter>" "@line Bob<Enter>" "$cut" "@line 2.5<Enter>" "@poll <Space>" \
    "@line 2.5<Enter>" "@poll <Esc>"
  # The same four left halfway: q and 0 as answers, Escape at the cuts and the spin.
  printf '%s\n' "@poll c" "@line Ann<Enter>" "@line Bob<Enter>" "@wait <Shift>" "@line b2<Enter>" "@line q<Enter>"
  printf '%s\n' "@poll g" "@line Ann<Enter>" "@line Bob<Enter>" "@wait <Shift>" "@line 0<Enter>"
  printf '%s\n' "@poll l" "@line Ann<Enter>" "@line Bob<Enter>" "@line 9<Enter>" "$cut" "@poll <Esc>"
  printf '%s\n' "@poll r" "@line Ann<Enter>" "@line Bob<Enter>" "$cut" "@line 3<Enter>" "@poll <Esc>"
  # The three help pages; the last key stays for the menu's next pass.
  printf '%s\n' "@poll h" "@wait <Shift>" "@wait <Shift>" "@wait <Shift>"
}

script() {
  local sound=$1 rounds=$(((GAMES + 7) / 8)) i
  if [ "$sound" = on ]; then
    # Escape cuts each of the intro's three sounds short at its first poll.
    printf '%s\n' "y" "<Esc>" "<Esc>" "<Esc>"
  else
    printf '%s\n' "n" "@wait <Shift>" "@wait <Shift>"
  fi
  for ((i = 0; i < rounds; i++)); do round "$sound"; done
}

# Counts the games and help visits in the trace as it streams past. Once the last
# round's help pages are over and the menu is drawn again, every game of the script
# is over: it touches HOLD and stops reading until TAKEN appears, so that the
# program, which goes on redrawing the idle menu into the trace, waits on the full
# pipe while its figures are read. It touches ENDED when the trace ends.
count_games() {
  local rounds=$1 hold=$2 taken=$3 ended=$4
  awk -F'"file":"' -v rounds="$rounds" -v hold="$hold" -v taken="$taken" -v ended="$ended" '
    /"ev":"load"/ {
      split($2, f, "\"")
      if (f[1] ~ /^(crypt|guess|limb|roulette)\.gf1$/) games++
      if (f[1] == "help1.gf1") help++
      if (f[1] == "menu.gf1" && help >= rounds && !held) {
        held = 1
        system("touch \"" hold "\"; while [ ! -e \"" taken "\" ]; do sleep 0.05; done")
      }
    }
    END {
      printf "%d %d\n", games, help
      system("touch \"" ended "\"")
    }'
}

kb() { awk -v k="$1" 'BEGIN { if (k == "") print "?"; else printf "%.1f MB", k / 1024 }'; }

# The figures of the process PID, read while it waits on its trace: peak and
# current resident memory, and each descriptor past the standard three with what
# it is open on, those this shell handed it marked as such.
sample() {
  local pid=$1 status d n target
  status=$(cat "/proc/$pid/status" 2>/dev/null) || return 1
  hwm=$(awk '/^VmHWM:/ { print $2 }' <<<"$status")
  rss=$(awk '/^VmRSS:/ { print $2 }' <<<"$status")
  fds=""
  for d in /proc/"$pid"/fd/*; do
    n=${d##*/}
    [ "$n" -le 2 ] 2>/dev/null && continue
    target=$(readlink "$d") || return 1
    if [ "$(readlink "/proc/$$/fd/$n" 2>/dev/null)" = "$target" ]; then
      fds+="$n->$target (from the shell) "
    else
      fds+="$n->$target "
    fi
  done
  fds=${fds% }
  fds=${fds:-none}
  # Still there after the last reading: the figures are all of the living process.
  [ -d "/proc/$pid/fd" ]
}

soak() {
  local sound=$1 audio=$2 label="sound $1" keys="$WORK/keys-$1.txt" start end
  [ -f "$keys" ] || script "$sound" > "$keys"
  local args=(--headless --data "$ROOT/assets" --keys "$keys" --trace -)
  if [ "$audio" = yes ]; then
    args+=(--audio-out "$WORK/soak.wav")
    label="$label, --audio-out"
  fi
  local trace="$WORK/trace" hold="$WORK/hold" taken="$WORK/taken" ended="$WORK/ended"
  rm -f "$trace" "$hold" "$taken" "$ended"
  mkfifo "$trace"
  count_games $(((GAMES + 7) / 8)) "$hold" "$taken" "$ended" < "$trace" > "$WORK/counts" &
  local reader=$!
  start=$(date +%s.%N)
  "$BIN" "${args[@]}" > "$trace" 2> "$WORK/stderr" &
  local pid=$!
  # Until every game is over and the program waits on its trace, or the trace ends.
  while [ ! -e "$hold" ] && [ ! -e "$ended" ]; do sleep 0.05; done
  local hwm="" rss="" fds="" note=""
  if [ -e "$hold" ]; then
    sample "$pid" || { hwm="" rss="" fds="" note=" (the process went away while it was read)"; }
  else
    note=" (the run ended before its last game: no figures)"
  fi
  touch "$taken"
  local status=0
  wait "$pid" || status=$?
  wait "$reader"
  end=$(date +%s.%N)
  local games help
  read -r games help < "$WORK/counts"
  printf '%-26s %6s games, help %5s times, status %s, %6.1f s; peak %s, final %s; open at the end: %s%s' \
    "$label:" "$games" "$help" "$status" "$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')" \
    "$(kb "$hwm")" "$(kb "$rss")" "${fds:-?}" "$note"
  if [ "$audio" = yes ] && [ -f "$WORK/soak.wav" ]; then
    printf ', capture %s MB' "$(($(stat -c %s "$WORK/soak.wav") / 1048576))"
    rm -f "$WORK/soak.wav"
  fi
  printf '\n'
  if [ -s "$WORK/stderr" ]; then sed 's/^/    /' "$WORK/stderr"; fi
}

echo "soak: $GAMES games a run ($BIN)"
soak off no
soak on no
soak off yes
soak on yes
exit 0
