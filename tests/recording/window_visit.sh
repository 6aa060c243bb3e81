#!/bin/bash
# Visits typed into the real window (a virtual X server unless one is there already,
# xdotool for the keys), recorded with --record and played again.
#
# 1. With the sound card: the intro's theme cut short with Escape, Vevad Ere Dez
#    won, Zaroz Avova left, the help pages. Played again headless, the last screen and
#    text grid are those of the window's last moment (caught from the X server and
#    by --screenshot and --dump-text), and the prints are those of the same visit
#    written by hand as a key script.
# 2. Russian Roulette on the speaker, spun once: what it shows hangs on the clock and
#    on how many polls the spin ran. Headless and again in the window (at the pace it
#    was played) it ends on the same screen.
#
#   tests/recording/window_visit.sh BINARY SOURCE_DIR
#
# Exits 77 (skipped) when the X server or the tools are missing.
set -u
BIN=$1
ROOT=$2
DATA=$ROOT/assets
for tool in xdotool import compare xwininfo stdbuf; do
  command -v $tool >/dev/null || { echo "window_visit: skipped, needs $tool"; exit 77; }
done
if [ -z "${DISPLAY:-}" ]; then
  command -v Xvfb >/dev/null || { echo "window_visit: skipped, needs Xvfb"; exit 77; }
fi

