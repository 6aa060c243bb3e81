#!/bin/sh
# Installs the build into a temporary prefix, moves the whole prefix elsewhere and
# plays the installed program headless from an unrelated folder: the sound
# question, both intro pictures, the menu, q. The moved program must find its data
# beside itself, with the source tree left where it is.
# Usage: sh tests/packaging/moved_install.sh BUILD_DIR GAMEDIR BINDIR GAME_DATADIR DOCDIR MANDIR DATADIR
#          LICENSES
#   (the install paths relative to the prefix, as configured; LICENSES: ON when
#   the licence files are installed)
set -u

build=$1 gamedir=$2 bindir=$3 gamedata=$4 docdir=$5 mandir=$6 datadir=$7 licences=$8
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
status=0
fail() {
  echo "FAIL: $1" >&2
  status=1
}

cmake --install "$build" --prefix "$tmp/installed" >"$tmp/install.log" 2>&1 ||
  { cat "$tmp/install.log" >&2; fail "cmake --install"; exit 1; }
mv "$tmp/installed" "$tmp/moved"
prefix=$tmp/moved

for file in "$gamedir/gloamwick" "$bindir/gloamwick-picture" "$bindir/gloamwick-relay" \
            "$gamedata/menu.gf1" "$gamedata/HELPME" "$gamedata/theme.dat" \
            "$docdir/headless.md" "$docdir/recording.md" "$docdir/picture-tool.md" "$docdir/pictures.md" \
            "$docdir/NEWS.md" "$docdir/network.md" \
            "$datadir/applications/gloamwick.desktop" \
            "$datadir/metainfo/io.github.gloamwick.gloamwick.metainfo.xml" \
            "$datadir/icons/hicolor/scalable/apps/gloamwick.svg" \
            "$datadir/icons/hicolor/16x16/apps/gloamwick.png" \
            "$datadir/icons/hicolor/256x256/apps/gloamwick.png" \
            "$mandir/man6/gloamwick.6" "$mandir/man1/gloamwick-picture.1" "$mandir/man1/gloamwick-relay.1"; do
  [ -f "$prefix/$file" ] || fail "the install lacks $file"
done
[ -x "$prefix/$gamedir/gloamwick" ] || fail "$gamedir/gloamwick is not executable"
# The game alone in the games folder, when it has one of its own.
if [ "$gamedir" != "$bindir" ]; then
  for tool in gloamwick-picture gloamwick-relay; do
    [ -e "$prefix/$gamedir/$tool" ] && fail "$tool is in the games folder $gamedir"
  done
fi
# The licences, unless the install was told to leave them to a copyright file.
licence_files="LICENSE licences/assets.txt licences/spleen.txt licences/DejaVu-fonts-LICENCE.txt"
for file in $licence_files; do
  case $licences in
    ON | on | 1 | TRUE | true | YES | yes) [ -f "$prefix/$docdir/$file" ] || fail "the install lacks $docdir/$file" ;;
    *) [ -e "$prefix/$docdir/$file" ] && fail "$docdir/$file is installed with the licences turned off" ;;
  esac
done
# The manual pages point to the notes where the configured install puts them.
for note in headless.md recording.md; do
  grep -q "/$docdir/$note" "$prefix/$mandir/man6/gloamwick.6" || fail "gloamwick(6) does not point to $docdir/$note"
done
grep -q "/$docdir/picture.-tool.md" "$prefix/$mandir/man1/gloamwick-picture.1" ||
  fail "gloamwick-picture(1) does not point to $docdir/picture-tool.md"
# Ten picture sets of three bands and nine sounds; none of their sources.
bands=$(find "$prefix/$gamedata" -name '*.gf[123]' | wc -l)
sounds=$(find "$prefix/$gamedata" -name '*.dat' | wc -l)
[ "$bands" -eq 30 ] || fail "$bands band files in $gamedata, not 30"
[ "$sounds" -eq 9 ] || fail "$sounds sound files in $gamedata, not 9"
others=$(find "$prefix/$gamedata" -mindepth 1 ! -name '*.gf[123]' ! -name '*.dat' ! -name HELPME)
[ -z "$others" ] || fail "the data folder holds more than the game's files: $others"

# An unrelated folder, no data named, and XDG folders that hold nothing.
mkdir "$tmp/elsewhere" "$tmp/empty"
cd "$tmp/elsewhere" || exit 1
printf 'n\n<Shift>\n<Shift>\nq\n' >keys.txt
run() {
  env -u GLOAMWICK_DATA XDG_DATA_HOME="$tmp/empty" XDG_DATA_DIRS="$tmp/empty" "$prefix/$gamedir/gloamwick" "$@"
}

run --help >help.txt 2>&1 || fail "--help"
expected="Data folder now: $prefix/$gamedata (beside the program)"
grep -qxF "$expected" help.txt || fail "--help does not say \"$expected\": $(grep 'Data folder' help.txt)"

run --headless --keys keys.txt --trace trace.jsonl 2>stderr.txt
played=$?
[ "$played" -eq 0 ] || fail "the installed program ended with status $played: $(cat stderr.txt)"
[ -s stderr.txt ] && fail "the installed program wrote on standard error: $(cat stderr.txt)"
grep -q '"ev":"load","file":"menu.gf1"' trace.jsonl || fail "the menu picture was never loaded"
grep -q '"ev":"error"' trace.jsonl && fail "the error trap took over: $(grep '"ev":"error"' trace.jsonl)"
tail -n 1 trace.jsonl | grep -q '"ev":"exit"' || fail "the trace does not end with the program's exit"
ls -A | grep -qvxE 'keys.txt|help.txt|trace.jsonl|stderr.txt' && fail "the run wrote files where it was started: $(ls -A)"

[ "$status" -eq 0 ] && echo "moved install: found its data beside the program and played to the menu and out"
exit "$status"
