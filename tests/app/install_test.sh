#!/usr/bin/env bash
# Installs the build into a staging folder (DESTDIR) and checks what a Linux desktop reads:
# the executable, a valid menu entry, a valid autostart entry that starts the panel quietly,
# and the entries' icon in the hicolor theme at square sizes with transparency.
#
#   install_test.sh BUILD_DIR BINDIR DATADIR SYSCONFDIR     (absolute install folders)
set -euo pipefail
build=$1 bindir=$2 datadir=$3 sysconfdir=$4
failures=0
fail() { echo "install_test: $*" >&2; failures=$((failures + 1)); }

stage=$(mktemp -d "${TMPDIR:-/tmp}/vesk-install.XXXXXX")
trap 'rm -rf "$stage"' EXIT
DESTDIR=$stage cmake --install "$build" >"$stage.log" 2>&1 || { cat "$stage.log" >&2; exit 1; }
rm -f "$stage.log"

program=$stage$bindir/VeskControlPanel
[ -x "$program" ] || fail "no executable at $bindir/VeskControlPanel"

menu=$stage$datadir/applications/corvane-tessaly.desktop
autostart=$stage$sysconfdir/xdg/autostart/corvane-tessaly.desktop
for entry in "$menu" "$autostart"; do
    if [ ! -f "$entry" ]; then
        fail "missing ${entry#"$stage"}"
        continue
    fi
    if ! output=$(desktop-file-validate "$entry" 2>&1) || [ -n "$output" ]; then
        fail "${entry#"$stage"} does not validate: $output"
    fi
    exec_line=$(sed -n 's/^Exec=//p' "$entry")
    [ "${exec_line%% *}" = "VeskControlPanel" ] || fail "${entry#"$stage"} starts '$exec_line'"
    icon=$(sed -n 's/^Icon=//p' "$entry")
    for size in 16 22 24 32 48 64 128 256; do
        png=$stage$datadir/icons/hicolor/${size}x${size}/apps/$icon.png
        if [ ! -f "$png" ]; then
            fail "no ${size}px icon '$icon'"
            continue
        fi
        read -r width height alpha < <(identify -format '%w %h %A\n' "$png")
        [ "$width" = "$size" ] && [ "$height" = "$size" ] || fail "$png is ${width}x${height}"
        [ "$alpha" != "Undefined" ] && [ "$alpha" != "False" ] || fail "$png has no alpha"
    done
done
grep -qx 'Exec=VeskControlPanel --quiet' "$autostart" || fail "autostart does not start quietly"
grep -qx 'Exec=VeskControlPanel' "$menu" || fail "the menu entry passes arguments"

if ((failures)); then
    exit 1
fi
echo "install_test: passed"
