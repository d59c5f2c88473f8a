# Shell helpers for scripts that drive the panel on an X display. Source, do not run.

# Prints the window of process $1 that sits inside the tray host rather than on the root
# window: its tray icon.
tray_icon_window() {
    local root window parent
    root=$(xwininfo -root | awk '/Window id:/ {print $4; exit}')
    for window in $(xdotool search --onlyvisible --pid "$1" 2>/dev/null); do
        parent=$(xwininfo -tree -id "$window" | awk '/Parent window id:/ {print $4; exit}')
        if [ -n "$parent" ] && [ "$parent" != "$root" ]; then
            echo "$window"
            return
        fi
    done
}
