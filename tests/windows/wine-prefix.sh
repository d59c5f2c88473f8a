#!/usr/bin/env bash
# Prepares the Wine prefix the Windows tests run in ($WINEPREFIX if set, else DEFAULT_PREFIX):
# creates it when it is new, selects Wine's display-less graphics driver (windows can then be
# created without an X server) and writes the registry fixture the tests read.
#   wine-prefix.sh DEFAULT_PREFIX WINE WINESERVER
set -euo pipefail
export WINEPREFIX=${WINEPREFIX:-$1}
wine=$2
wineserver=$3
export WINEDEBUG=-all
unset DISPLAY WAYLAND_DISPLAY

# shellcheck source=../../scripts/lib/desktop.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/desktop.sh"
if ! make_wine_prefix "$wine" "$wineserver"; then
    echo "wine-prefix: the Wine prefix $WINEPREFIX could not be made" >&2
    exit 1
fi

reg() { "$wine" reg "$@" >/dev/null; }
reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f

base='HKLM\SOFTWARE\WOW6432Node\Corvane'
"$wine" reg delete "$base" /f >/dev/null 2>&1 || true
reg add "$base\\Vesk Service-64" /ve /d 'C:\Corvane\Tracking' /f
reg add "$base\\Visualizer Location" /ve /d 'C:\Corvane\Visualizer\' /f
reg add "$base\\Test\\Longest" /ve /d "$(printf 'L%.0s' $(seq 259))" /f
reg add "$base\\Test\\Too Long" /ve /d "$(printf 'T%.0s' $(seq 260))" /f
reg add "$base\\Test\\Number" /ve /t REG_DWORD /d 42 /f
reg add "$base\\Test\\Named Only" /v Name /d 'not the default value' /f
