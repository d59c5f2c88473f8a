# Shared set-up of the whole-process benchmarks, sourced by scripts/bench-*.sh.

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

# bench_enter_namespace ARGUMENTS...: runs the calling script again with ARGUMENTS inside a
# network namespace of its own where one can be made, so the service port 1024 cannot clash;
# inside it, brings the loopback up.
bench_enter_namespace() {
    if [ "${VESK_BENCH_NETNS:-}" != 1 ] && command -v unshare >/dev/null; then
        local flags=(-n -m)
        [ "$(id -u)" -eq 0 ] || flags=(-r -n -m)
        if unshare "${flags[@]}" bash -c "$(declare -f private_x11); private_x11" 2>/dev/null; then
            VESK_BENCH_NETNS=1 exec unshare "${flags[@]}" -- "$0" "$@"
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
}

# bench_session DISPLAY_NUMBER: builds what the benchmarks run (in VESK_BUILD_DIR, default
# build/) and starts a private display with a tray host. Sets panel_bin, simulator_bin,
# minimal_bin, work (removed at exit), pids (ended at exit) and DISPLAY.
bench_session() {
    build_dir=${VESK_BUILD_DIR:-$here/build}
    if [ ! -f "$build_dir/CMakeCache.txt" ]; then
        "$here/scripts/setup.sh" "$build_dir"
    fi
    cmake --build "$build_dir" --target VeskControlPanel vesk-simulator >/dev/null
    panel_bin=$build_dir/src/ControlPanel/VeskControlPanel/VeskControlPanel
    simulator_bin=$build_dir/tools/simulator/vesk-simulator
    minimal_bin=$build_dir/tools/minimal-tray/vesk-minimal-tray
    if ! cmake --build "$build_dir" --target vesk-minimal-tray >/dev/null 2>&1; then
        local standalone=$build_dir/standalone/minimal-tray
        cmake -S "$here/tools/minimal-tray" -B "$standalone" -G Ninja >/dev/null
        cmake --build "$standalone" >/dev/null
        minimal_bin=$standalone/vesk-minimal-tray
    fi

    work=$(mktemp -d "${TMPDIR:-/tmp}/vesk-bench.XXXXXX")
    pids=()
    trap bench_cleanup EXIT

    export TZ=UTC XDG_RUNTIME_DIR=$work/runtime KESTOR_LOGDIR=$work/logs
    mkdir -m 700 "$XDG_RUNTIME_DIR"
    unset DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY QT_XCB_GL_INTEGRATION
    local display_fd
    exec {display_fd}>"$work/display"
    Xvfb ":$1" -displayfd "$display_fd" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
    pids+=($!)
    exec {display_fd}>&-
    for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
    export DISPLAY=:$(head -n1 "$work/display")
    trayer --edge top --align right --widthtype request --height 32 --SetDockType true \
        --transparent false >/dev/null 2>&1 &
    pids+=($!)
}

bench_cleanup() {
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill "${pids[i]}" 2>/dev/null || true
        wait "${pids[i]}" 2>/dev/null || true
    done
    rm -rf "$work"
}
