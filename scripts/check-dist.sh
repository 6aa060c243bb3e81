#!/bin/sh
# Checks a release made by scripts/make-dist.sh, each step bounded in time:
#   1. the source tarball, unpacked in a scratch folder away from the checkout,
#      builds and passes `make test` on its own (DIST_TEST_MINUTES, 45);
#   2. the Debian package passes lintian: no error and no warning (the rest shown);
#   3. it installs with apt, the installed game plays headless from /usr/games in a
#      folder of no data (the sound question, the intro, the menu, q), its manual
#      pages and the picture tool are found, and it removes leaving no file behind.
# Step 3 needs root or sudo, and refuses to run where gloamwick is installed already.
# Prints each step's time; exits 1 when a step fails.
#
# Usage: scripts/check-dist.sh DIST_DIR     (SKIP_TARBALL_TEST=1 skips step 1)
set -u

dist=$(cd "${1:?usage: scripts/check-dist.sh DIST_DIR}" && pwd) || exit 1
root=$(cd "$(dirname "$0")/.." && pwd)
version=$(sed -n 's/.*<release version="\([0-9.]*\)".*/\1/p' \
  "$root/dist/io.github.gloamwick.gloamwick.metainfo.xml" | head -n 1)
tarball=$dist/gloamwick-$version.tar.gz
deb=$(find "$dist" -maxdepth 1 -name "gloamwick_${version}_*.deb" | head -n 1)
[ -f "$tarball" ] || { echo "check-dist: no $tarball (make dist)" >&2; exit 1; }
[ -n "$deb" ] || { echo "check-dist: no gloamwick_${version}_*.deb in $dist (make dist)" >&2; exit 1; }
jobs=${JOBS:-$(nproc)}
minutes=${DIST_TEST_MINUTES:-45}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
status=0
fail() {
  echo "check-dist: FAIL: $1" >&2
  status=1
}
now() { date +%s; }
took() { echo "check-dist: $1 took $(($(now) - $2)) s"; }

# 1. The tarball on its own: no git, no build folders, nothing of the checkout.
if [ "${SKIP_TARBALL_TEST:-0}" != 1 ]; then
  start=$(now)
  tar -xzf "$tarball" -C "$tmp" || fail "the tarball does not unpack"
  tree=$tmp/gloamwick-$version
  if [ -d "$tree" ]; then
    [ -e "$tree/.git" ] && fail "the tarball holds .git"
    # Its own make, with none of the variables a calling make hands down, in
    # MAKEFLAGS or in the environment (CMAKE_FLAGS given to `make dist-check` is for
    # the package's build, not this one).
    if timeout "${minutes}m" env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL -u CMAKE_FLAGS -u BUILD -u ASAN_BUILD \
         -u WEB_BUILD -u FUZZ_BUILD -u DIST_DIR \
         make -C "$tree" test JOBS="$jobs" >"$tmp/tarball-test.log" 2>&1; then
      runs=$(grep -c '^100% tests passed, 0 tests failed out of [1-9]' "$tmp/tarball-test.log")
      # The native build and the sanitizer build each run the whole suite.
      if [ "$runs" -ge 2 ]; then
        echo "check-dist: the tarball's make test passed ($(grep '^100% tests passed' "$tmp/tarball-test.log" |
          sed 's/.* out of //' | tr '\n' ' ')tests, native and with sanitizers)"
      else
        tail -n 40 "$tmp/tarball-test.log" >&2
        fail "make test in the unpacked tarball ran $runs whole test runs, not 2"
      fi
    else
      tail -n 60 "$tmp/tarball-test.log" >&2
      fail "make test in the unpacked tarball (within $minutes minutes)"
    fi
    rm -rf "$tree"
  else
    fail "the tarball does not hold gloamwick-$version/"
  fi
  took "the tarball's build and make test" "$start"
fi

