#!/usr/bin/env bash
# Builds the control client's message-handling fuzz target with clang and runs it.
#   fuzz/client/run.sh [SECONDS [extra libFuzzer arguments...]]
# CI runs it briefly (fuzz/client/run.sh 30); pass -runs=N to stop after N inputs instead.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
seconds=${1:-60}
shift || true
out="$root/build-fuzz"
mkdir -p "$out" "$out/client-corpus"
src="$root/src"
# shellcheck disable=SC2046
clang++ -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
    -fsanitize-ignorelist="$here/ubsan.ignore" \
    -I"$src" $(pkg-config --cflags spdlog fmt) \
    "$src/ControlPanel/ControlClient/KestorControlClient.cpp" \
    "$src/ControlPanel/ControlClient/KestorControlClientCache.cpp" \
    "$src/ControlPanel/ControlClient/KestorControlClientResponses.cpp" \
    "$src/ControlPanel/ControlClient/ServiceTypes.cpp" \
    "$src/ControlPanel/ControlClient/TextHelpers.cpp" \
    "$src/log/Log.cpp" \
    "$src/log/Repeats.cpp" \
    "$src/platform/linux/Environment.cpp" \
    "$src/platform/linux/OwnFolder.cpp" \
    "$src/platform/linux/ProcessPaths.cpp" \
    "$src/platform/linux/Session.cpp" \
    "$here/client_fuzz.cpp" \
    $(pkg-config --libs spdlog fmt) -ldl -o "$out/client_fuzz"
# New inputs go to the build directory; the checked-in seeds stay read-only.
"$out/client_fuzz" -max_total_time="$seconds" -rss_limit_mb=2048 -max_len=65536 \
    -dict="$here/client.dict" -artifact_prefix="$out/client-" "$@" \
    "$out/client-corpus" "$here/corpus"
