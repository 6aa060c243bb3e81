#!/bin/sh
# Regenerates every shipped picture set and wave file in assets/ from its source.
# Usage: scripts/make-assets.sh BUILD_DIR   (a built CMake build folder)
set -eu
build=${1:?usage: scripts/make-assets.sh BUILD_DIR}
here=$(cd "$(dirname "$0")" && pwd)
sh "$here/make-pictures.sh" "$build"
sh "$here/make-sounds.sh" "$build"
echo "assets: pictures and sounds made anew"
