#!/usr/bin/env bash
# Builds everything (scripts/setup.sh), then starts the simulated tracking service and the
# control panel.
#
#   scripts/run-demo.sh [--seconds N] [--headless] [--screenshot FILE] [--no-setup]
#
# With a reachable desktop ($DISPLAY) the panel appears in your own tray. Without one, a
# virtual display (Xvfb) with a tray host (trayer) is started, a screenshot of the tray icon
# and the settings window is saved (default: BUILD_DIR/demo.png) and its file name printed.
# Either way the demo runs until Ctrl-C, or for N seconds with --seconds N.
#
# "Open Visualizer" starts a small stand-in visualiser of ours, found through a generated
# registry file. VESK_BUILD_DIR chooses the build folder (default: build/). When port 1024
# is taken (by a real tracking service, say), the simulated service takes a free port and the
# panel is pointed at it through VESK_SERVICE_URL. The demo's temporary folder (logs, the
# generated registry file) is removed when it ends. --no-setup uses the build as it is.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=0
force_headless=0
screenshot=""
setup=1
while (($#)); do
    case "$1" in
        --seconds) seconds=${2:?--seconds needs a number}; shift 2 ;;
        --headless) force_headless=1; shift ;;
        --screenshot) screenshot=${2:?--screenshot needs a file name}; shift 2 ;;
        --no-setup) setup=0; shift ;;
        -h|--help) sed -n '2,20p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "run-demo: unknown option $1 (try --help)" >&2; exit 2 ;;
    esac
done
if ! [[ $seconds =~ ^[0-9]+$ ]]; then
    echo "run-demo: --seconds needs a whole number" >&2
    exit 2
fi

build_dir=${VESK_BUILD_DIR:-$here/build}
if [ "$setup" -eq 1 ]; then
    echo "run-demo: building in $build_dir (first time: a few minutes)"
    "$here/scripts/setup.sh" --demo "$build_dir"
fi

panel=$build_dir/src/ControlPanel/VeskControlPanel/VeskControlPanel
simulator=$build_dir/tools/simulator/vesk-simulator
for program in "$panel" "$simulator"; do
    if [ ! -x "$program" ]; then
        echo "run-demo: $program was not built" >&2
        exit 1
    fi
done

