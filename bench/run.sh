#!/usr/bin/env bash
# Prints the benchmark figures: the device code's share of a job's time and the ROM jobs with and
# without --skip-unchanged, each with and without --pipeline, against their design and physical
# floors, on the board's own (virtual) clock
# (rmq417-bench; its source states the models), and the configurator's own time and peak memory
# for whole command-line jobs on the simulated board.
#
# The floor models of the ROM jobs (bench/floor.cpp): the open's 200 ms and the set-up, READ ID,
# each erased sector's 0.7 s rounded up to the window's 100 ms status ticks, each programmed
# page's 0.5 ms program time with its wire time and one USB round trip, each read its wire time
# (8 clocks a byte at 15 MHz) and one round trip. Without --skip-unchanged every sector the image
# covers is erased and every page programmed. With it each covered sector is read first (64 KiB),
# only a sector that holds neither the image (0xFF behind it) nor blank is erased, and only the
# pages that are not all 0xFF, outside the sectors that hold the image, are programmed. Verify
# reads the image back in 32 KiB chunks either way. The physical floor charges no round trip for
# any page and each erase its own time, not the window's 100 ms ticks.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/install-deps.sh"
out=$("$here/scripts/build.sh" release)
"$out/bench/rmq417-bench"
echo
"$out/bench/rmq417-bench-profile"

echo
echo "Whole programs (datasheet timing, real clock; -G 1 adds its 2 s countdown): wall time and peak memory"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export RMQ417_DRIVER=sim RMQ417_SIM_DIR="$work/state" QT_QPA_PLATFORM=offscreen
"$out/sim/rmq417-sim" set timing=datasheet >/dev/null
# The last job finds the ROM holding the image that the one before wrote.
for job in "-C" "-C --mpsse-sleep 0" "-P" "-P --pipeline" "-P --report $work/run.json" "-P --skip-unchanged"; do
  /usr/bin/time -f "TZN_RMQ417 -F design.bit ${job/$work\//} -G 1: %e s wall, %M KiB peak" \
    timeout 120 "$out/configurator/window/TZN_RMQ417" -F "$here/examples/design.bit" $job -G 1 >/dev/null || true
done
