#!/usr/bin/env bash
# Sets everything up and runs the main job on a simulated board in a fresh state folder:
# write the sample bitstream into the configuration ROM (erase, program, verify), configure the
# FPGA from it, and read the FPGA's DONE line. The configurator's log is printed as it runs; the
# script ends with the configurator's exit code: 1 = DONE high, the FPGA is configured.
# Extra arguments replace the job's options, e.g. scripts/demo.sh -F "$PWD/examples/broken.bit" -C -G 1
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/install-deps.sh"
out=$("$here/scripts/build.sh" release TZN_RMQ417 rmq417-sim) # the job needs no tests

state=$(mktemp -d)
trap 'rm -rf "$state"' EXIT
export RMQ417_DRIVER=sim RMQ417_SIM_DIR="$state/board"
[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] || export QT_QPA_PLATFORM=offscreen
# Datasheet timing: flash busy times, USB round trips and wire time as on a real board.
"$out/sim/rmq417-sim" set timing=datasheet >/dev/null

args=("$@")
[ ${#args[@]} -gt 0 ] || args=(-F "$here/examples/design.bit" -P -C -N -G 1)
echo "\$ TZN_RMQ417 ${args[*]}"
set +e
"$out/configurator/window/TZN_RMQ417" "${args[@]}"
code=$?
set -e
echo "TZN_RMQ417 ended with exit code $code (1: DONE high, 2: DONE low, 0: done, 255: failed, 254: no file)."
echo "The simulated board now:"
"$out/sim/rmq417-sim" status | grep -E '^(flash|done)='
exit "$code"