# The stand-in visualiser, from the main build when the tree builds it, else on its own.
visualiser_root=$build_dir/tools/fake-visualiser
if [ ! -x "$visualiser_root/Orrery/Orrery.exe" ]; then
    visualiser_root=$build_dir/standalone/fake-visualiser
    if [ ! -x "$visualiser_root/Orrery/Orrery.exe" ]; then
        cmake -S "$here/tools/fake-visualiser" -B "$visualiser_root" -G Ninja >/dev/null
        cmake --build "$visualiser_root" >/dev/null
    fi
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/vesk-demo.XXXXXX")
# shellcheck source=lib/desktop.sh
. "$here/scripts/lib/desktop.sh"
cleanup() {
    end_started
    rm -rf "$work"
}
# What a program wrote, for a message about its failure (the folder goes at exit).
show_log() {
    if [ -s "$1" ]; then
        sed 's/^/    /' "$1" >&2
    fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The launcher reads the visualiser's folder from the registry; on Linux that is a registry
# export file. Backslashes and quotes are escaped as regedit writes them.
escaped=${visualiser_root//\\/\\\\}
escaped=${escaped//\"/\\\"}
cat >"$work/registry.reg" <<EOF
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Corvane\\Vesk Service-64]
@="$escaped"
EOF
export CORVANE_REGISTRY_FILE=$work/registry.reg
export KESTOR_LOGDIR=$work/logs
mkdir -p "$KESTOR_LOGDIR"

headless=$force_headless
if [ "$headless" -eq 0 ] && { [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; }; then
    headless=1
fi

if [ "$headless" -eq 1 ]; then
    # A private session: own display, own runtime folder (so an instance of the user's own
    # session is not reached), no session bus (the tray icon is embedded in trayer).
    export XDG_RUNTIME_DIR=$work/runtime
    mkdir -m 700 "$XDG_RUNTIME_DIR"
    unset DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY
    if ! start_virtual_display "$work/xvfb.log" -screen 0 960x720x24; then
        echo "run-demo: Xvfb did not start:" >&2
        show_log "$work/xvfb.log"
        exit 1
    fi
    if ! xsetroot -solid '#3b4252' >"$work/xsetroot.log" 2>&1; then
        echo "run-demo: warning: could not paint the desktop background (xsetroot):" >&2
        show_log "$work/xsetroot.log"
    fi
    if ! start_tray_host "$work/trayer.log" --tint 0x2e3440; then
        echo "run-demo: warning: the tray host (trayer) did not start:" >&2
        show_log "$work/trayer.log"
    fi
    echo "run-demo: virtual display $DISPLAY with a tray host"
fi

# Starts the simulated service on port $1 and waits until it listens; fails if it ends.
start_simulator() {
    "$simulator" --port "$1" --log "$work/simulator.log" >"$work/simulator.out" 2>&1 &
    simulator_pid=$!
    for _ in $(seq 200); do
        if grep -q "listening on" "$work/simulator.out" 2>/dev/null; then
            started_pids+=("$simulator_pid")
            return 0
        fi
        if ! kill -0 "$simulator_pid" 2>/dev/null; then
            wait "$simulator_pid" 2>/dev/null || true
            return 1
        fi
        sleep 0.05
    done
    started_pids+=("$simulator_pid")
    return 1
}
if ! start_simulator 1024; then
    if ! grep -q "in use" "$work/simulator.out"; then
        echo "run-demo: the simulated service could not start:" >&2
        show_log "$work/simulator.out"
        exit 1
    fi
    # A real service, or another demo, has the usual port: leave it alone.
    if ! start_simulator 0; then
        echo "run-demo: the simulated service could not start on a free port either:" >&2
        show_log "$work/simulator.out"
        exit 1
    fi
fi
address=$(sed -n 's/.*listening on \([0-9.]*:[0-9]*\).*/\1/p' "$work/simulator.out" | head -n1)
if [ "${address##*:}" != 1024 ]; then
    echo "run-demo: port 1024 is taken (a tracking service?); the simulated service uses" \
         "$address instead, and the panel is pointed at it"
    export VESK_SERVICE_URL=ws://$address
fi
echo "run-demo: simulated tracking service on $address"

"$panel" >"$work/panel.out" 2>&1 &
panel_pid=$!
started_pids+=("$panel_pid")
sleep 1
if ! kill -0 "$panel_pid" 2>/dev/null; then
    echo "run-demo: the control panel ended at once; another instance in this session got" \
         "the request instead. It said:" >&2
    show_log "$work/panel.out"
    exit 1
fi
echo "run-demo: control panel running (pid $panel_pid)"

if [ "$headless" -eq 1 ]; then
    # The tray shows "connected" after the first answers; a few updates make it settle.
    sleep 3
    if [ -z "$(tray_icon_window "$panel_pid")" ]; then
        echo "run-demo: warning: no tray icon of the panel was found in the tray host:" >&2
        show_log "$work/trayer.log"
    fi
    screenshot=${screenshot:-$build_dir/demo.png}
    if import -window root "$screenshot" 2>"$work/import.log"; then
        echo "run-demo: screenshot of the tray icon and the settings window: $screenshot"
    else
        echo "run-demo: the screenshot failed:" >&2
        show_log "$work/import.log"
    fi
fi

if [ "$seconds" -gt 0 ]; then
    echo "run-demo: running for $seconds s"
    end=$((SECONDS + seconds))
    while ((SECONDS < end)) && kill -0 "$panel_pid" 2>/dev/null; do
        sleep 1
    done
else
    echo "run-demo: running; press Ctrl-C to stop"
    wait "$panel_pid" || true
fi
