#!/usr/bin/env bash
# Cross-builds the Qt-free libraries, rmq417-sim, the stand-in driver library and the Qt-free
# tests for 64-bit Windows with MinGW-w64 and runs the tests under Wine, without a display; the
# libraries, rmq417-sim and the stand-in are also compiled for 32-bit Windows, not run (Debian has
# no 32-bit Wine). The Qt programs are not built.
# Usage: scripts/test-windows.sh [build folder]   (default build/windows; one subfolder per
# architecture, the Wine prefix in wine/)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/install-deps.sh" --windows
out=${1:-$here/build/windows}
wine=/usr/lib/wine/wine64

flags=(-DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_CXX_FLAGS_RELEASE=-O2 -DRMQ417_BUILD_GUI=OFF -DRMQ417_WERROR=ON)
if command -v ccache >/dev/null; then
  flags+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

configure() {
  local arch=$1
  shift
  cmake -S "$here" -B "$out/$arch" "${flags[@]}" -DRMQ417_MINGW_ARCH="$arch" "$@" >/dev/null
}

configure x86_64 -DCMAKE_CROSSCOMPILING_EMULATOR="$wine"
cmake --build "$out/x86_64" -j"$(nproc)" -- --no-print-directory >/dev/null
echo "x86_64: built in $out/x86_64"
# 32-bit: the libraries, the tool and the stand-in driver library with its stdcall exports.
configure i686
cmake --build "$out/i686" -j"$(nproc)" --target platform d2xx sim configurator_core uninstaller_core \
  rmq417-sim ftd2xx_standin -- --no-print-directory >/dev/null
echo "i686: compiled in $out/i686"

# One Wine server for the whole run: each test starts in a fraction of a second.
export WINEPREFIX="$out/wine" WINEDEBUG=-all
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$WINEPREFIX"
/usr/lib/wine/wineserver -p || true # one already running for this prefix (exit code 2) serves as well
# Started here, Wine's background services hold no pipe of CTest's: a service started by the
# first test program would keep its output pipe open, and CTest would wait for it to close.
"$wine" wineboot >/dev/null 2>&1
trap '/usr/lib/wine/wineserver -k || true' EXIT
cd "$out/x86_64"
# The Japanese locale gives the ANSI code page 932 of the programs' Japanese texts.
# A test program that Wine fails to start gives no output at all (seen once in many runs): each
# failed test gets one more run, and a test that fails twice fails the stage.
LC_ALL=ja_JP.UTF-8 ctest --output-on-failure --repeat until-pass:2 -j"$(nproc)"
