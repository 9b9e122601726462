#!/usr/bin/env bash
# The ROM job (program and verify 1 MiB) and the FPGA job (4 MiB) of the Windows build under Wine,
# over the stand-in FTD2XX.DLL (ftd2xx) and the in-process simulated board (sim), beside those of
# the Linux build (sim), each on a fresh board with datasheet timing, against the board's floor.
# Run after scripts/test-windows.sh (its build and Wine prefix) and scripts/build.sh release.
# Usage: bench/speed-windows.sh   prints: build backend job seconds floor ratio
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
windows=$here/build/windows/x86_64
linux=$here/build/release
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export WINEPREFIX=$here/build/windows/wine WINEDEBUG=-all
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$work/bin"
cp "$windows/bench/rmq417-job-speed.exe" "$windows/tests/d2xx/FTD2XX.DLL" "$work/bin/"
head -c $((1024 * 1024)) /dev/urandom >"$work/rom.bin"
head -c $((4 * 1024 * 1024)) /dev/urandom >"$work/fpga.bin" # no design: DONE stays low, the time is the same
fresh_board() {
  rm -rf "$work/board"
  "$linux/sim/rmq417-sim" --dir "$work/board" set timing=datasheet >/dev/null
  head -c "$1" /dev/urandom | dd of="$work/board/flash.bin" conv=notrunc status=none
}
row() { awk -v b="$1" -v d="$2" -v j="$3" -v t="$4" -v f="$5" 'BEGIN { printf "%-8s %-8s %-5s %8.2fs %8.2fs %6.3fx\n", b, d, j, t, f, t / f }'; }
for job in rom fpga; do
  file=$work/$job.bin
  for backend in ftd2xx sim; do
    fresh_board "$(stat -c %s "$file")"
    read -r seconds floor _ < <(RMQ417_DRIVER=$backend RMQ417_SIM_DIR="$work/board" timeout 300 \
      /usr/lib/wine/wine64 "$work/bin/rmq417-job-speed.exe" "$job" "$file")
    row windows "$backend" "$job" "$seconds" "$floor"
  done
  fresh_board "$(stat -c %s "$file")"
  read -r seconds floor _ < <(RMQ417_DRIVER=sim RMQ417_SIM_DIR="$work/board" "$linux/bench/rmq417-job-speed" "$job" "$file")
  row linux sim "$job" "$seconds" "$floor"
done
