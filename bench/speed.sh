#!/usr/bin/env bash
# ROM programming, ROM reading and FPGA configuration at the board's own speed. Each job runs on a fresh
# simulated board with datasheet timing, on the real clock, over the sim backend and over the
# libftdi backend (the system's libftdi1 on the USB stand-in), and prints its time, the floor and
# the ratio of the two; the flash (or DONE) is checked after every run. Where flashrom is
# installed, it writes the same image to the same kind of board over the same stand-in, for
# comparison. Each board's flash holds an earlier design where the image goes. Then the ROM jobs
# with --skip-unchanged, each on a fresh board that holds what the row says (see below). Takes
# about 18 minutes (flashrom, where installed, about 8 more; big about 16 and spread about 11
# more); not part of the tests.
#
# The floor is what any program needs on this board for the job (bench/floor.cpp computes it):
#   - the waits the job prescribes: 2 x 100 ms at the open; FPGA: 100 ms reset pulse, MPSSE_Sleep
#     (5 ms) after each 4096-byte data command, 100 ms before the DONE read;
#   - the set-up's 524,288 idle clocks (35 ms), and the wire time of every byte shifted, 8 clocks
#     at 15 MHz;
#   - ROM: the sectors the image covers (at least one) x the sector erase time (0.7 s) rounded
#     up to the window's 100 ms status ticks; pages x (page program time 0.5 ms + one USB round
#     trip 0.25 ms for the status read that finds it done + the page's wire time); one round
#     trip per READ ID and read-back chunk.
#   - ROM with --skip-unchanged: the same, but each covered sector is first read (one 64 KiB
#     read: its wire time and a round trip), only the sectors that hold neither the image (with
#     0xFF behind it) nor blank are erased, and only the pages that are not all 0xFF, outside the
#     sectors that hold the image already, are programmed; the verify read-back is unchanged.
#     The rows: a random 15 MiB image on a blank board (target <= 80 s), the same image on a
#     board that holds it (<= 20 s), and a random 4 MiB image on a board whose first 2 MiB hold
#     it, the rest an earlier design, against the same job without the option (<= 0.6 x).
#   - ROM read (--read of the whole 16 MiB ROM) and verify-only (--verify-only of a 16 MiB file):
#     the open's waits, the set-up's idle clocks, READ ID, then per 64 KiB READ command one USB
#     round trip (0.25 ms) and its opcode and address on the wire, and the wire time of every byte
#     read: 8.95 s of wire time for 16 MiB at 15 MHz, 9.25 s in all. Target: within 1.10 x.
#
# Usage: bench/speed.sh [ROM sizes in KiB...]   (default: 64 1024 4096; FPGA: 64 and 4096 always)
# SPEED_JOBS="rom fpga skip read" (the default) chooses the groups of jobs: rom (program+verify),
# fpga (configuration), skip (--skip-unchanged), read (read and verify-only of the whole ROM); big
# (15 MiB over an earlier design) and spread (--pipeline with the flash's page time spread,
# SPEED_SPREAD %, 10 by default; SPEED_SPREAD_BIG=1 adds 15 MiB over an earlier design) run only
# when named. Every ROM row runs with and without
# --pipeline, every FPGA row with and without --mpsse-sleep 0. SPEED_PROCESS=1 times the shipped
# program as a process ("whole process") instead of the in-process benchmark program.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/install-deps.sh"
out=$("$here/scripts/build.sh" release)
speed="$out/bench/rmq417-job-speed"
program="$out/configurator/window/TZN_RMQ417"
simtool="$out/sim/rmq417-sim"
standin="$out/sim/usb/librmq417-usb-sim.so"
rom_sizes=(64 1024 4096)
(($#)) && rom_sizes=("$@")
fpga_sizes=(64 4096)
read -r -a jobs <<<"${SPEED_JOBS:-rom fpga skip read}"
wants() { [[ " ${jobs[*]} " == *" $1 "* ]]; }
rom_bytes=$((16 * 1024 * 1024)) # the simulated board's N25Q128

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A fresh board with datasheet timing, FPGA unconfigured, whose flash holds where the image goes
# (size $1): an earlier design (a board being reprogrammed; on a blank flash flashrom skips the
# erase that the configurator always does), nothing (blank), the image $3 itself, or the first
# half of the image with an earlier design behind it.
fresh_board() {
  local size=${1:-0} holds=${2:-earlier} image=${3:-} flash="$work/board/flash.bin"
  rm -rf "$work/board"
  "$simtool" --dir "$work/board" set timing=datasheet >/dev/null
  case $holds in
    earlier | half) head -c "$size" /dev/urandom | dd of="$flash" conv=notrunc status=none ;;
  esac
  case $holds in
    image) dd if="$image" of="$flash" conv=notrunc status=none ;;
    half) head -c $((size / 2)) "$image" | dd of="$flash" conv=notrunc status=none ;;
  esac
}

