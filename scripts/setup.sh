#!/usr/bin/env bash
# Installs the Debian packages a task needs (skipping what is there), then configures and
# builds. Safe to run again; quiet when nothing is missing.
#
#   scripts/setup.sh [--demo | --test] [--no-build] [BUILD_DIR [extra cmake arguments...]]
#
# --demo: what building and running the demo takes (scripts/run-demo.sh uses it).
# --test: that, plus what the whole test suite, the sanitizer builds and the Windows build
#         under Wine take (scripts/test.sh and CI use it). The default.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

set_name=test
build=1
while (($#)); do
    case "$1" in
        --demo) set_name=demo; shift ;;
        --test) set_name=test; shift ;;
        --no-build) build=0; shift ;;
        *) break ;;
    esac
done

demo_packages=(
    # build (the test programs are part of every build)
    cmake g++ make pkg-config ninja-build
    qtbase5-dev qttools5-dev-tools libspdlog-dev libfmt-dev libwebsocketpp-dev libasio-dev rapidjson-dev
    libx11-dev libgtest-dev libgmock-dev libbenchmark-dev
    # the tray item for a tray host that comes after the panel: its menu over D-Bus
    libdbusmenu-qt5-dev
    # running it: a virtual display with a tray host when there is no desktop, its
    # background, the screenshot, links and folders opened through the desktop, the fonts
    xvfb xauth x11-utils x11-xserver-utils xdotool imagemagick trayer xdg-utils fonts-dejavu-core
)
test_packages=(
    "${demo_packages[@]}"
    # sanitizer and fuzz builds
    clang libclang-rt-14-dev
    # the whole-program and install tests
    desktop-file-utils util-linux procps python3
    # the Debian package's checks: its metadata and manual page, lintian, and the clean
    # Debian 12 system it is installed on (scripts/deb-tests.sh)
    appstream man-db lintian debootstrap
    # the tray over D-Bus: a session bus, a StatusNotifierItem host, a notification server
    dbus-daemon dbus-bin dbus-x11 libglib2.0-bin xfce4-panel dunst
    # a Wayland desktop: a headless compositor, Qt's Wayland platform, and the bindings our
    # own tray host (tests/VeskControlPanel/tray_host.py) is written with
    weston qtwayland5 python3-dbus python3-gi
    # number parsing under a German locale
    locales-all
    # the Windows build and its tests under Wine
    g++-mingw-w64-x86-64-posix wine64
    # Qt for Windows from Debian's source package (scripts/build-qt-mingw.sh), and the font
    # Windows has but a Wine prefix lacks
    dpkg-dev xz-utils fonts-wine
    # the Windows installer, and reading and writing Windows icons and resources
    nsis icoutils
)
if [ "$set_name" = demo ]; then
    packages=("${demo_packages[@]}")
else
    packages=("${test_packages[@]}")
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done

if ((${#missing[@]})); then
    sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        if ! command -v sudo >/dev/null; then
            echo "setup: these Debian packages are missing: ${missing[*]}" >&2
            echo "setup: installing them needs root, and sudo is not installed. Either run" \
                 "this script as root (su -c '$0 --$set_name'), or install sudo as root" \
                 "(apt-get install sudo; adduser $(id -un) sudo; then log in again)." >&2
            exit 1
        fi
        sudo=(sudo)
    fi
    echo "setup: installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    "${sudo[@]}" apt-get update -qq
    "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

if [ "$build" -eq 0 ]; then
    exit 0
fi

build_dir=${1:-"$here/build"}
shift || true
jobs=${VESK_JOBS:-$(nproc 2>/dev/null || echo 2)}
log="$build_dir/setup-build.log"
mkdir -p "$build_dir"
if ! { cmake -S "$here" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" &&
       cmake --build "$build_dir" --parallel "$jobs"; } >"$log" 2>&1; then
    cat "$log"
    echo "setup: the build failed (log: $log)" >&2
    exit 1
fi
