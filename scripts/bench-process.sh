#!/usr/bin/env bash
# Whole-process benchmark: the control panel side by side with a minimal Qt tray program of
# ours (tools/minimal-tray: a tray icon with its menu, the 1 s poll of the seven requests, a
# frameless three-tab window shown once, the same Qt attributes), each against its own
# simulated tracking service, on a private display with a tray host.
#
#   scripts/bench-process.sh [--runs N] [--idle-runs N] [--idle-seconds N] [--per-thread]
#                            [--wine]
#
# Prints one table, minimum and median of every figure over the runs and the ratio of the
# medians to the minimal program: CPU (per-thread nanosecond accounting) and wall time from
# exec to the first request, RssAnon, PSS and VmHWM after the idle run, CPU, context switches
# per second and threads over --idle-seconds with the window shown and as long again closed,
# and quit to exit from the moment the Quit key reaches the program. Starts interleave the
# programs; idle runs run them side by side. --per-thread adds every thread's CPU and context
# switches of each idle span. scripts/lib/bench_process.py says how each figure is taken.
# Pin it to cores of its own on a shared machine: taskset -c 8-11 scripts/bench-process.sh
# --wine adds the Windows program under Wine (built into VESK_BENCH_WINDOWS_BUILD_DIR, default
# build-win/): start to first request and quit to exit, Wine's figures rather than Windows'.
#
# Uses the build in VESK_BUILD_DIR (default build/), building what it needs. It runs in a
# network namespace of its own, so the service port 1024 cannot clash.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
options=()
wine=
for option in "$@"; do
    case "$option" in
        -h|--help) sed -n '2,22p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
        --wine) wine=1 ;;
        *) options+=("$option") ;;
    esac
done
win_dir=${VESK_BENCH_WINDOWS_BUILD_DIR:-$here/build-win}
if [ -n "$wine" ] && [ "${VESK_BENCH_NETNS:-}" != 1 ]; then
    # Built before the private namespace, which has no network for a first Qt build.
    VESK_WINDOWS_BUILD_ONLY=1 "$here/scripts/windows-tests.sh" "$win_dir" >/dev/null
fi

# A network namespace of its own, with the X server's per-display folders (sockets, compiled
# keymaps) of its own: X servers in different network namespaces cannot see each other's
# sockets, pick the same display number and would take each other's files.
private_x11() {
    local folder
    for folder in /tmp/.X11-unix /var/lib/xkb; do
        [ -d "$folder" ] && mount -t tmpfs -o mode=1777 tmpfs "$folder"
    done
    return 0
}
if [ "${VESK_BENCH_NETNS:-}" != 1 ] && command -v unshare >/dev/null; then
    flags=(-n -m)
    [ "$(id -u)" -eq 0 ] || flags=(-r -n -m)
    if unshare "${flags[@]}" bash -c "$(declare -f private_x11); private_x11" 2>/dev/null; then
        VESK_BENCH_NETNS=1 exec unshare "${flags[@]}" -- "$0" "${options[@]}" ${wine:+--wine}
    fi
fi
if [ "${VESK_BENCH_NETNS:-}" = 1 ]; then
    private_x11
    ip link set lo up 2>/dev/null || python3 -c '
import fcntl, socket, struct
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
flags = struct.unpack("16sH", fcntl.ioctl(s, 0x8913, struct.pack("16sH", b"lo", 0))[:18])[1]
fcntl.ioctl(s, 0x8914, struct.pack("16sH", b"lo", flags | 1))'
fi

build_dir=${VESK_BUILD_DIR:-$here/build}
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
    "$here/scripts/setup.sh" "$build_dir"
fi
cmake --build "$build_dir" --target VeskControlPanel vesk-simulator >/dev/null
panel_bin=$build_dir/src/ControlPanel/VeskControlPanel/VeskControlPanel
simulator_bin=$build_dir/tools/simulator/vesk-simulator
minimal_bin=$build_dir/tools/minimal-tray/vesk-minimal-tray
if ! cmake --build "$build_dir" --target vesk-minimal-tray >/dev/null 2>&1; then
    standalone=$build_dir/standalone/minimal-tray
    cmake -S "$here/tools/minimal-tray" -B "$standalone" -G Ninja >/dev/null
    cmake --build "$standalone" >/dev/null
    minimal_bin=$standalone/vesk-minimal-tray
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/vesk-bench.XXXXXX")
pids=()
cleanup() {
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill "${pids[i]}" 2>/dev/null || true
        wait "${pids[i]}" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

export TZ=UTC XDG_RUNTIME_DIR=$work/runtime KESTOR_LOGDIR=$work/logs
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY QT_XCB_GL_INTEGRATION
exec {display_fd}>"$work/display"
Xvfb ":${VESK_BENCH_DISPLAY:-150}" -displayfd "$display_fd" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
exec {display_fd}>&-
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=:$(head -n1 "$work/display")
trayer --edge top --align right --widthtype request --height 32 --SetDockType true \
    --transparent false >/dev/null 2>&1 &
pids+=($!)

# Programs to measure, NAME=COMMAND; the first is measured, the last is the baseline, and
# "{port}" is its own service's port.
programs=(
    --program "panel=$panel_bin"
    --program "minimal=$minimal_bin --port {port}"
)
VESK_BENCH_WORK=$work python3 "$here/scripts/lib/bench_process.py" \
    --simulator "$simulator_bin" "${programs[@]}" "${options[@]}"

if [ -n "$wine" ]; then
    # The Windows program under Wine, started from the folder it is installed into; Wine's
    # own server and desktop processes are not counted, and its start is Wine's. Timed from
    # the wine command to the first request, and from the click on Quit (not from SIGCONT as
    # above) to the exit.
    echo
    echo "VeskControlPanel.exe under $(/usr/lib/wine/wine64 --version 2>/dev/null || echo Wine):" \
        "Wine's figures on this machine, not Windows'"
    env -u VESK_SYSTEM_TEST_NETNS python3 "$here/tests/windows/wine_system_test.py" bench \
        --install "$win_dir/install" --simulator "$simulator_bin" --helpers "$win_dir" \
        --runs "${VESK_BENCH_WINE_RUNS:-5}" 2>/dev/null | grep -v '^wine_system_test:'
fi
