#!/usr/bin/env bash
# Prints the benchmark figures: the device code's share of a job's time (rmq417-bench), and the
# configurator's own time and peak memory for whole command-line jobs on the simulated board.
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
for job in "-C" "-P" "-P --report $work/run.json"; do
  /usr/bin/time -f "TZN_RMQ417 -F design.bit ${job/$work\//} -G 1: %e s wall, %M KiB peak" \
    timeout 120 "$out/configurator/window/TZN_RMQ417" -F "$here/examples/design.bit" $job -G 1 >/dev/null || true
done
