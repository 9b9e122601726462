#!/usr/bin/env bash
# Configures and builds. Usage: scripts/build.sh [release|asan] [target...]
# (default release, every target). The build folder is build/<kind>; prints nothing but errors and
# the folder's name.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
kind=${1:-release}
targets=("${@:2}")
case "$kind" in
  release) flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
  asan)    flags=(-DCMAKE_BUILD_TYPE=Debug -DRMQ417_SANITIZE=ON) ;;
  *) echo "usage: $0 [release|asan]" >&2; exit 2 ;;
esac
out="$here/build/$kind"
flags+=(-DRMQ417_WERROR=ON)
# ccache, where installed, makes rebuilds and builds of other checkouts cheap.
if command -v ccache >/dev/null; then
  flags+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$here" -B "$out" "${flags[@]}" >/dev/null
cmake --build "$out" -j"$(nproc)" ${targets[@]+--target "${targets[@]}"} -- --no-print-directory >/dev/null
echo "$out"
