#!/usr/bin/env bash
# Runs a Windows program under Wine, headless, in the test prefix: $WINEPREFIX when the
# caller set one (scripts/windows-tests.sh does), else DEFAULT_PREFIX.
#   wine-run.sh DEFAULT_PREFIX WINE PROGRAM [ARGS...]
# VESK_WINE_DLL_DIRS (folders of this machine joined with ":") are searched for DLLs: the
# programs use the Qt and C++ runtime DLLs where they were built rather than copies beside
# each test. (Wine passes no QT_* variable on to Windows programs.)
set -euo pipefail
export WINEPREFIX=${WINEPREFIX:-$1}
export WINEDEBUG=${WINEDEBUG:--all}
unset DISPLAY WAYLAND_DISPLAY
wine=$2
shift 2

# Wine names this machine's / as drive Z:.
windows_path() { printf 'Z:%s' "${1//\//\\}"; }
if [ -n "${VESK_WINE_DLL_DIRS:-}" ]; then
    IFS=: read -r -a dirs <<<"$VESK_WINE_DLL_DIRS"
    path=
    for dir in "${dirs[@]}"; do
        path+="${path:+;}$(windows_path "$dir")"
    done
    export WINEPATH="$path${WINEPATH:+;$WINEPATH}"
fi
exec "$wine" "$@"
