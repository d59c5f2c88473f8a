#!/usr/bin/env bash
# The demo, headless, beside a service that already holds port 1024: it says so and moves the
# simulated service to a free port the panel is pointed at, paints its desktop background,
# saves its screenshot where asked and leaves no temporary folder behind.
#
#   demo_test.sh BUILD_DIR   (exit 77: skipped)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)

# shellcheck source=../../scripts/lib/desktop.sh
. "$root/scripts/lib/desktop.sh"
# Its own network namespace, so the port taken is not the host's, and X11 folders of its own
# (as the whole-program tests have).
if ! enter_private_namespace VESK_DEMO_TEST_NETNS "$@"; then
    echo "demo_test: SKIPPED: no private network namespace" >&2
    exit 77
fi

failures=0
fail() { echo "demo_test: $*" >&2; failures=$((failures + 1)); }
work=$(mktemp -d "${TMPDIR:-/tmp}/vesk-demo-test.XXXXXX")
mkdir "$work/tmp"
holder_pid=""
trap '[ -z "$holder_pid" ] || kill "$holder_pid" 2>/dev/null; rm -rf "$work"' EXIT

# Something else on the service's port, as a real tracking service would be.
python3 -c 'import socket,time
s=socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1",1024)); s.listen(); print("held", flush=True); time.sleep(600)' \
    >"$work/holder.out" &
holder_pid=$!
for _ in $(seq 200); do
    grep -q held "$work/holder.out" && break
    sleep 0.05
done

code=0
env -u DISPLAY TMPDIR="$work/tmp" VESK_BUILD_DIR="$build" \
    "$root/scripts/run-demo.sh" --no-setup --headless --seconds 1 --screenshot "$work/shot.png" \
    >"$work/out" 2>&1 || code=$?
cat "$work/out"
[ "$code" -eq 0 ] || fail "exit code $code"
grep -q "port 1024 is taken" "$work/out" || fail "did not say that port 1024 is taken"
grep -q "simulated tracking service on 127.0.0.1:" "$work/out" || fail "no service address"
grep -q "127.0.0.1:1024" "$work/out" && fail "still reports port 1024"
grep -q "warning" "$work/out" && fail "a step failed"
if [ -f "$work/shot.png" ]; then
    corner=$(convert "$work/shot.png" -format '%[pixel:p{2,700}]' info:)
    [ "$corner" = "srgb(59,66,82)" ] || fail "the desktop background is $corner"
else
    fail "no screenshot at $work/shot.png"
fi
left=$(ls -A "$work/tmp")
[ -z "$left" ] || fail "left behind in the temporary folder: $left"

if ((failures)); then
    exit 1
fi
echo "demo_test: passed"
