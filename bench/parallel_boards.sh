#!/usr/bin/env bash
# Prints the wall time of programming boards at the same time, one configurator process per board
# (--serial), against one board alone, with the same image: ROM program and FPGA configuration
# (-P -C) on simulated boards with datasheet timing and the real clock. The work is waiting on the
# boards, so the parallel run should take little longer than one board alone. Then the same
# boards once more from one command, --all, which starts those processes itself.
# Usage: bench/parallel_boards.sh [BOARDS]   (default 4; RMQ417_BUILD names a build folder to use)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
boards=${1:-4}
"$here/scripts/install-deps.sh"
out=${RMQ417_BUILD:-$("$here/scripts/build.sh" release)}
sim="$out/sim/rmq417-sim"
tzn="$out/configurator/window/TZN_RMQ417"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export RMQ417_DRIVER=sim RMQ417_SIM_DIR="$work/state" QT_QPA_PLATFORM=offscreen

settings=(boards="$boards" timing=datasheet)
for ((k = 2; k <= boards; k++)); do settings+=("board$k.description=RMQ-417 Kestrova"); done
"$sim" set "${settings[@]}" >/dev/null
"$sim" make-bitstream "$work/design.bit" >/dev/null
mkdir -p "$work/bin"
cp "$tzn" "$work/bin/"   # its own settings file, shared by the runs

serial() { printf 'RMQ417-%04d' "$1"; }
# -G 1: the run ends 2 s after its actions (notice, then close); that fixed time is left out below.
job() { "$work/bin/TZN_RMQ417" --serial "$(serial "$1")" -F "$work/design.bit" -P -C -G 1 >"$work/log-$1" 2>&1; }
now() { date +%s.%N; }
countdown=2

start=$(now)
job 1 || { echo "board 1 alone failed:"; tail -5 "$work/log-1"; exit 1; }
alone=$(awk "BEGIN { print $(now) - $start - $countdown }")

start=$(now)
pids=()
for ((k = 1; k <= boards; k++)); do job "$k" & pids+=($!); done
failed=0
for k in "${!pids[@]}"; do wait "${pids[$k]}" || { echo "board $((k + 1)) failed:"; tail -5 "$work/log-$((k + 1))"; failed=1; }; done
parallel=$(awk "BEGIN { print $(now) - $start - $countdown }")
[ "$failed" = 0 ] || exit 1

start=$(now)
"$work/bin/TZN_RMQ417" --all -F "$work/design.bit" -P -C -G 1 >"$work/log-all" 2>&1 ||
  { echo "--all failed:"; tail -8 "$work/log-all"; exit 1; }
all=$(awk "BEGIN { print $(now) - $start - $countdown }")

size=$(stat -c %s "$work/design.bit")
echo "Boards programmed in parallel (-P -C, $size-byte image, datasheet timing), wall time without the 2 s closing countdown:"
printf '  1 board alone:          %6.2f s\n' "$alone"
printf '  %d boards in parallel:   %6.2f s\n' "$boards" "$parallel"
printf '  ratio:                  %6.2f (target: at most 1.2)\n' "$(awk "BEGIN { print $parallel / $alone }")"
printf '  --all, %d boards:        %6.2f s\n' "$boards" "$all"
printf '  ratio:                  %6.2f (target: at most 1.2)\n' "$(awk "BEGIN { print $all / $alone }")"
