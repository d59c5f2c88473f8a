#!/usr/bin/env bash
# CI step for the Windows side: builds Qt 5 for Windows once (scripts/build-qt-mingw.sh, into
# a cache outside the tree), cross-builds the whole program and its tests for 64-bit Windows
# with MinGW-w64, installs the program into a folder as a user would get it, builds the
# simulated service for this machine, and runs the tests under Wine in a throw-away prefix.
#
#   scripts/windows-tests.sh [CROSS_BUILD_DIR [NATIVE_BUILD_DIR]]
#
# With VESK_WINDOWS_BUILD_ONLY set it stops after the builds (scripts/windows-screenshot.sh).
# Defaults: build-win and build-g in the source tree. Where Wine cannot be installed the
# tests are skipped with a message (the cross build still runs); a missing cross compiler or
# a failed Qt build is an error.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cross_dir=${1:-"$here/build-win"}
native_dir=${2:-"$here/build-g"}
jobs=${VESK_JOBS:-$(nproc 2>/dev/null || echo 2)}
start=$(date +%s)
stamp() { echo "windows-tests: $1 after $(($(date +%s) - start)) s"; }

find_wine() {
    command -v wine64 || { [ -x /usr/lib/wine/wine64 ] && echo /usr/lib/wine/wine64; } || true
}
find_wineserver() {
    command -v wineserver ||
        { [ -x /usr/lib/wine/wineserver64 ] && echo /usr/lib/wine/wineserver64; } || true
}

if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null || [ -z "$(find_wine)" ]; then
    # Installs what is missing; may fail where there is no package archive or no root.
    "$here/scripts/setup.sh" --no-build || true
fi
if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
    echo "windows-tests: x86_64-w64-mingw32-g++-posix is missing (Debian package" \
         "g++-mingw-w64-x86-64-posix)" >&2
    exit 1
fi
wine=$(find_wine)
wineserver=$(find_wineserver)

qt_prefix=$("$here/scripts/build-qt-mingw.sh" | tail -n 1)
stamp "Qt for Windows ready in $qt_prefix"

# The simulated service runs natively; the Windows transport and client reach it on loopback.
simulator=
if [ -f "$here/tools/simulator/CMakeLists.txt" ]; then
    cmake -S "$here" -B "$native_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DVESK_BUILD_UI=OFF -DVESK_BUILD_TESTS=OFF -DVESK_BUILD_BENCH=OFF >/dev/null
    cmake --build "$native_dir" --parallel "$jobs" --target vesk-simulator >/dev/null
    simulator="$native_dir/tools/simulator/vesk-simulator"
    stamp "native simulator built"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/vesk-windows-tests.XXXXXX")
prefix="$work/wine-prefix"
# shellcheck source=lib/desktop.sh
. "$here/scripts/lib/desktop.sh"
cleanup() {
    WINEPREFIX=$prefix end_wine_prefix "$wineserver"
    rm -rf "$work"
}
trap cleanup EXIT

# The rest of the test tree is for the build machine; the Wine tests come in through
# tests/windows/WindowsTests.cmake.
cmake -S "$here" -B "$cross_dir" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$here/cmake/toolchain-mingw64.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVESK_QT_MINGW_PREFIX="$qt_prefix" \
    -DVESK_BUILD_UI=ON -DVESK_BUILD_BENCH=OFF -DVESK_BUILD_TESTS=OFF \
    -DCMAKE_PROJECT_CorvaneTessaly_INCLUDE="$here/tests/windows/WindowsTests.cmake" \
    -DVESK_NATIVE_SIMULATOR="$simulator" >/dev/null
cmake --build "$cross_dir" --parallel "$jobs"
# The folder a Windows user would copy: the whole-program tests start the program from it.
cmake --install "$cross_dir" --prefix "$cross_dir/install" >/dev/null
stamp "Windows build"

if [ -n "${VESK_WINDOWS_BUILD_ONLY:-}" ]; then
    exit 0
fi

if [ -z "$wine" ] || [ -z "$wineserver" ]; then
    echo "windows-tests: SKIPPED: Wine (Debian package wine64) is not installed and could not" \
         "be installed; the Windows build was checked, its tests were not run" >&2
    exit 0
fi

cd "$cross_dir"
WINEPREFIX="$prefix" ctest -L wine --output-on-failure --parallel "$jobs"
stamp "tests under Wine"
