#!/usr/bin/env bash
# Installs every Debian package the build, the demo and the tests need (skipping what is
# there), then configures and builds. Safe to run again; quiet when nothing is missing.
#
#   scripts/setup.sh [--no-build] [BUILD_DIR [extra cmake arguments...]]
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

packages=(
    # build
    cmake g++ make pkg-config ninja-build
    qtbase5-dev qttools5-dev-tools libspdlog-dev libfmt-dev libwebsocketpp-dev libasio-dev rapidjson-dev
    libx11-dev
    # tests and benchmarks
    libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev
    # the demo and the whole-program tests: a virtual display with a tray host
    xvfb xauth xdotool x11-utils imagemagick trayer desktop-file-utils util-linux procps python3
    # number parsing under a German locale
    locales-all
    # the Windows build and its tests under Wine
    g++-mingw-w64-x86-64-posix wine64
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done

if ((${#missing[@]})); then
    echo "setup: installing ${missing[*]}"
    sudo=()
    if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
    export DEBIAN_FRONTEND=noninteractive
    "${sudo[@]}" apt-get update -qq
    "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

if [ "${1:-}" = "--no-build" ]; then
    exit 0
fi

build_dir=${1:-"$here/build"}
shift || true
jobs=$(nproc 2>/dev/null || echo 2)
log="$build_dir/setup-build.log"
mkdir -p "$build_dir"
if ! { cmake -S "$here" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" &&
       cmake --build "$build_dir" --parallel "$jobs"; } >"$log" 2>&1; then
    cat "$log"
    echo "setup: the build failed (log: $log)" >&2
    exit 1
fi
