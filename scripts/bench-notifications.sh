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

source "$here/scripts/lib/bench-session.sh"
bench_enter_namespace "${options[@]}"
bench_session "${VESK_BENCH_DISPLAY:-111}"

VESK_BENCH_WORK=$work python3 "$here/scripts/lib/bench_notifications.py" \
    --simulator "$simulator_bin" --panel "$panel_bin" --minimal "$minimal_bin" "${options[@]}"
