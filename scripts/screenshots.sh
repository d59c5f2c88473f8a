#!/usr/bin/env bash
# Refreshes docs/settings-{general,camera,about}.png: renders the settings window's tabs on a
# private virtual X display.
#   scripts/screenshots.sh [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${1:-"$here/build"}
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
    cmake -S "$here" -B "$build_dir" -G Ninja >/dev/null
fi
cmake --build "$build_dir" --target vesk-settings-screenshots >/dev/null
mkdir -p "$here/docs"
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1600x1200x24 -dpi 96" \
    "$build_dir/tests/ControlPanelUI/vesk-settings-screenshots" "$here/docs"
ls "$here"/docs/settings-*.png
