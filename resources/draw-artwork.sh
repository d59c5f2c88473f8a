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

# The Windows program's icon (Explorer, the taskbar, Apps & features): each size drawn by
# itself, so the small ones stay sharp; the 256 px one is kept as PNG, as Windows reads it.
ico_sizes=(16 20 24 32 40 48 64 256)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ico_inputs=()
for size in "${ico_sizes[@]}"; do
    QT_QPA_PLATFORM=offscreen "$build_dir/resources/vesk-draw-artwork" \
        --app-icon "$size" "$work/$size.png"
    if [ "$size" -ge 256 ]; then
        ico_inputs+=("--raw=$work/$size.png")
    else
        ico_inputs+=("$work/$size.png")
    fi
done
mkdir -p "$here/windows"
icotool -c -o "$here/windows/app_icon.ico" "${ico_inputs[@]}"
echo "drew the Windows icon ($(IFS=,; echo "${ico_sizes[*]}") px) into $here/windows/app_icon.ico"
