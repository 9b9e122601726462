#!/usr/bin/env bash
# Builds the Debian package of the programs: a Release build for the prefix /usr with Debian's
# build flags (warnings are shown, not errors, as in a distribution's build), then cpack.
# Usage: scripts/package.sh [build folder]   (default build/package); prints the .deb's path.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/install-deps.sh" release # cpack's dependency scan needs file(1), which lintian brings
out=${1:-$here/build/package}
flags=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DRMQ417_BUILD_TESTS=OFF)
# Debian's build flags with all of its hardening (stack protector, _FORTIFY_SOURCE, PIE, BIND_NOW),
# as a distribution's package build has them; asked in the source folder, the debug information's
# paths are relative to it. Given on every configure: they replace what a folder's cache holds.
buildflags() { (cd "$here" && DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"); }
flags+=("-DCMAKE_C_FLAGS=$(buildflags CPPFLAGS) $(buildflags CFLAGS)"
  "-DCMAKE_CXX_FLAGS=$(buildflags CPPFLAGS) $(buildflags CXXFLAGS)")
for kind in EXE SHARED MODULE; do
  flags+=("-DCMAKE_${kind}_LINKER_FLAGS=$(buildflags LDFLAGS)")
done
if command -v ccache >/dev/null; then
  flags+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$here" -B "$out" "${flags[@]}" >/dev/null
cmake --build "$out" -j"$(nproc)" -- --no-print-directory >/dev/null
(cd "$out" && cpack -G DEB >/dev/null)
ls "$out"/rmq417_*.deb