# 2. lintian: errors and warnings fail; information, pedantic and experimental notes
#    and the package's own overrides are shown.
start=$(now)
if command -v lintian >/dev/null 2>&1; then
  # (It warns when run as root, as CI does; that line is dropped.)
  lintian --info --pedantic --display-experimental --show-overrides "$deb" 2>&1 |
    grep -v 'running with root privileges' >"$tmp/lintian.txt"
  grep -v '^N:' "$tmp/lintian.txt" | sed 's/^/  lintian: /'
  grep -q '^[EW]: ' "$tmp/lintian.txt" && fail "lintian finds errors or warnings in $(basename "$deb")"
  grep -q '^[EWIPX]: ' "$tmp/lintian.txt" ||
    echo "check-dist: lintian has nothing to say of $(basename "$deb") beyond the overrides shown"
else
  fail "lintian is missing (Debian package lintian)"
fi
took "lintian" "$start"

# 3. apt install, play once from the installed place, remove.
start=$(now)
if [ "$(id -u)" -eq 0 ]; then sudo=""; elif command -v sudo >/dev/null 2>&1; then sudo="sudo"; else sudo=none; fi
if [ "$sudo" = none ]; then
  fail "installing the package needs root or sudo"
elif dpkg-query -W -f='${Status}' gloamwick 2>/dev/null | grep -q "ok installed"; then
  fail "gloamwick is installed on this machine already; the check leaves it alone"
else
  export DEBIAN_FRONTEND=noninteractive
  if $sudo apt-get install -y -qq --no-install-recommends "$deb" >"$tmp/apt.log" 2>&1; then
    dpkg-query -L gloamwick | sort >"$tmp/files.txt"
    mkdir "$tmp/play" "$tmp/empty"
    (
      cd "$tmp/play" || exit 1
      env -u GLOAMWICK_DATA HOME="$tmp/play" XDG_DATA_HOME="$tmp/empty" XDG_CONFIG_HOME="$tmp/empty" \
        /usr/games/gloamwick --headless --type n --type '<Shift>' --type '<Shift>' --type q \
        --trace trace.jsonl --dump-text screen.txt 2>stderr.txt
    )
    played=$?
    [ "$played" -eq 0 ] || fail "the installed game ended with status $played: $(cat "$tmp/play/stderr.txt")"
    [ -s "$tmp/play/stderr.txt" ] && fail "the installed game wrote on standard error: $(cat "$tmp/play/stderr.txt")"
    grep -q '"ev":"load","file":"menu.gf1"' "$tmp/play/trace.jsonl" 2>/dev/null ||
      fail "the installed game never showed the menu"
    tail -n 1 "$tmp/play/trace.jsonl" 2>/dev/null | grep -q '"ev":"exit"' ||
      fail "the installed game's trace does not end with its exit"
    /usr/games/gloamwick --help 2>&1 | grep -qxF "Data folder now: /usr/share/games/gloamwick (beside the program)" ||
      fail "the installed game does not take its data from /usr/share/games/gloamwick"
    /usr/games/gloamwick --version | grep -qxF "Gloamwick $version" || fail "--version is not Gloamwick $version"
    gloamwick-picture check /usr/share/games/gloamwick/menu >/dev/null || fail "gloamwick-picture check of the menu"
    [ "$(command -v gloamwick-picture)" = /usr/bin/gloamwick-picture ] || fail "gloamwick-picture is not /usr/bin's"
    man -w gloamwick >/dev/null 2>&1 || fail "man finds no gloamwick(6)"
    echo "check-dist: installed $(wc -l <"$tmp/files.txt") paths, played to the menu and out from /usr/games"
    if $sudo apt-get remove -y -qq --purge gloamwick >>"$tmp/apt.log" 2>&1; then
      left=""
      while read -r path; do
        [ -f "$path" ] && left="$left $path"
      done <"$tmp/files.txt"
      [ -z "$left" ] || fail "files left after the removal:$left"
      [ -d /usr/share/games/gloamwick ] && fail "/usr/share/games/gloamwick is left after the removal"
      [ -n "$left" ] || echo "check-dist: removed, no file left"
    else
      cat "$tmp/apt.log" >&2
      fail "apt-get remove gloamwick"
    fi
  else
    cat "$tmp/apt.log" >&2
    fail "apt-get install $deb"
  fi
fi
took "the install, the play and the removal" "$start"

[ "$status" -eq 0 ] && echo "check-dist: $(basename "$tarball") and $(basename "$deb") are good"
exit "$status"