label() { if (($1 >= 1024)); then echo "$(($1 / 1024)) MiB"; else echo "$1 KiB"; fi; }

# The first $2 bytes of the board's flash equal file $1.
flash_holds() {
  "$simtool" --dir "$work/board" dump-flash --length "$2" "$work/dump" >/dev/null
  cmp -s "$1" "$work/dump"
}

fpga_done() { "$simtool" --dir "$work/board" status | grep -qx "done=1"; }

# Prints "seconds floor physical-floor" of one job (rom, rom-skip, fpga, read or verify) over one
# backend, or fails. rom, rom-skip and fpga run on a fresh board that holds $4 (as fresh_board);
# a read goes from a ROM full of data into the file; a verify compares a ROM that holds the file.
# $5: options of the job (--pipeline, --mpsse-sleep MS); $6: board.ini entries of the board.
# With SPEED_PROCESS=1 the job is the shipped program, TZN_RMQ417, timed as a process ("whole
# process"); else the in-process benchmark program rmq417-job-speed.
run_job() {
  local backend=$1 job=$2 file=$3 holds=${4:-earlier} options=${5:-} entries=${6:-} preload=""
  [[ $backend == libftdi ]] && preload=$standin
  case $job in
    read) fresh_board "$rom_bytes" ;;
    verify) fresh_board 0 && cp "$file" "$work/board/flash.bin" ;;
    *) fresh_board "$(stat -c %s "$file")" "$holds" "$file" ;;
  esac
  [[ -n $entries ]] && "$simtool" --dir "$work/board" set $entries >/dev/null
  local line process=${SPEED_PROCESS:-0}
  # shellcheck disable=SC2086 # the options are words
  line=$(RMQ417_DRIVER=$backend RMQ417_SIM_DIR="$work/board" LD_PRELOAD=$preload "$speed" $options \
    $( ((process)) && echo --floors) "$job" "$file") || return 1
  read -r seconds floor physical result <<<"$line"
  if ((process)); then
    seconds=$(run_process "$backend" "$job" "$file" "$options" "$preload") || return 1
  fi
  case $job in
    rom | rom-skip) flash_holds "$file" "$(stat -c %s "$file")" || return 1 ;;
    fpga) fpga_done || return 1 ;;
    read) cmp -s "$file" "$work/board/flash.bin" || return 1 ;;
    verify) ;; # the job's own result
  esac
  echo "$seconds $floor $physical"
}

# The same job by TZN_RMQ417 on the board that run_job made: its wall time, from the start of the
# process to its end.
run_process() {
  local backend=$1 job=$2 file=$3 options=$4 preload=$5 args=()
  case $job in
    rom) args=(-F "$file" -P) ;;
    rom-skip) args=(-F "$file" -P --skip-unchanged) ;;
    fpga) args=(-F "$file" -C) ;;
    *) return 1 ;;
  esac
  local start end
  start=$(date +%s.%N)
  # shellcheck disable=SC2086
  RMQ417_DRIVER=$backend RMQ417_SIM_DIR="$work/board" LD_PRELOAD=$preload QT_QPA_PLATFORM=offscreen \
    "$program" "${args[@]}" $options -G 0 >/dev/null 2>&1 || return 1
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f\n", e - s }'
}

