#!/usr/bin/env bash
# Whole-process benchmark of service notifications: the control panel beside a minimal Qt tray
# program of ours (tools/minimal-tray), which receives the same notifications and shows
# nothing, each against its own simulated tracking service, on a private display with a tray
# host (so the panel's balloons are real windows).
#
#   scripts/bench-notifications.sh [--rate N] [--seconds N] [--runs N] [--perf FILE]
#
# Prints each program's CPU in percent of a core and its resident memory growth, quiet and at
# --rate notifications a second (default 100). Goal: the panel under 2 % of a core at 100/s.
# scripts/lib/bench_notifications.py says how the figures are taken. Not run in CI.
#
# Uses the build in VESK_BUILD_DIR (default build/), building what it needs. It runs in a
# network namespace of its own, so the service port 1024 cannot clash.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
options=("$@")
for option in "$@"; do
    case "$option" in
        -h|--help) sed -n '2,12p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
    esac
done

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
        VESK_BENCH_NETNS=1 exec unshare "${flags[@]}" -- "$0" "${options[@]}"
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
Xvfb ":${VESK_BENCH_DISPLAY:-111}" -displayfd "$display_fd" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
exec {display_fd}>&-
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=:$(head -n1 "$work/display")
trayer --edge top --align right --widthtype request --height 32 --SetDockType true \
    --transparent false >/dev/null 2>&1 &
pids+=($!)

VESK_BENCH_WORK=$work python3 "$here/scripts/lib/bench_notifications.py" \
    --simulator "$simulator_bin" --panel "$panel_bin" --minimal "$minimal_bin" "${options[@]}"
