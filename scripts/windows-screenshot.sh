#!/usr/bin/env bash
# Renders docs/windows.png: the Windows program under Wine, its tray icon in a tray host and its
# settings window, on a private virtual display against the simulated service. Builds what is
# missing first (scripts/windows-tests.sh's build, without running its tests).
#
#   scripts/windows-screenshot.sh [CROSS_BUILD_DIR [NATIVE_BUILD_DIR]]
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cross_dir=${1:-"$here/build-win"}
native_dir=${2:-"$here/build-g"}

VESK_WINDOWS_BUILD_ONLY=1 "$here/scripts/windows-tests.sh" "$cross_dir" "$native_dir"
python3 "$here/tests/windows/wine_system_test.py" screenshot \
    --install "$cross_dir/install" --simulator "$native_dir/tools/simulator/vesk-simulator" \
    --helpers "$cross_dir" --out "$here/docs/windows.png"
echo "$here/docs/windows.png"