# One row of the table: job, backend, time, floor, physical floor, flashrom's time; both ratios and
# ours against flashrom.
print_row() {
  awk -v j="$1" -v b="$2" -v t="$3" -v f="$4" -v p="$5" -v r="${6:-}" 'BEGIN {
    ratio = (r ~ /^[0-9.]+$/) ? sprintf("%.2fx faster", r / t) : "-"
    shown = (r == "") ? "-" : (r ~ /^[0-9.]+$/ ? r "s" : r)
    printf "%-52s %-8s %8.2fs %8.2fs %6.3fx %8.2fs %6.3fx %10s %9s\n", j, b, t, f, t / f, p, t / p, shown, ratio }'
}

# Runs one job and prints its row, or FAILED: title, backend, then run_job's job, file, holds,
# options and board.ini entries. Leaves the job's time in last_seconds (empty when it failed).
job_row() {
  local title=$1 backend=$2 result floor physical
  shift 2
  last_seconds=""
  if result=$(run_job "$backend" "$@"); then
    read -r last_seconds floor physical <<<"$result"
    print_row "$title" "$backend" "$last_seconds" "$floor" "$physical" "${fr:-}"
  else
    printf '%-52s %-8s FAILED\n' "$title" "$backend"
  fi
}

# flashrom -w of the same image into the first bytes of the flash (a layout region), verifying
# that region only; the clock divisor 4 gives the same 15 MHz. Prints its seconds, or fails.
run_flashrom() {
  local file=$1 size
  size=$(stat -c %s "$file")
  fresh_board "$size"
  local flash_size
  flash_size=$(stat -c %s "$work/board/flash.bin") # flashrom writes whole-chip images
  { cat "$file"; head -c $((flash_size - size)) /dev/zero | tr '\0' '\377'; } >"$work/full.bin"
  printf '00000000:%08x image\n' $((size - 1)) >"$work/layout"
  local start end
  start=$(date +%s.%N)
  RMQ417_SIM_DIR="$work/board" LD_PRELOAD=$standin flashrom -p ft2232_spi:type=232H,divisor=4 -c "N25Q128..3E" \
    -l "$work/layout" -i image -N -w "$work/full.bin" >"$work/flashrom.log" 2>&1 || { tail -5 "$work/flashrom.log" >&2; return 1; }
  end=$(date +%s.%N)
  flash_holds "$file" "$size" || return 1
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f\n", e - s }'
}

have_flashrom=0
command -v flashrom >/dev/null && have_flashrom=1

times=$([[ ${SPEED_PROCESS:-0} == 1 ]] && echo "whole process" || echo "in-process")
echo "Times: $times ($([[ $times == in-process ]] && echo "rmq417-job-speed, the device classes in a benchmark program" || echo "TZN_RMQ417 started, run and ended as a process"))"
printf '%-52s %-8s %9s %9s %7s %9s %7s %11s %9s\n' job backend time floor ratio physical ratio flashrom "ours/fr"
for kib in "${rom_sizes[@]}"; do
  wants rom || break
  image="$work/rom-$kib.bin"
  head -c $((kib * 1024)) /dev/urandom >"$image"
  fr=""
  if ((have_flashrom)); then fr=$(run_flashrom "$image") || fr="failed"; fi
  for backend in sim libftdi; do
    job_row "ROM program+verify $(label "$kib")" "$backend" rom "$image"
    job_row "ROM program+verify $(label "$kib") --pipeline" "$backend" rom "$image" earlier --pipeline
  done
done
fr=""
for kib in "${fpga_sizes[@]}"; do
  wants fpga || break
  bitstream="$work/design-$kib.bit"
  "$simtool" make-bitstream --size $((kib * 1024)) "$bitstream" >/dev/null
  for backend in sim libftdi; do
    job_row "FPGA configuration $(label "$kib")" "$backend" fpga "$bitstream"
    job_row "FPGA configuration $(label "$kib") --mpsse-sleep 0" "$backend" fpga "$bitstream" earlier "--mpsse-sleep 0"
  done
