#!/usr/bin/env bash
# Cross-builds for Windows with MinGW-w64 (posix threads), warnings as errors. x86_64: everything,
# the Qt programs statically linked against the Qt for Windows of scripts/build-qt-windows.sh;
# i686: the Qt-free parts only (there is no 32-bit Qt). Prints nothing but errors and the folder.
# Usage: scripts/build-windows.sh x86_64|i686 [target...]   (default every target)
# The folder is build/windows/<architecture>, or below RMQ417_WINDOWS_BUILD_DIR.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
arch=${1:-}
targets=("${@:2}")
out=${RMQ417_WINDOWS_BUILD_DIR:-$here/build/windows}/$arch

flags=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE=-O2 -DRMQ417_WERROR=ON -DRMQ417_MINGW_ARCH="$arch")
if command -v ccache >/dev/null; then
  flags+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
case "$arch" in
  x86_64)
    qt=$("$here/scripts/build-qt-windows.sh")
    # Qt's toolchain file finds the Qt for Windows and loads ours for the compilers; Debian's Qt of
    # the same version gives the build tools (moc, rcc). Tests run under Wine.
    toolchain=$qt/lib/cmake/Qt6/qt.toolchain.cmake
    flags+=(-DQT_CHAINLOAD_TOOLCHAIN_FILE="$here/cmake/mingw-w64.cmake" -DQT_HOST_PATH=/usr
      -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake -DCMAKE_CROSSCOMPILING_EMULATOR=/usr/lib/wine/wine64)
    ;;
  i686)
    toolchain=$here/cmake/mingw-w64.cmake
    flags+=(-DRMQ417_BUILD_GUI=OFF -DCMAKE_CROSSCOMPILING_EMULATOR=/usr/lib/wine/wine)
    ;;
  *) echo "usage: $0 x86_64|i686 [target...]" >&2; exit 2 ;;
esac
# A build folder made with another toolchain file (another Qt) cannot switch: it starts afresh.
fresh=()
if [ -f "$out/CMakeCache.txt" ] && ! grep -qxF "CMAKE_TOOLCHAIN_FILE:FILEPATH=$toolchain" "$out/CMakeCache.txt"; then
  fresh=(--fresh)
fi
cmake ${fresh[@]+"${fresh[@]}"} -S "$here" -B "$out" -DCMAKE_TOOLCHAIN_FILE="$toolchain" "${flags[@]}" >/dev/null
cmake --build "$out" -j"$(nproc)" ${targets[@]+--target "${targets[@]}"} -- --no-print-directory >/dev/null
echo "$out"
