#!/usr/bin/env bash
# Runs a Windows program under Wine, headless, in the test prefix: $WINEPREFIX when the
# caller set one (scripts/windows-tests.sh does), else DEFAULT_PREFIX.
#   wine-run.sh DEFAULT_PREFIX WINE PROGRAM [ARGS...]
set -euo pipefail
export WINEPREFIX=${WINEPREFIX:-$1}
export WINEDEBUG=${WINEDEBUG:--all}
unset DISPLAY WAYLAND_DISPLAY
wine=$2
shift 2
exec "$wine" "$@"
