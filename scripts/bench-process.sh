#!/usr/bin/env bash
# Whole-process benchmark: the control panel side by side with a minimal Qt tray program of
# ours (tools/minimal-tray: a tray icon with its menu, the 1 s poll of the seven requests, a
# frameless three-tab window shown once, the same Qt attributes), each against its own
# simulated tracking service, on a private display with a tray host.
#
#   scripts/bench-process.sh [--runs N] [--idle-runs N] [--idle-seconds N] [--away-seconds N]
#                            [--per-thread] [--wine]
#
# Prints one table, minimum and median of every figure over the runs and the ratio of the
# medians to the minimal program: CPU (per-thread nanosecond accounting) and wall time from
# exec to the first request, RssAnon, PSS and VmHWM after the idle run, CPU, context switches
# per second and threads over --idle-seconds with the window shown and as long again closed,
# and quit to exit from the moment the Quit key reaches the program. Starts interleave the
# programs; idle runs run them side by side. --per-thread adds every thread's CPU and context
# switches of each idle span. After each idle run the panel waits --away-seconds (default: as
# long as --idle-seconds) for a service that is not there, beside the minimal program
# connected, both --quiet; then the service comes up and the time to its first request is
# taken. scripts/lib/bench_process.py says how each figure is taken.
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
        -h|--help) sed -n '2,25p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
        --wine) wine=1 ;;
        *) options+=("$option") ;;
    esac
done
win_dir=${VESK_BENCH_WINDOWS_BUILD_DIR:-$here/build-win}
if [ -n "$wine" ] && [ "${VESK_BENCH_NETNS:-}" != 1 ]; then
    # Built before the private namespace, which has no network for a first Qt build.
    VESK_WINDOWS_BUILD_ONLY=1 "$here/scripts/windows-tests.sh" "$win_dir" >/dev/null
fi

source "$here/scripts/lib/bench-session.sh"
bench_enter_namespace "${options[@]}" ${wine:+--wine}
bench_session "${VESK_BENCH_DISPLAY:-150}"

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
