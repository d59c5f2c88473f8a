#!/usr/bin/env bash
# Redraws the bundle's images into resources/images from resources/artwork/DrawArtwork.cpp.
#   resources/draw-artwork.sh [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
build_dir=${1:-"$root/build-artwork"}
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build_dir" -G Ninja >/dev/null
fi
cmake --build "$build_dir" --target vesk-draw-artwork >/dev/null
QT_QPA_PLATFORM=offscreen "$build_dir/resources/vesk-draw-artwork" "$here/images"
echo "drew $(ls "$here/images" | wc -l) images into $here/images"
