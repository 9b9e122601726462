#!/usr/bin/env bash
# Sets everything up and runs every test: unit, window and process tests, in the sanitizer build.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/install-deps.sh"
out=$("$here/scripts/build.sh" asan)
export QT_QPA_PLATFORM=offscreen RMQ417_DRIVER=sim
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export LSAN_OPTIONS=suppressions="$here/scripts/lsan.supp"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cd "$out"
ctest --output-on-failure -j"$(nproc)"
