#!/usr/bin/env bash
# Configures and builds. Usage: scripts/build.sh [release|asan]  (default release)
# The build folder is build/<kind>; prints nothing but errors and the folder's name.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
kind=${1:-release}
case "$kind" in
  release) flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  asan)    flags=(-DCMAKE_BUILD_TYPE=Debug -DRMQ417_SANITIZE=ON) ;;
  *) echo "usage: $0 [release|asan]" >&2; exit 2 ;;
esac
out="$here/build/$kind"
cmake -S "$here" -B "$out" "${flags[@]}" >/dev/null
cmake --build "$out" -j"$(nproc)" -- --no-print-directory >/dev/null
echo "$out"
