#!/usr/bin/env bash
# Builds everything and runs the whole test suite.
#   scripts/test.sh [BUILD_DIR [extra cmake arguments...]]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${1:-"$here/build"}
"$here/scripts/setup.sh" "$@"
jobs=${VESK_JOBS:-$(nproc 2>/dev/null || echo 2)}
cd "$build_dir"
ctest --output-on-failure --parallel "$jobs" ${VESK_CTEST_ARGS:-}
