#!/usr/bin/env bash
# Installs the build as a user would and checks what a Linux desktop reads: the executable, a
# valid menu entry, a valid autostart entry that starts the panel quietly, and the
# application icon in the hicolor theme (square PNGs with transparency, and an SVG).
#
#  1. `cmake --install --prefix DIR` into an empty folder, as a user that is not root:
#     everything lands inside DIR (nothing under the configured prefix, nothing in /etc),
#     and the uninstall step removes every file again.
#  2. `--prefix /usr` (staged with DESTDIR): the autostart entry goes to /etc/xdg/autostart,
#     where desktops read it, not to /usr/etc.
#
#   install_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
failures=0
fail() { echo "install_test: $*" >&2; failures=$((failures + 1)); }

work=$(mktemp -d "${TMPDIR:-/tmp}/vesk-install.XXXXXX")
chmod 755 "$work"
manifest=$build/install_manifest.txt
saved_manifest=""
if [ -f "$manifest" ]; then
    saved_manifest=$work/manifest.saved
    cp -p "$manifest" "$saved_manifest"
fi
cleanup() {
    if [ -n "$saved_manifest" ]; then
        cp -p "$saved_manifest" "$manifest"
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# Root installs anywhere, so an install outside the prefix would go unnoticed: run as nobody
# when we are root and nobody can read the build. The manifest is the one file the install
# writes into the build folder, so only it is handed over.
as_user=()
if [ "$(id -u)" -eq 0 ]; then
    nobody=65534
    if setpriv --reuid=$nobody --regid=$nobody --clear-groups -- \
            test -r "$build/cmake_install.cmake" 2>/dev/null; then
        as_user=(setpriv --reuid=$nobody --regid=$nobody --clear-groups --)
        : >"$manifest"
        chown $nobody "$manifest"
        chown $nobody "$work"
    else
        echo "install_test: nobody cannot read $build; installing as root and checking the" \
             "manifest only" >&2
    fi
fi

check_desktop_files() {  # ROOT DATADIR AUTOSTART_DIR
    local root=$1 datadir=$2 autostart_dir=$3
    local menu=$root$datadir/applications/corvane-tessaly.desktop
    local autostart=$root$autostart_dir/corvane-tessaly.desktop
    local entry exec_line icon size png width height alpha
    for entry in "$menu" "$autostart"; do
        if [ ! -f "$entry" ]; then
            fail "missing ${entry#"$root"}"
            continue
        fi
        if ! output=$(desktop-file-validate "$entry" 2>&1) || [ -n "$output" ]; then
            fail "${entry#"$root"} does not validate: $output"
        fi
        exec_line=$(sed -n 's/^Exec=//p' "$entry")
        [ "${exec_line%% *}" = "VeskControlPanel" ] || fail "${entry#"$root"} starts '$exec_line'"
        icon=$(sed -n 's/^Icon=//p' "$entry")
        for size in 16 22 24 32 48 64 128 256; do
            png=$root$datadir/icons/hicolor/${size}x${size}/apps/$icon.png
            if [ ! -f "$png" ]; then
                fail "no ${size}px icon '$icon'"
                continue
            fi
            read -r width height alpha < <(identify -format '%w %h %A\n' "$png")
            [ "$width" = "$size" ] && [ "$height" = "$size" ] || fail "$png is ${width}x${height}"
            [ "$alpha" != "Undefined" ] && [ "$alpha" != "False" ] || fail "$png has no alpha"
        done
        svg=$root$datadir/icons/hicolor/scalable/apps/$icon.svg
        grep -q '<svg ' "$svg" 2>/dev/null || fail "no scalable icon '$icon'"
    done
    if [ -f "$autostart" ] && [ -f "$menu" ]; then
        grep -qx 'Exec=VeskControlPanel --quiet' "$autostart" || fail "autostart does not start quietly"
        grep -qx 'Exec=VeskControlPanel' "$menu" || fail "the menu entry passes arguments"
    fi
}

# The menu entry shows the application icon, the one the windows show, not a tray state.
check_application_icon() {  # PNG
    local difference
    difference=$(compare -metric AE "$1" "$(dirname "$0")/../../resources/images/app_icon.png" \
                 null: 2>&1 || true)
    [ "$difference" = "0" ] || fail "$1 is not the application icon ($difference pixels differ)"
}

# 1. A user's own prefix.
prefix=$work/prefix
"${as_user[@]}" mkdir "$prefix"
if ! "${as_user[@]}" cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1; then
    cat "$work/install.log" >&2
    fail "cmake --install --prefix failed"
fi
[ -x "$prefix/bin/VeskControlPanel" ] || fail "no executable at bin/VeskControlPanel"
check_desktop_files "$prefix" /share "/etc/xdg/autostart"
check_application_icon "$prefix/share/icons/hicolor/64x64/apps/corvane-tessaly.png"
while read -r file; do
    case $file in
        "$prefix"/*) ;;
        *) fail "installed outside the prefix: $file" ;;
    esac
done <"$manifest"
[ -s "$manifest" ] || fail "the install wrote no manifest"

if ! "${as_user[@]}" cmake -P "$build/cmake_uninstall.cmake" >"$work/uninstall.log" 2>&1; then
    cat "$work/uninstall.log" >&2
    fail "the uninstall step failed"
fi
left=$(find "$prefix" ! -type d)
[ -z "$left" ] || fail "the uninstall step left $left"

# 2. A system-wide install, staged.
stage=$work/stage
"${as_user[@]}" mkdir "$stage"
if ! DESTDIR=$stage "${as_user[@]}" cmake --install "$build" --prefix /usr >"$work/install.log" 2>&1
then
    cat "$work/install.log" >&2
    fail "cmake --install --prefix /usr failed"
fi
[ -x "$stage/usr/bin/VeskControlPanel" ] || fail "no executable at /usr/bin/VeskControlPanel"
check_desktop_files "$stage" /usr/share "/etc/xdg/autostart"
[ ! -e "$stage/usr/etc" ] || fail "a system-wide install wrote /usr/etc"

if ((failures)); then
    exit 1
fi
echo "install_test: passed"
