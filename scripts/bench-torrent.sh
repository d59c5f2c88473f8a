#!/usr/bin/env bash
# Whole-process benchmark of a torrent of service notifications: the simulated service sends
# them as fast as the connection carries them, and the control panel is measured while it
# lasts, on a private display with a tray host.
#
#   scripts/bench-torrent.sh [--seconds N] [--samples N]
#
# Prints the panel's resident memory (at rest, mid-torrent, highest), how long its tray menu
# takes to open after a right click, how long its settings window takes to draw itself again
# after being exposed and to show a change of the service's state, and how long SIGTERM and
# "Quit Control Panel" take to end it, each at rest and during the torrent.
# scripts/lib/bench_torrent.py says how the figures are taken.
# Goals: memory within a few MB of rest, window and menu within 100 ms, quit within 100 ms.
# Not run in CI.
#
# Uses the build in VESK_BUILD_DIR (default build/), building what it needs. It runs in a
# network namespace of its own, so the service port 1024 cannot clash.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
options=("$@")
for option in "$@"; do
    case "$option" in
        -h|--help) sed -n '2,17p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
    esac
done

source "$here/scripts/lib/bench-session.sh"
bench_enter_namespace "${options[@]}"
bench_session "${VESK_BENCH_DISPLAY:-109}"

VESK_BENCH_WORK=$work python3 "$here/scripts/lib/bench_torrent.py" \
    --simulator "$simulator_bin" --panel "$panel_bin" "${options[@]}"
