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

if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$WINEPREFIX"
    "$wine" wineboot -i >/dev/null 2>&1
    "$wineserver" -w
fi

# Windows comes with Tahoma, the face behind the dialog font "MS Shell Dlg 2"; this Wine does
# not load the copy of Debian's fonts-wine by itself, and without it the dialog font falls
# back to the first face found (a math font twice as tall), which stretches every window.
if [ -d /usr/share/wine/fonts ]; then
    cp -u /usr/share/wine/fonts/*.ttf "$WINEPREFIX/drive_c/windows/Fonts/"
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
