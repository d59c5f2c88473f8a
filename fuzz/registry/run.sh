#!/usr/bin/env bash
# Builds the registry reader fuzz target (fuzz/build.sh) and runs it for a while.
#   fuzz/registry/run.sh [SECONDS [extra libFuzzer arguments...]]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
seconds=${1:-60}
shift || true
fuzzer=$("$root/fuzz/build.sh" registry_fuzz)
out="$root/build-fuzz"
mkdir -p "$out/registry-corpus"
# New inputs go to the build directory; the checked-in seeds stay read-only.
"$fuzzer" -max_total_time="$seconds" -rss_limit_mb=1024 -max_len=65536 \
    -artifact_prefix="$out/" "$@" "$out/registry-corpus" "$here/corpus"
