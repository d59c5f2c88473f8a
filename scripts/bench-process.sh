#!/usr/bin/env bash
# Whole-process benchmark: the control panel side by side with a minimal Qt tray program of
# ours (tools/minimal-tray: tray icon and menu, a frameless three-tab window shown once, a 1 s
# timer sending the same seven requests, the same Qt attributes), each against its own
# simulated tracking service, on a private display with a tray host.
#
#   scripts/bench-process.sh [--runs N] [--idle-seconds N]
#
# Measures, and prints with the ratios to the minimal program:
#   start to first request  process start to the first request in the simulator's log (median)
#   peak resident memory    VmHWM after the idle period
#   idle CPU                user+system CPU over the idle period with the service connected,
#                           once with the window shown and once after it was closed
#   quit to exit            the tray menu's quit entry chosen to the process gone (median)
# Goals: start within 1.3x, memory within 1.25x, idle CPU within 1.5x, quit under 100 ms.
#
# Uses the build in VESK_BUILD_DIR (default build/), building what it needs. As root it runs
# in a network namespace of its own, so the service port 1024 cannot clash.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
runs=5
idle=60
while (($#)); do
    case "$1" in
        --runs) runs=${2:?}; shift 2 ;;
        --idle-seconds) idle=${2:?}; shift 2 ;;
        -h|--help) sed -n '2,19p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "bench-process: unknown option $1 (try --help)" >&2; exit 2 ;;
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
        VESK_BENCH_NETNS=1 exec unshare "${flags[@]}" -- "$0" --runs "$runs" --idle-seconds "$idle"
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
Xvfb -displayfd "$display_fd" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
exec {display_fd}>&-
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=:$(head -n1 "$work/display")
trayer --edge top --align right --widthtype request --height 32 --SetDockType true \
    --transparent false >/dev/null 2>&1 &
pids+=($!)

now_ns() { date +%s%N; }

start_simulator() {  # name port
    "$simulator_bin" --port "$2" --log "$work/$1.log" >"$work/$1.out" 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do
        grep -q "listening on" "$work/$1.out" 2>/dev/null && return
        sleep 0.05
    done
    echo "bench-process: the simulator on port $2 did not start" >&2
    exit 1
}
start_simulator panel-service 1024
start_simulator minimal-service 1025

# Prints the time (ns since the epoch) of the first request logged after line $2 of log $1.
first_request_after() {
    local line
    for _ in $(seq 400); do
        line=$(tail -n +"$(($2 + 1))" "$1" | grep -m1 ' recv ' || true)
        if [ -n "$line" ]; then
            date -u -d "$(cut -d' ' -f1 <<<"$line" | tr T ' ')" +%s%N
            return
        fi
        sleep 0.025
    done
    echo "bench-process: no request reached $1" >&2
    exit 1
}

# shellcheck source=lib/tray.sh
. "$here/scripts/lib/tray.sh"

# Chooses the tray menu's last entry (quit) and prints the ms until process $1 is gone.
quit_through_menu() {
    local pid=$1 icon before t0 t1
    for _ in $(seq 200); do
        icon=$(tray_icon_window "$pid")
        [ -n "$icon" ] && break
        sleep 0.05
    done
    before=$(xdotool search --onlyvisible --pid "$pid" | wc -l)
    xdotool mousemove --window "$icon" 8 8 click 3
    for _ in $(seq 200); do
        (($(xdotool search --onlyvisible --pid "$pid" | wc -l) > before)) && break
        sleep 0.02
    done
    sleep 0.3
    t0=$(now_ns)
    xdotool key --delay 1 Up Return
    wait "$pid" || true
    t1=$(now_ns)
    echo $(((t1 - t0) / 1000000))
}

