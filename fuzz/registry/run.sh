#!/usr/bin/env bash
# Builds the registry reader fuzz target with clang and runs it for a while.
#   fuzz/registry/run.sh [SECONDS [extra libFuzzer arguments...]]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
seconds=${1:-60}
shift || true
out="$root/build-fuzz"
mkdir -p "$out" "$out/registry-corpus"
clang++ -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
    -I"$root/src" "$root/src/platform/linux/Registry.cpp" "$here/registry_fuzz.cpp" \
    -o "$out/registry_fuzz"
# New inputs go to the build directory; the checked-in seeds stay read-only.
"$out/registry_fuzz" -max_total_time="$seconds" -rss_limit_mb=1024 -max_len=65536 \
    -artifact_prefix="$out/" "$@" "$out/registry-corpus" "$here/corpus"
