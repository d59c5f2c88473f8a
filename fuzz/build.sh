#!/usr/bin/env bash
# Configures the fuzz build and builds one fuzz target in it: clang, with our libraries
# instrumented for libFuzzer and built with AddressSanitizer and UndefinedBehaviorSanitizer.
#   fuzz/build.sh TARGET    (client_fuzz or registry_fuzz); prints the program's path
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
target=$1
out="$root/build-fuzz"
jobs=${VESK_JOBS:-$(nproc 2>/dev/null || echo 2)}
mkdir -p "$out"
log="$out/fuzz-build.log"
if ! { cmake -S "$root" -B "$out" -G Ninja \
           -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
           -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_C_FLAGS_DEBUG=-g -O1" "-DCMAKE_CXX_FLAGS_DEBUG=-g -O1" \
           -DVESK_SANITIZE=fuzzer-no-link,address,undefined \
           -DVESK_BUILD_UI=OFF -DVESK_BUILD_TESTS=OFF -DVESK_BUILD_BENCH=OFF &&
       cmake --build "$out" --parallel "$jobs" --target "$target"; } >"$log" 2>&1; then
    cat "$log" >&2
    echo "fuzz: building $target failed (log: $log)" >&2
    exit 1
fi
echo "$out/fuzz/$target"
