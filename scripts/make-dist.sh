#!/bin/sh
# Makes a release into DIST_DIR: the source tarball gloamwick-VERSION.tar.gz of the
# committed tree, and the Debian package gloamwick_VERSION_ARCH.deb, built in Release
# with Debian's build flags from the install rules by CPack's DEB generator (the
# games layout under /usr; the dependencies from dpkg-shlibdeps). The package's
# build makes every target the flags let it (tests and benchmarks too, by default),
# so that a Release build with the flags given (the Makefile's: warnings as errors)
# is made in full.
#
# Usage: scripts/make-dist.sh DIST_DIR [CMAKE_FLAG...]
# Needs git, cmake, dpkg-dev (dpkg-shlibdeps, dpkg-buildflags) and file.
set -eu

out=${1:?usage: scripts/make-dist.sh DIST_DIR [CMAKE_FLAG...]}
shift
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-$(nproc)}
for tool in git:git dpkg-shlibdeps:dpkg-dev dpkg-buildflags:dpkg-dev file:file cpack:cmake; do
  command -v "${tool%%:*}" >/dev/null 2>&1 ||
    { echo "make-dist: ${tool%%:*} is missing (Debian package ${tool#*:})" >&2; exit 1; }
done
# The version the build reads: the newest release of the metainfo.
version=$(sed -n 's/.*<release version="\([0-9.]*\)".*/\1/p' \
  "$root/dist/io.github.gloamwick.gloamwick.metainfo.xml" | head -n 1)
[ -n "$version" ] || { echo "make-dist: no release version in the metainfo" >&2; exit 1; }
mkdir -p "$out"
out=$(cd "$out" && pwd)

# The source tarball: what is committed, as a folder gloamwick-VERSION.
git -C "$root" rev-parse --verify -q HEAD >/dev/null ||
  { echo "make-dist: $root is not a git checkout with a commit; the tarball is made from one" >&2; exit 1; }
if [ -n "$(git -C "$root" status --porcelain --untracked-files=no)" ]; then
  echo "make-dist: note: changes not committed are not in the tarball" >&2
fi
tarball=$out/gloamwick-$version.tar.gz
git -C "$root" archive --format=tar --prefix="gloamwick-$version/" HEAD | gzip -9n >"$tarball.part"
mv "$tarball.part" "$tarball"
echo "make-dist: $tarball ($(git -C "$root" rev-parse --short HEAD))"

# The Debian package.
build=$out/build-deb
# Debian's build flags, with every hardening feature.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cppflags=$(dpkg-buildflags --get CPPFLAGS)
cxxflags=$(dpkg-buildflags --get CXXFLAGS)
ldflags=$(dpkg-buildflags --get LDFLAGS)
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DGLOAM_INSTALL_GAMEDIR=games -DGLOAM_DEBIAN_PACKAGE=ON -DGLOAM_BENCH=ON \
  -DCMAKE_CXX_FLAGS="$cppflags $cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" "$@"
cmake --build "$build" -j "$jobs"
rm -rf "$build/packages"
(cd "$build" && cpack -G DEB)
deb=$(find "$build/packages" -maxdepth 1 -name "gloamwick_${version}_*.deb" | head -n 1)
[ -n "$deb" ] || { echo "make-dist: cpack made no gloamwick_${version}_*.deb" >&2; exit 1; }
rm -f "$out"/gloamwick_*.deb
cp "$deb" "$out/"
echo "make-dist: $out/$(basename "$deb")"
