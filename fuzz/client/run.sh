#!/usr/bin/env bash
# Builds the control client's message-handling fuzz target (fuzz/build.sh) and runs it.
#   fuzz/client/run.sh [SECONDS [extra libFuzzer arguments...]]
# CI runs it briefly (fuzz/client/run.sh 30); pass -runs=N to stop after N inputs instead.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
seconds=${1:-60}
shift || true
fuzzer=$("$root/fuzz/build.sh" client_fuzz)
out="$root/build-fuzz"
mkdir -p "$out/client-corpus"
# New inputs go to the build directory; the checked-in seeds stay read-only.
"$fuzzer" -max_total_time="$seconds" -rss_limit_mb=2048 -max_len=65536 \
    -dict="$here/client.dict" -artifact_prefix="$out/client-" "$@" \
    "$out/client-corpus" "$here/corpus"