done

# --skip-unchanged: job, file, what the board holds, the row's name.
skip_rows=(
  "rom-skip rom-15360 blank ROM --skip-unchanged 15 MiB, blank"
  "rom-skip rom-15360 image ROM --skip-unchanged 15 MiB, holds it"
  "rom rom-4096 half ROM 4 MiB, first 2 MiB right"
  "rom-skip rom-4096 half ROM --skip-unchanged 4 MiB, 2 MiB right"
)
make_images() {
  [[ -f $work/rom-15360.bin ]] || head -c $((15360 * 1024)) /dev/urandom >"$work/rom-15360.bin"
  [[ -f $work/rom-4096.bin ]] || head -c $((4096 * 1024)) /dev/urandom >"$work/rom-4096.bin"
  [[ -f $work/rom-1024.bin ]] || head -c $((1024 * 1024)) /dev/urandom >"$work/rom-1024.bin"
}
if wants skip; then
  make_images
  for backend in sim libftdi; do
    for pipeline in "" --pipeline; do
      half_today=""
      for row in "${skip_rows[@]}"; do
        read -r job name holds title <<<"$row"
        job_row "$title${pipeline:+ $pipeline}" "$backend" "$job" "$work/$name.bin" "$holds" "$pipeline"
        if [[ $job == rom && $holds == half ]]; then
          half_today=$last_seconds
        elif [[ $holds == half && -n $half_today && -n $last_seconds ]]; then
          awk -v s="$last_seconds" -v t="$half_today" 'BEGIN {
            printf "%-52s %-8s %8.3fx the time without the option (target: at most 0.6)\n", "", "", s / t }'
        fi
      done
    done
  done
fi
# 15 MiB over an earlier design, with and without --pipeline (each about 4 minutes).
if wants big; then
  make_images
  for backend in sim libftdi; do
    job_row "ROM program+verify 15 MiB" "$backend" rom "$work/rom-15360.bin"
    job_row "ROM program+verify 15 MiB --pipeline" "$backend" rom "$work/rom-15360.bin" earlier --pipeline
  done
fi
# The flash's page time spread (page-time-spread=SPEED_SPREAD, 10 % by default) under --pipeline.
if wants spread; then
  make_images
  spread="page-time-spread=${SPEED_SPREAD:-10}/7"
  shown="spread ${SPEED_SPREAD:-10}%"
  for backend in sim libftdi; do
    for kib in 1024 4096; do
      job_row "ROM --skip-unchanged $(label "$kib"), blank --pipeline, $shown" "$backend" rom-skip \
        "$work/rom-$kib.bin" blank --pipeline "$spread"
      job_row "ROM program+verify $(label "$kib") --pipeline, $shown" "$backend" rom "$work/rom-$kib.bin" earlier \
        --pipeline "$spread"
    done
    job_row "ROM --skip-unchanged 15 MiB, blank --pipeline, $shown" "$backend" rom-skip "$work/rom-15360.bin" blank \
      --pipeline "$spread"
    if [[ ${SPEED_SPREAD_BIG:-0} == 1 ]]; then
      job_row "ROM program+verify 15 MiB --pipeline, $shown" "$backend" rom "$work/rom-15360.bin" earlier \
        --pipeline "$spread"
    fi
  done
fi
if wants read; then
  head -c "$rom_bytes" /dev/urandom >"$work/whole.bin"
  for job in read verify; do
    title="ROM $([[ $job == read ]] && echo read || echo verify-only) $(label $((rom_bytes / 1024)))"
    file="$work/whole.bin"
    [[ $job == read ]] && file="$work/copy.bin"
    for backend in sim libftdi; do
      job_row "$title" "$backend" "$job" "$file"
    done
  done
fi
if ((!have_flashrom)); then echo "(flashrom is not installed: apt-get install flashrom adds the comparison)"; fi