WORK=$(mktemp -d)
XPID=""
APP=""
cleanup() {
  # WINDOW_VISIT_KEEP=DIR keeps the recordings, traces and pictures for a look.
  [ -n "${WINDOW_VISIT_KEEP:-}" ] && cp -r "$WORK/." "$WINDOW_VISIT_KEEP/"
  [ -n "$APP" ] && kill "$APP" 2>/dev/null
  [ -n "$XPID" ] && kill "$XPID" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT
fail() {
  echo "window_visit: $*"
  for f in "$WORK"/*.err; do [ -s "$f" ] && { echo "--- $f"; cat "$f"; }; done
  exit 1
}

if [ -z "${DISPLAY:-}" ]; then
  # -noreset: no server reset between two connections of one program (see window_test.py).
  Xvfb -noreset -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$WORK/display" 2>/dev/null &
  XPID=$!
  for _ in $(seq 100); do [ -s "$WORK/display" ] && break; sleep 0.05; done
  [ -s "$WORK/display" ] || { echo "window_visit: skipped, Xvfb did not start"; exit 77; }
  export DISPLAY=:$(cat "$WORK/display")
fi
export SDL_AUDIODRIVER=dummy
# The settings a window left in this user's folder (its size, full screen) stay out
# of the visits.
export XDG_CONFIG_HOME=$WORK/config
# The trace goes out line by line (stdbuf), so the keys can follow the program.
WINDOW_ASAN="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0:detect_leaks=0"

# start NAME ARGS...: the game in a window, its trace in NAME.jsonl.
start() {
  local name=$1
  shift
  TRACE=$WORK/$name.jsonl
  CURSOR=0
  ASAN_OPTIONS=$WINDOW_ASAN stdbuf -oL "$BIN" --data "$DATA" --trace - "$@" >"$TRACE" 2>"$WORK/$name.err" &
  APP=$!
  # The window is made (and may be made again for the renderer) before the program's
  # first event.
  wait_for '"ev"'
  CURSOR=0
  W=""
  for _ in $(seq 200); do
    W=$(xdotool search --pid "$APP" --name '^Gloamwick$' 2>/dev/null | head -1)
    [ -n "$W" ] && break
    sleep 0.05
  done
  [ -n "$W" ] || fail "no window for $name"
}
# wait_for REGEX: the next line of the trace after the cursor that matches; the
# cursor moves past it.
wait_for() {
  local n
  for _ in $(seq 600); do
    n=$(tail -n +$((CURSOR + 1)) "$TRACE" | grep -n -m1 -E -- "$1" | cut -d: -f1)
    if [ -n "$n" ]; then
      CURSOR=$((CURSOR + n))
      return 0
    fi
    sleep 0.05
  done
  fail "no $1 in $TRACE after line $CURSOR"
}
key() { xdotool key --window "$W" "$@"; }
type_line() {
  xdotool type --window "$W" --delay 40 "$1"
  key Return
}
# The window as the X server shows it, at the picture's own size.
capture() {
  local width
  width=$(xwininfo -id "$W" | sed -n 's/^ *Width: //p')
  [ $((width % 640)) -eq 0 ] || fail "the window is $width pixels wide, not a whole multiple of 640"
  import -window "$W" "$WORK/$1.raw.png" || fail "cannot capture the window"
  convert "$WORK/$1.raw.png" -sample '640x480!' "$WORK/$1.png"
}
# stop: the window closed from outside (the end-of-run outputs are written).
stop() {
  kill -TERM "$APP"
  for _ in $(seq 100); do kill -0 "$APP" 2>/dev/null || break; sleep 0.05; done
  wait "$APP"
  local status=$?
  APP=""
  [ $status -eq 0 ] || fail "the window ended with status $status"
}
headless() {  # NAME ARGS...
  local name=$1
  shift
  "$BIN" --headless --data "$DATA" --trace "$WORK/$name.jsonl" --dump-text "$WORK/$name.txt" \
    --screenshot "$WORK/$name.png" "$@" 2>"$WORK/$name.err"
}
same_picture() {
  local differ
  differ=$(compare -metric AE "$1" "$2" null: 2>&1)
  [ "$differ" = "0" ] || fail "$1 and $2 differ in $differ pixels"
}
prints() { grep '"ev":"print"' "$1" | sed 's/^{"t":[^,]*,//'; }

# --- 1. The sound card, a game won, a game left, the help pages -----------------
start visit1 --record "$WORK/visit1.keys" --dump-text "$WORK/visit1.txt" --screenshot "$WORK/visit1.png"
wait_for 'Do you have a soundcard'
key y
wait_for '"file":"theme.dat"'
wait_for '"file":"theme.dat"'
sleep 1
key Escape
wait_for '"file":"menu.gf3"'
key c
wait_for 'Enter name, player 1:'
type_line Ann
wait_for 'Enter name, player 2:'
type_line Bob
wait_for 'Only one will prevail'
sleep 0.4
key space
for field in a1 b1 a2 b2 a3; do
  wait_for 'Enter field:'
  type_line $field
done
wait_for 'The winner is: '
wait_for '"port":556,"value":211'  # the sound's speaker off: the wait comes next
sleep 0.4
key space
wait_for '"file":"menu.gf3"'
key g
wait_for 'Enter name, player 1:'
type_line Cy
wait_for 'Enter name, player 2:'
type_line Di
wait_for "Times seventh and eight"
sleep 0.4
key space
wait_for 'Which room do you choose'
type_line 0
wait_for '"file":"menu.gf3"'
key h
for page in 1 2; do
  wait_for "\"file\":\"help$page.gf3\""
  sleep 0.4
  key space
done
# The visit ends on the last help page.
wait_for '"file":"help3.gf3"'
sleep 1
capture visit1-x
cp "$WORK/visit1.keys" "$WORK/visit1.before-the-end"
stop
cmp -s "$WORK/visit1.keys" "$WORK/visit1.before-the-end" || fail "the recording was not on the disk before the end"
head -1 "$WORK/visit1.keys" | grep -qE '^@clock [0-9]{2}:[0-9]{2}:[0-9]{2}$' || fail "the recording does not start with @clock"

headless replay1 --keys "$WORK/visit1.keys"
[ $? -eq 3 ] || fail "the headless replay of visit 1 did not run to the end of its keys"
cmp -s "$WORK/visit1.txt" "$WORK/replay1.txt" || fail "visit 1: the replay's text grid is not the window's"
same_picture "$WORK/visit1.png" "$WORK/replay1.png"
same_picture "$WORK/visit1-x.png" "$WORK/replay1.png"

# The same visit by hand.
cat >"$WORK/by-hand.keys" <<'EOF'
y
# Escape while the theme plays; the menu after the wind
@3 <Esc>
@8 c
Ann<Enter>
Bob<Enter>
@wait <Space>
@line a1<Enter>
@line b1<Enter>
@line a2<Enter>
@line b2<Enter>
@line a3<Enter>
@wait <Space>
g
Cy<Enter>
Di<Enter>
@wait <Space>
@line 0<Enter>
h
@wait <Space>
@wait <Space>
EOF
headless by-hand --keys "$WORK/by-hand.keys"
prints "$WORK/by-hand.jsonl" >"$WORK/by-hand.prints"
prints "$WORK/replay1.jsonl" >"$WORK/replay1.prints"
prints "$WORK/visit1.jsonl" >"$WORK/visit1.prints"
[ -s "$WORK/by-hand.prints" ] || fail "the visit by hand printed nothing"
cmp -s "$WORK/by-hand.prints" "$WORK/replay1.prints" || fail "the replay's prints are not those of the visit by hand"
cmp -s "$WORK/visit1.prints" "$WORK/replay1.prints" || fail "the replay's prints are not the window's"
cmp -s "$WORK/by-hand.txt" "$WORK/replay1.txt" || fail "the visit by hand ends on another screen"

# --- 2. Russian Roulette, spun once -------------------------------------------------
start visit2 --record "$WORK/visit2.keys" --dump-text "$WORK/visit2.txt"
wait_for 'Do you have a soundcard'
key n
wait_for '"file":"vostrel.gf3"'
sleep 0.4
key space
wait_for '"file":"gmwk.gf3"'
sleep 0.4
key space
wait_for '"file":"menu.gf3"'
key r
wait_for 'Enter name, player 1:'
type_line Ann
wait_for 'Enter name, player 2:'
type_line Bob
wait_for '5 or 1, what shall it be'
sleep 0.4
key space
wait_for 'Place bullet where,'
type_line 3
wait_for 'Spin bar:'
sleep 1.2
key space
wait_for 'is dead!|Place bullet where,'
sleep 0.8
capture visit2-x
stop
grep -q '^@poll+[0-9]*~[0-9.]* <Space>$' "$WORK/visit2.keys" || fail "the spin's space is not counted in the recording"

headless replay2 --keys "$WORK/visit2.keys"
[ $? -eq 3 ] || fail "the headless replay of visit 2 did not run to the end of its keys"
cmp -s "$WORK/visit2.txt" "$WORK/replay2.txt" || fail "visit 2: the replay's text grid is not the window's"
same_picture "$WORK/visit2-x.png" "$WORK/replay2.png"
grep -q 'Spin bar:' "$WORK/replay2.txt" || fail "visit 2 shows no spin"

# Again in the window, from the recording.
steps=$(grep -c '^@\(poll\|wait\|line\)' "$WORK/visit2.keys")
start window2 --keys "$WORK/visit2.keys" --dump-text "$WORK/window2.txt"
for _ in $(seq "$steps"); do wait_for '"ev":"keys"'; done
wait_for 'is dead!|Place bullet where,'
sleep 0.8
capture window2-x
stop
cmp -s "$WORK/visit2.txt" "$WORK/window2.txt" || fail "visit 2 replayed in the window ends on another screen"
same_picture "$WORK/visit2-x.png" "$WORK/window2-x.png"
# At the pace it was played: no key is taken before its time in the visit (but for the
# moments between a step and the poll that takes it). How late they come is a figure
# of the machine's load, reported and not held to.
paste <(grep -E '"ev":"(poll|input)"' "$WORK/visit2.jsonl" | sed 's/^{"t":\([^,]*\),.*/\1/') \
  <(grep -E '"ev":"(poll|input)"' "$WORK/window2.jsonl" | sed 's/^{"t":\([^,]*\),.*/\1/') >"$WORK/pace"
[ -s "$WORK/pace" ] || fail "no keys taken in visit 2"
awk -F'\t' '$2 == "" || $1 - $2 > 0.05 { bad = 1; print "  played at " $1 ", replayed at " $2 }
            { late = $2 - $1; if (late > most) most = late }
            END { printf "window_visit: replayed in the window, keys came at most %.3f s after their time\n", most; exit bad }' \
  "$WORK/pace" || fail "the window's replay typed keys before their time"

echo "window_visit: both visits replay as they were played"
