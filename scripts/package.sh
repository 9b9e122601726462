#!/usr/bin/env bash
# Builds the Debian package of the programs: a Release build for the prefix /usr (warnings are
# shown, not errors, as in a distribution's build), then cpack.
# Usage: scripts/package.sh [build folder]   (default build/package); prints the .deb's path.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/install-deps.sh" release # cpack's dependency scan needs file(1), which lintian brings
out=${1:-$here/build/package}
flags=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DRMQ417_BUILD_TESTS=OFF)
if command -v ccache >/dev/null; then
  flags+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$here" -B "$out" "${flags[@]}" >/dev/null
cmake --build "$out" -j"$(nproc)" -- --no-print-directory >/dev/null
(cd "$out" && cpack -G DEB >/dev/null)
ls "$out"/rmq417_*.deb
