#!/usr/bin/env bash
# Refreshes the README's pictures from the real program, as a user sees it: the control panel
# and the simulated tracking service on a private virtual display at 96 dpi, with the fonts
# scripts/setup.sh installs. Writes docs/settings-{general,camera,about}.png (the settings
# window's three tabs) and docs/demo.png (the demo's whole screen, tray included).
#
#   scripts/screenshots.sh [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=$(cd "${1:-"$here/build"}" && pwd)

# shellcheck source=lib/desktop.sh
. "$here/scripts/lib/desktop.sh"

# A network namespace of its own, so the simulated service can take the usual port beside a
# real one, and X11 folders of its own.
if ! enter_private_namespace VESK_SCREENSHOTS_NETNS "$build_dir"; then
    echo "screenshots: no private network namespace could be made (unshare)" >&2
    exit 1
fi

cmake --build "$build_dir" --target VeskControlPanel vesk-simulator >/dev/null
panel=$build_dir/src/ControlPanel/VeskControlPanel/VeskControlPanel
simulator=$build_dir/tools/simulator/vesk-simulator

work=$(mktemp -d "${TMPDIR:-/tmp}/vesk-screenshots.XXXXXX")
cleanup() {
    end_started
    rm -rf "$work"
}
trap cleanup EXIT

export XDG_RUNTIME_DIR=$work/runtime KESTOR_LOGDIR=$work/logs HOME=$work
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY VESK_SERVICE_URL LC_ALL LANGUAGE
export LANG=C.UTF-8
if ! start_virtual_display "$work/xvfb.log" -dpi 96 -screen 0 1024x768x24; then
    echo "screenshots: Xvfb did not start:" >&2
    cat "$work/xvfb.log" >&2
    exit 1
fi

"$simulator" --port 1024 --log "$work/simulator.log" >"$work/simulator.out" 2>&1 &
started_pids+=($!)
for _ in $(seq 200); do
    grep -q "listening on" "$work/simulator.out" && break
    sleep 0.05
done

"$panel" >"$work/panel.out" 2>&1 &
panel_pid=$!
started_pids+=("$panel_pid")

# The settings window: the panel's one large visible window.
window=""
for _ in $(seq 200); do
    for candidate in $(xdotool search --onlyvisible --pid "$panel_pid" 2>/dev/null); do
        width=$(xwininfo -id "$candidate" | awk '/Width:/ {print $2}')
        if [ "${width:-0}" -ge 300 ]; then
            window=$candidate
        fi
    done
    [ -n "$window" ] && break
    sleep 0.05
done
if [ -z "$window" ]; then
    echo "screenshots: the settings window did not appear" >&2
    cat "$work/panel.out" >&2
    exit 1
fi
# The first answers fill the status lines and the versions; give them a few updates.
for _ in $(seq 100); do
    grep -q "recv GetDeviceInfo" "$work/simulator.log" && break
    sleep 0.1
done
sleep 2

mkdir -p "$here/docs"
xdotool windowfocus --sync "$window" 2>/dev/null || true
for tab in general camera about; do
    sleep 0.5
    import -window "$window" "$here/docs/settings-$tab.png"
    xdotool key --window "$window" ctrl+Tab
done

kill "$panel_pid"
wait "$panel_pid" 2>/dev/null || true
VESK_BUILD_DIR=$build_dir "$here/scripts/run-demo.sh" --no-setup --headless --seconds 1 \
    --screenshot "$here/docs/demo.png" >/dev/null
ls "$here"/docs/*.png
