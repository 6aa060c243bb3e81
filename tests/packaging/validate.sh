#!/bin/sh
# Checks what an install puts in place for desktops and manuals:
#   - the desktop entry with desktop-file-validate (desktop-file-utils),
#   - the AppStream metainfo with appstreamcli validate (appstream),
#   - the manual pages, as the build made them, with man --warnings (man-db,
#     groff-base),
#   - the icon PNGs are the size their hicolor folder says,
#   - HELPME is plain ASCII text of at most 78 columns.
# Any error or warning fails the check.
# Usage: sh tests/packaging/validate.sh SOURCE_ROOT MAN_DIR
#   (MAN_DIR: the build's folder of manual pages, given the version and folders)
# Exit status: 0 all good, 1 a check failed, 77 a validator is not installed
# (ctest: SKIP_RETURN_CODE 77).
set -u

root=${1:?usage: validate.sh SOURCE_ROOT MAN_DIR}
man_dir=$(cd "${2:?usage: validate.sh SOURCE_ROOT MAN_DIR}" && pwd) || exit 1
cd "$root" || exit 1
status=0
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

fail() {
  echo "FAIL: $1" >&2
  [ -s "$tmp/out" ] && sed 's/^/  /' "$tmp/out" >&2
  status=1
}

for tool in desktop-file-validate:desktop-file-utils appstreamcli:appstream man:man-db groff:groff-base; do
  command -v "${tool%%:*}" >/dev/null 2>&1 || {
    echo "SKIP: ${tool%%:*} is missing (Debian package ${tool#*:})" >&2
    exit 77
  }
done

# The desktop entry: desktop-file-validate says nothing about a good one.
desktop=dist/gloamwick.desktop
if ! desktop-file-validate "$desktop" >"$tmp/out" 2>&1 || [ -s "$tmp/out" ]; then
  fail "$desktop"
fi

# The metainfo: no errors and no warnings (pedantic hints and infos are shown
# with --pedantic only, and do not fail it).
metainfo=dist/io.github.gloamwick.gloamwick.metainfo.xml
if ! appstreamcli validate --no-net "$metainfo" >"$tmp/out" 2>&1 ||
   grep -q '^[EW]:' "$tmp/out"; then
  fail "$metainfo"
fi
# The metainfo names the desktop entry that ships with it.
grep -q '<launchable type="desktop-id">gloamwick.desktop</launchable>' "$metainfo" ||
  { : >"$tmp/out"; fail "$metainfo does not launch $(basename "$desktop")"; }

# The manual pages render without a warning.
for page in "$man_dir/gloamwick.6" "$man_dir/gloamwick-picture.1" "$man_dir/gloamwick-relay.1"; do
  if ! MANWIDTH=80 man --warnings -l "$page" >/dev/null 2>"$tmp/out" || [ -s "$tmp/out" ]; then
    fail "$page"
  fi
  LC_ALL=C grep -n '[^ -~]' "$page" >"$tmp/out" && fail "$page holds characters outside ASCII"
  grep -n '@[A-Z_]*@' "$page" >"$tmp/out" && fail "$page holds a name the build did not fill in"
done

# Each PNG of the hicolor theme is the size of its folder (width and height are
# the big-endian numbers at bytes 16 and 20 of a PNG).
for size in 16 22 24 32 48 64 128 256; do
  png=dist/icons/hicolor/${size}x${size}/apps/gloamwick.png
  : >"$tmp/out"
  if [ ! -f "$png" ]; then
    fail "$png is missing"
    continue
  fi
  dims=$(od -An -tu1 -j16 -N8 "$png" | awk '{ print $1*16777216+$2*65536+$3*256+$4 "x" $5*16777216+$6*65536+$7*256+$8 }')
  [ "$dims" = "${size}x${size}" ] || fail "$png is $dims"
done
[ -f dist/icons/gloamwick.svg ] || { : >"$tmp/out"; fail "dist/icons/gloamwick.svg is missing"; }

# HELPME is read in any terminal or editor.
helpme=assets/HELPME
LC_ALL=C grep -n '[^ -~]' "$helpme" >"$tmp/out" && fail "$helpme holds characters outside ASCII (tabs included)"
awk 'length > 78 { print FILENAME ":" FNR ": " length " columns" }' "$helpme" >"$tmp/out"
[ -s "$tmp/out" ] && fail "$helpme has lines over 78 columns"

[ "$status" -eq 0 ] && echo "packaging: desktop entry, metainfo, manual pages, icons and HELPME are clean"
exit "$status"
