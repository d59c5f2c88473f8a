# Shared set-up of the whole-process benchmarks, sourced by scripts/bench-*.sh.

# shellcheck source=desktop.sh
. "$here/scripts/lib/desktop.sh"

# bench_enter_namespace ARGUMENTS...: runs the calling script again with ARGUMENTS inside a
# network namespace of its own where one can be made, so the service port 1024 cannot clash.
bench_enter_namespace() {
    enter_private_namespace VESK_BENCH_NETNS "$@" || true
}

# bench_session DISPLAY_NUMBER: builds what the benchmarks run (in VESK_BUILD_DIR, default
# build/) and starts a private display with a tray host. Sets panel_bin, simulator_bin,
# minimal_bin, work (removed at exit), started_pids (ended at exit) and DISPLAY.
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
    trap bench_cleanup EXIT

    export TZ=UTC XDG_RUNTIME_DIR=$work/runtime KESTOR_LOGDIR=$work/logs
    mkdir -m 700 "$XDG_RUNTIME_DIR"
    unset DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY QT_XCB_GL_INTEGRATION
    if ! start_virtual_display "$work/xvfb.log" ":$1" -screen 0 1024x768x24; then
        echo "bench: Xvfb did not start on :$1:" >&2
        cat "$work/xvfb.log" >&2
        exit 1
    fi
    if ! start_tray_host "$work/trayer.log"; then
        echo "bench: the tray host (trayer) did not start:" >&2
        cat "$work/trayer.log" >&2
        exit 1
    fi
}

bench_cleanup() {
    end_started
    rm -rf "$work"
}
