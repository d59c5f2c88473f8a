#!/usr/bin/env bash
# Builds everything (scripts/setup.sh), then starts the simulated tracking service and the
# control panel.
#
#   scripts/run-demo.sh [--seconds N] [--headless] [--screenshot FILE]
#
# With a reachable desktop ($DISPLAY) the panel appears in your own tray. Without one, a
# virtual display (Xvfb) with a tray host (trayer) is started, a screenshot of the tray icon
# and the settings window is saved and its file name printed. Either way the demo runs until
# Ctrl-C, or for N seconds with --seconds N.
#
# "Open Visualizer" starts a small stand-in visualiser of ours, found through a generated
# registry file. VESK_BUILD_DIR chooses the build folder (default: build/).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=0
force_headless=0
screenshot=""
while (($#)); do
    case "$1" in
        --seconds) seconds=${2:?--seconds needs a number}; shift 2 ;;
        --headless) force_headless=1; shift ;;
        --screenshot) screenshot=${2:?--screenshot needs a file name}; shift 2 ;;
        -h|--help) sed -n '2,14p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "run-demo: unknown option $1 (try --help)" >&2; exit 2 ;;
    esac
done
if ! [[ $seconds =~ ^[0-9]+$ ]]; then
    echo "run-demo: --seconds needs a whole number" >&2
    exit 2
fi

build_dir=${VESK_BUILD_DIR:-$here/build}
echo "run-demo: building in $build_dir (first time: a few minutes)"
"$here/scripts/setup.sh" "$build_dir"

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
pids=()
cleanup() {
    local pid
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        pid=${pids[i]}
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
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

# shellcheck source=lib/tray.sh
. "$here/scripts/lib/tray.sh"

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
    exec {display_fd}>"$work/display"
    Xvfb -displayfd "$display_fd" -screen 0 960x720x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
    pids+=($!)
    exec {display_fd}>&-
    for _ in $(seq 100); do
        [ -s "$work/display" ] && break
        sleep 0.05
    done
    if [ ! -s "$work/display" ]; then
        echo "run-demo: Xvfb did not start (log: $work/xvfb.log)" >&2
        exit 1
    fi
    export DISPLAY=:$(head -n1 "$work/display")
    xsetroot -solid '#3b4252' 2>/dev/null || true
    trayer --edge top --align right --widthtype request --height 32 --SetDockType true \
        --transparent false --tint 0x2e3440 >"$work/trayer.log" 2>&1 &
    pids+=($!)
    echo "run-demo: virtual display $DISPLAY with a tray host"
fi

"$simulator" --port 1024 --log "$work/simulator.log" >"$work/simulator.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
    grep -q "listening on" "$work/simulator.out" 2>/dev/null && break
    if ! kill -0 "${pids[-1]}" 2>/dev/null; then
        echo "run-demo: the simulator could not start; is port 1024 in use?" >&2
        cat "$work/simulator.out" >&2
        exit 1
    fi
    sleep 0.05
done
echo "run-demo: simulated tracking service on 127.0.0.1:1024 (log: $work/simulator.log)"

"$panel" >"$work/panel.out" 2>&1 &
panel_pid=$!
pids+=($panel_pid)
sleep 1
if ! kill -0 "$panel_pid" 2>/dev/null; then
    echo "run-demo: the control panel ended at once; another instance in this session got" \
         "the request instead (output: $work/panel.out)" >&2
    exit 1
fi
echo "run-demo: control panel running (pid $panel_pid, logs in $KESTOR_LOGDIR)"

if [ "$headless" -eq 1 ]; then
    # The tray shows "connected" after the first answers; a few updates make it settle.
    sleep 3
    if [ -z "$(tray_icon_window "$panel_pid")" ]; then
        echo "run-demo: warning: no tray icon of the panel was found in the tray host" >&2
    fi
    screenshot=${screenshot:-$work/demo.png}
    import -window root "$screenshot"
    echo "run-demo: screenshot of the tray icon and the settings window: $screenshot"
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