median() { sort -n | awk '{a[NR] = $1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }

# One start: prints "<ms to first request> <ms quit to exit>".
one_run() {  # name command...
    local name=$1 log lines t0 first pid quit
    shift
    log=$work/$name-service.log
    lines=$(wc -l <"$log")
    t0=$(now_ns)
    "$@" >>"$work/$name.out" 2>&1 &
    pid=$!
    first=$(first_request_after "$log" "$lines")
    quit=$(quit_through_menu "$pid")
    echo "$(((first - t0) / 1000000)) $quit"
}

echo "bench-process: $runs starts of each program, then twice $idle s idle (display $DISPLAY)"
for name in panel minimal; do
    : >"$work/$name.runs"
done
for ((run = 1; run <= runs; run++)); do
    one_run panel "$panel_bin" --quiet >>"$work/panel.runs"
    one_run minimal "$minimal_bin" --port 1025 --quiet >>"$work/minimal.runs"
done

# The size of the panel's settings window (its largest top-level window).
window_size() {
    local window size best=0 best_size=""
    for window in $(xdotool search --onlyvisible --pid "$1" 2>/dev/null); do
        size=$(xwininfo -id "$window" | awk '/Width:/ {w = $2} /Height:/ {h = $2} END {print w "x" h}')
        if ((${size%x*} * ${size#*x} > best)); then
            best=$((${size%x*} * ${size#*x}))
            best_size=$size
        fi
    done
    echo "$best_size"
}

# Idle: both run at once, each connected to its service, with its window shown once; the
# minimal window gets the settings window's size, as a window's memory follows its area.
"$panel_bin" >>"$work/panel.out" 2>&1 &
panel_pid=$!
size=""
for _ in $(seq 200); do
    size=$(window_size $panel_pid)
    [ -n "$size" ] && ((${size%x*} >= 300)) && break
    sleep 0.05
done
"$minimal_bin" --port 1025 --size "$size" >>"$work/minimal.out" 2>&1 &
minimal_pid=$!
first_request_after "$work/panel-service.log" "$(wc -l <"$work/panel-service.log")" >/dev/null
first_request_after "$work/minimal-service.log" "$(wc -l <"$work/minimal-service.log")" >/dev/null
sleep 2  # past the start-up work
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
idle_cpu() {  # prints the CPU ticks of the panel and of the minimal program over the idle time
    local p0 m0
    p0=$(cpu_ticks $panel_pid)
    m0=$(cpu_ticks $minimal_pid)
    sleep "$idle"
    echo "$(($(cpu_ticks $panel_pid) - p0)) $(($(cpu_ticks $minimal_pid) - m0))"
}
read -r panel_cpu minimal_cpu < <(idle_cpu)

# The same again after both windows were closed with the platform's close keys.
close_window() {
    local window
    window=$(for w in $(xdotool search --onlyvisible --pid "$1"); do
        xwininfo -id "$w" | awk -v w="$w" '/Width:/ {if ($2 >= 300) print w}'
    done | head -n1)
    if [ -n "$window" ]; then
        xdotool windowfocus --sync "$window" key ctrl+w
    fi
}
close_window $panel_pid
close_window $minimal_pid
sleep 1
closed="closed"
for pid in $panel_pid $minimal_pid; do
    [ -z "$(window_size "$pid" | awk -F x '$1 >= 300')" ] || closed="STILL SHOWN"
done
read -r panel_cpu_hidden minimal_cpu_hidden < <(idle_cpu)

hwm() { awk '/^VmHWM:/ {print $2}' "/proc/$1/status"; }
panel_hwm=$(hwm $panel_pid)
minimal_hwm=$(hwm $minimal_pid)
panel_quit_idle=$(quit_through_menu $panel_pid)
minimal_quit_idle=$(quit_through_menu $minimal_pid)

tick=$(getconf CLK_TCK)
panel_start=$(cut -d' ' -f1 "$work/panel.runs" | median)
minimal_start=$(cut -d' ' -f1 "$work/minimal.runs" | median)
panel_quit=$({ cut -d' ' -f2 "$work/panel.runs"; echo "$panel_quit_idle"; } | median)
minimal_quit=$({ cut -d' ' -f2 "$work/minimal.runs"; echo "$minimal_quit_idle"; } | median)

awk -v ps="$panel_start" -v ms="$minimal_start" \
    -v pm="$panel_hwm" -v mm="$minimal_hwm" \
    -v pc="$panel_cpu" -v mc="$minimal_cpu" -v tick="$tick" -v idle="$idle" \
    -v phc="$panel_cpu_hidden" -v mhc="$minimal_cpu_hidden" -v closed="$closed" \
    -v pq="$panel_quit" -v mq="$minimal_quit" -v size="$size" \
    -v pstarts="$(cut -d' ' -f1 "$work/panel.runs" | tr '\n' ' ')" \
    -v pquits="$(cut -d' ' -f2 "$work/panel.runs" | tr '\n' ' ')" '
function verdict(ok) { return ok ? "met" : "MISSED" }
function cpu(what, p, m) {
    if (m > 0) {
        printf "%-26s %10.2f s %10.2f s %8.2f   <= 1.50 %s\n", what, p, m, p / m, verdict(p / m <= 1.50)
    } else {
        printf "%-26s %10.2f s %10.2f s %8s   <= 1.50 (too short to tell)\n", what, p, m, "-"
    }
}
function ratio(a, b) { return b > 0 ? a / b : 0 }
BEGIN {
    printf "%-26s %12s %12s %8s   %s\n", "", "panel", "minimal", "ratio", "goal"
    r = ratio(ps, ms)
    printf "%-26s %9d ms %9d ms %8.2f   <= 1.30 %s\n", "start to first request", ps, ms, r, verdict(r <= 1.30)
    r = ratio(pm, mm)
    printf "%-26s %8.1f MiB %8.1f MiB %8.2f   <= 1.25 %s\n", "peak resident memory", pm / 1024, mm / 1024, r, verdict(r <= 1.25)
    cpu("CPU, " idle " s, window shown", pc / tick, mc / tick)
    cpu("CPU, " idle " s, window " closed, phc / tick, mhc / tick)
    printf "%-26s %9d ms %9d ms %8s   < 100 ms %s\n", "quit to exit", pq, mq, "-", verdict(pq < 100)
    printf "\nsettings window %s; panel starts (ms): %s; panel quits (ms): %s\n", size, pstarts, pquits
}'
