#!/usr/bin/env bash
# Runs a command (a Windows test program under Wine) while the simulated service runs
# natively on loopback; the command finds the port in VESK_SIMULATOR_PORT.
#   with-simulator.sh SIMULATOR COMMAND [ARGS...]
# Exits with 77 (a skipped test) when no simulator for this machine was built.
set -euo pipefail
simulator=$1
shift
if [ -z "$simulator" ] || [ ! -x "$simulator" ]; then
    echo "SKIPPED: no simulator built for this machine (set VESK_NATIVE_SIMULATOR;" \
         "scripts/windows-tests.sh does)" >&2
    exit 77
fi

output=$(mktemp)
"$simulator" --port 0 </dev/null >"$output" 2>&1 &
pid=$!
cleanup() {
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    rm -f "$output"
}
trap cleanup EXIT

port=
for _ in $(seq 200); do
    port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9][0-9]*\)$/\1/p' "$output")
    if [ -n "$port" ] || ! kill -0 "$pid" 2>/dev/null; then
        break
    fi
    sleep 0.05
done
if [ -z "$port" ]; then
    echo "the simulator did not start listening:" >&2
    cat "$output" >&2
    exit 1
fi

export VESK_SIMULATOR_PORT=$port
"$@"
