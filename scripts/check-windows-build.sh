#!/usr/bin/env bash
# Cross-compiles the Qt-free libraries and rmq417-sim for 64-bit and 32-bit Windows with
# MinGW-w64, to catch Windows-only compile and link errors on a Debian machine. Not part of CI.
# Usage: scripts/check-windows-build.sh [build folder]   (default build/windows; one subfolder per
# architecture)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$here/build/windows}
targets=(platform d2xx sim configurator_core uninstaller_core rmq417-sim)

install_compiler() {
  local sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  echo "Installing the cross compiler ($1)"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "$1"
}

failed=()
for arch in x86_64 i686; do
  command -v "$arch-w64-mingw32-g++-posix" >/dev/null || install_compiler "g++-mingw-w64-${arch//_/-}"
  cmake -S "$here" -B "$out/$arch" -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64.cmake" \
    -DRMQ417_MINGW_ARCH="$arch" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DRMQ417_BUILD_GUI=OFF -DRMQ417_BUILD_TESTS=OFF -DRMQ417_WERROR=ON >/dev/null
  if cmake --build "$out/$arch" -j"$(nproc)" --target "${targets[@]}" -- --no-print-directory -k >/dev/null; then
    echo "$arch: built ${targets[*]} in $out/$arch"
  else
    failed+=("$arch")
  fi
done
[ ${#failed[@]} -eq 0 ] || { echo "Windows build failed for: ${failed[*]}" >&2; exit 1; }
