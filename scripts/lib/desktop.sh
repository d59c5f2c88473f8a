# Shell helpers for scripts that run the panel on a private desktop: a network namespace with
# X11 folders of its own, a virtual display, a tray host, a Wine prefix, and the processes
# started for them ended again. Source, do not run. The functions print nothing of their own
# and return non-zero on failure, so each script words its messages itself. The whole-program
# tests in Python start the same display and tray host through their own Session
# (tests/VeskControlPanel/system_test.py), which has to own what it starts; their Wine prefix
# is made here.

desktop_lib=$(realpath "${BASH_SOURCE[0]}")

# What the start_* functions (and the scripts, for their own programs) have started; end_started
# ends them, the last started first.
started_pids=()

end_started() {
    local i
    for ((i = ${#started_pids[@]} - 1; i >= 0; i--)); do
        kill "${started_pids[i]}" 2>/dev/null || true
        wait "${started_pids[i]}" 2>/dev/null || true
    done
    started_pids=()
}

# X servers in different network namespaces cannot see each other's sockets and so pick the
# same display number; each namespace gets the servers' per-display folders (sockets, compiled
# keymaps) to itself, or they would take each other's files.
private_x11_folders() {
    local folder
    for folder in /tmp/.X11-unix /var/lib/xkb; do
        if [ -d "$folder" ]; then
            mount -t tmpfs -o mode=1777 tmpfs "$folder" || return 1
        fi
    done
}

# A fresh network namespace has its loopback down.
bring_loopback_up() {
    ip link set lo up 2>/dev/null || python3 -c '
import fcntl, socket, struct
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
flags = struct.unpack("16sH", fcntl.ioctl(s, 0x8913, struct.pack("16sH", b"lo", 0))[:18])[1]
fcntl.ioctl(s, 0x8914, struct.pack("16sH", b"lo", flags | 1))'
}

# enter_private_namespace MARK ARGUMENTS...: runs the calling script ($0) again with ARGUMENTS
# in a network namespace of its own (so the service port 1024 cannot clash with this machine's)
# with private X11 folders; the environment variable named MARK tells the new run that it is
# inside. There, it brings the loopback up and returns. Returns 1 where no namespace can be
# made; the script then runs on in this machine's network.
enter_private_namespace() {
    local mark=$1
    shift
    if [ "${!mark:-}" != 1 ]; then
        command -v unshare >/dev/null || return 1
        local flags=(-n -m)
        [ "$(id -u)" -eq 0 ] || flags=(-r -n -m)
        unshare "${flags[@]}" bash -c '. "$0" && private_x11_folders' "$desktop_lib" \
            2>/dev/null || return 1
        export "$mark=1"
        exec unshare "${flags[@]}" -- "$0" "$@"
    fi
    private_x11_folders && bring_loopback_up
}

# start_virtual_display LOG [XVFB_OPTION...]: starts Xvfb with the options (a ":N" among them
# takes that display; else Xvfb takes the first free number itself, which is safe beside other
# runs), waits until it has its display and accepts clients, and exports DISPLAY. Xvfb's output
# goes to LOG. Returns 1 if it does not come up within 30 s.
start_virtual_display() {
    local log=$1 fifo number=""
    shift
    fifo=$log.displayfd
    rm -f "$fifo"
    mkfifo -m 600 "$fifo" || return 1
    # -noreset: by default the server resets when its last client leaves, forgetting the
    # desktop's background and dropping a client that connects meanwhile; the waits here and
    # in the scripts poll with short-lived clients.
    Xvfb -displayfd 3 -noreset -nolisten tcp "$@" 3>"$fifo" >"$log" 2>&1 &
    started_pids+=($!)
    # Xvfb writes the number once it listens, and closes the pipe; if it ends first, the read
    # sees the end of the pipe at once.
    read -r -t 30 number <"$fifo" || true
    rm -f "$fifo"
    [ -n "$number" ] || return 1
    export DISPLAY=:$number
}

# start_tray_host LOG [TRAYER_OPTION...]: a tray host (trayer) along the top right of $DISPLAY,
# returning once its window is there. It is started again if it ends before that: on a loaded
# machine it has been seen to give up on a display that was not answering yet. Returns 1 after
# three failed starts or 30 s.
start_tray_host() {
    local log=$1 attempt pid deadline=$((SECONDS + 30))
    shift
    for attempt in 1 2 3; do
        trayer --edge top --align right --widthtype request --height 32 --SetDockType true \
            --transparent false "$@" >>"$log" 2>&1 &
        pid=$!
        while kill -0 "$pid" 2>/dev/null && ((SECONDS < deadline)); do
            if xdotool search --class trayer >/dev/null 2>&1; then
                started_pids+=("$pid")
                return 0
            fi
            sleep 0.05
        done
        if kill -0 "$pid" 2>/dev/null; then
            started_pids+=("$pid")
            return 1
        fi
        wait "$pid" 2>/dev/null || true
        echo "trayer ended before its window showed (start $attempt)" >>"$log"
    done
    return 1
}

# tray_icon_window PID: prints the window of process PID that sits inside the tray host rather
# than on the root window: its tray icon.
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

# make_wine_prefix WINE WINESERVER: creates the Wine prefix $WINEPREFIX when it is new, in the
# environment the caller set for Wine, and waits until Wine has finished with it.
make_wine_prefix() {
    local wine=$1 wineserver=$2
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        mkdir -p "$WINEPREFIX" || return 1
        "$wine" wineboot -i >/dev/null 2>&1 || return 1
        # A program that crashes ends at once with the exception as its exit code: Wine's own
        # debugger, which it starts by default, never returns here without a display, and the
        # crashed program would hang until its test's timeout. Naming a debugger that does not
        # exist is how Wine is told to start none.
        "$wine" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
            /v Debugger /d vesk-no-debugger.exe /f >/dev/null 2>&1 || return 1
        "$wineserver" -w
    fi
    # Windows comes with Tahoma, the face behind the dialog font "MS Shell Dlg 2"; this Wine
    # does not load the copy of Debian's fonts-wine by itself, and without it the dialog font
    # falls back to the first face found (a math font twice as tall), which stretches every
    # window.
    if [ -d /usr/share/wine/fonts ]; then
        cp -u /usr/share/wine/fonts/*.ttf "$WINEPREFIX/drive_c/windows/Fonts/" || return 1
    fi
}

# end_wine_prefix WINESERVER: ends the Wine server of $WINEPREFIX, and with it every Windows
# program running there; Wine servers of other prefixes are left alone.
end_wine_prefix() {
    if [ -n "$1" ] && [ -d "${WINEPREFIX:-}" ]; then
        "$1" -k 2>/dev/null || true
    fi
}
