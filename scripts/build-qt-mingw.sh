#!/usr/bin/env bash
# Builds Qt 5 for 64-bit Windows (MinGW-w64) from Debian's own qtbase source package, once,
# into a cache outside the work tree, and prints the installed prefix on its last line.
# A complete earlier build of the same source version and options is reused as it is.
#
#   scripts/build-qt-mingw.sh [--print-prefix]
#
# --print-prefix prints where the prefix is (or would be) without building anything.
#
# Environment:
#   VESK_QT_MINGW_CACHE  cache folder (default ${XDG_CACHE_HOME:-$HOME/.cache}/vesk)
#   VESK_QT_MINGW_JOBS   parallel compile jobs (default: the number of processors)
#
# Debian ships no binary Qt for MinGW, but the source of its Qt cross-builds. The Debian
# archive's source entries are added to apt when apt cannot fetch sources yet.
set -euo pipefail

# Pinned: the prefix name carries it, so another version is a separate, fresh build.
qt_source_package=qtbase-opensource-src
qt_source_version=5.15.8+dfsg-11+deb12u3
triplet=x86_64-w64-mingw32

cache=${VESK_QT_MINGW_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vesk}
jobs=${VESK_QT_MINGW_JOBS:-$(nproc 2>/dev/null || echo 2)}

# What the control panel needs is Core, Gui, Widgets, Network (QLocalServer on named pipes),
# Test, the windows platform plugin and the PNG and ICO readers; the rest is left out so the
# build is shorter. Debian's repacked source drops the tablet header the windows plugin would
# include, hence no tablet events. Built for size: the DLLs are most of what a Windows user
# downloads and installs, and a tray panel gains nothing from the faster code.
configure_options=(
    -xplatform win32-g++ -device-option CROSS_COMPILE=${triplet}-
    -opensource -confirm-license -release -optimize-size -shared
    -nomake examples -nomake tests
    -no-opengl -no-dbus -no-icu -no-direct2d -no-feature-vulkan -no-feature-tabletevent
    -no-feature-sql -no-feature-concurrent -no-feature-xml -no-libjpeg
    -qt-zlib -qt-libpng -qt-pcre -qt-harfbuzz -qt-freetype
)

options_id=$(printf '%s\n' "$qt_source_version" "${configure_options[@]}" | sha256sum | cut -c1-12)
prefix="$cache/qt5-mingw64-${qt_source_version//[^A-Za-z0-9.]/_}-$options_id"
stamp="$prefix/.vesk-complete"

if [ "${1:-}" = "--print-prefix" ]; then
    echo "$prefix"
    exit 0
fi

mkdir -p "$cache"
# One build at a time per cache; a second caller waits and then finds the stamp.
exec 9>"$cache/.qt5-mingw64.lock"
flock 9

if [ -f "$stamp" ]; then
    echo "$prefix"
    exit 0
fi

sudo=()
if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi

need=()
for p in g++-mingw-w64-x86-64-posix dpkg-dev make perl python3 xz-utils; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || need+=("$p")
done
if ((${#need[@]})); then
    echo "build-qt-mingw: installing ${need[*]}" >&2
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

sources="$cache/sources/$qt_source_version"
mkdir -p "$sources"
dsc=$(ls "$sources"/*.dsc 2>/dev/null | head -n 1 || true)
if [ -z "$dsc" ]; then
    if ! apt-cache showsrc "$qt_source_package" 2>/dev/null | grep -qx "Version: $qt_source_version"; then
        # The source entries of the archive the machine already installs from: same
        # addresses, suites and keyring, only the type differs.
        list=/etc/apt/sources.list.d/vesk-deb-src.sources
        if [ -f /etc/apt/sources.list.d/debian.sources ]; then
            sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
                "${sudo[@]}" tee "$list" >/dev/null
        else
            grep -h '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' |
                "${sudo[@]}" tee "${list%.sources}.list" >/dev/null
        fi
        "${sudo[@]}" apt-get update -qq
    fi
    (cd "$sources" && apt-get source --download-only "$qt_source_package=$qt_source_version" >&2)
    dsc=$(ls "$sources"/*.dsc | head -n 1)
fi

work="$cache/work-$options_id"
rm -rf "$work" "$prefix"
mkdir -p "$work/bin" "$work/build"
# Debian's patches (security fixes among them) are applied as Debian applies them.
dpkg-source --no-check -x "$dsc" "$work/src" >&2

# Qt's mkspec calls the unsuffixed compiler names; the posix thread model is the one with
# std::thread, and Qt and the program must share one libstdc++.
for tool in gcc g++; do
    printf '#!/bin/sh\nexec %s-%s-posix "$@"\n' "$triplet" "$tool" >"$work/bin/$triplet-$tool"
    chmod +x "$work/bin/$triplet-$tool"
done
export PATH="$work/bin:$PATH"

start=$(date +%s)
log="$work/build.log"
echo "build-qt-mingw: building Qt $qt_source_version for Windows into $prefix with $jobs jobs (log: $log)" >&2
# MAKEFLAGS: configure builds qmake with make, one job at a time unless told otherwise.
if ! ( cd "$work/build" &&
       MAKEFLAGS="-j$jobs" "$work/src/configure" -prefix "$prefix" "${configure_options[@]}" &&
       make -j"$jobs" &&
       make install ) >"$log" 2>&1; then
    tail -n 60 "$log" >&2
    echo "build-qt-mingw: the Qt build failed (log: $log)" >&2
    exit 1
fi

# The build tree is large; the prefix is all that is used.
cp "$log" "$prefix/vesk-build.log"
rm -rf "$work"
echo "built in $(($(date +%s) - start)) s with $jobs jobs" >"$stamp.tmp"
mv "$stamp.tmp" "$stamp"
echo "build-qt-mingw: done in $(($(date +%s) - start)) s" >&2
echo "$prefix"
