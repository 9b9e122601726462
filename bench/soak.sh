#!/usr/bin/env bash
# Soak: a seeded mix of jobs on 4 simulated boards at once, one configurator process per board
# (--serial), over the libftdi driver on the USB stand-in: -P of small images, -C of good and
# broken files, -E and -N, about half of them with a fault of the board (unplugged, bits flipped,
# a flash stuck busy or without status), of USB (timeouts, short packets, extra bytes, line
# errors, stalls, the device gone, latency spikes) or a board that boots from its ROM. Every
# result is checked against the board itself: the flash, the FPGA's DONE and its mode.
#
# Prints the false successes, hangs (no end within 60 s) and crashes, which must all be 0, the
# failures without a reason on standard error, the latency spikes that failed a run (a real
# program rides them out), and each program's peak memory and open file
# descriptors over the first and the last 100 jobs (TZN_RMQ417: its peak resident memory and
# the most descriptors seen open, sampled every 10 ms while it runs; rmq417-sim, which checks each
# board, lives for milliseconds: its peak memory only). Ends with 1 when a target is missed.
#
# Usage: bench/soak.sh [JOBS [SEED]]   (default 1000 jobs, seed 1; RMQ417_BUILD names a build
# folder to use instead of building build/release). The same seed gives the same jobs.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
jobs=${1:-1000}
seed=${2:-1}
boards=4
run_limit=60
"$here/scripts/install-deps.sh"
out=${RMQ417_BUILD:-$("$here/scripts/build.sh" release TZN_RMQ417 rmq417-sim rmq417_usb_sim)}
sim="$out/sim/rmq417-sim"
standin="$out/sim/usb/librmq417-usb-sim.so"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
state="$work/state"
mkdir -p "$work/bin" "$work/lanes"
cp "$out/configurator/window/TZN_RMQ417" "$work/bin/"
# Three status reads at most, so that a flash that never answers ends its wait soon.
printf '[DEBUG]\nConfig ROM Status Check Loop:=3\n' >"$work/bin/TZN_RMQ417_setting.ini"

fault_keys=(fault-unplug-after fault-stuck-busy fault-status-fails fault-flip-to-board fault-flip-from-board
  fault-usb-in-timeout fault-usb-out-timeout fault-usb-short-packet fault-usb-extra-bytes fault-usb-modem-errors
  fault-usb-stall fault-usb-gone fault-usb-latency)

# board.ini is shared by the boards: one change at a time.
board_set() { flock "$work/ini.lock" "$sim" --dir "$state" set "$@" >/dev/null; }
# KEY=VALUE for board k: [board] holds board 1's, [boardK] the others'.
key_of() { if (($1 == 1)); then echo "$2"; else echo "board$1.$2"; fi; }
suffix() { if (($1 == 1)); then echo ""; else echo "-$1"; fi; }

# Boards 2..4 set every key of their own, so that board 1's faults in [board] stay its own.
settings=(boards=$boards)
for ((k = 2; k <= boards; k++)); do
  settings+=("board$k.description=RMQ-417 Kestrova" "board$k.mode=slave-serial")
  for key in "${fault_keys[@]}"; do settings+=("board$k.$key="); done
done
board_set "${settings[@]}"
"$sim" --dir "$state" make-bitstream "$work/good.bit" >/dev/null
"$sim" --dir "$state" make-bitstream --broken truncated "$work/broken.bit" >/dev/null
head -c 65536 /dev/zero | tr '\0' '\377' >"$work/erased"

# 128 KiB of seeded bytes: the images and the flash's earlier contents are cut from it.
RANDOM=$seed
pool=""
for ((i = 0; i < 131072; i++)); do printf -v byte '\\x%02x' $((RANDOM & 255)); pool+=$byte; done
printf "$pool" >"$work/pool"
unset pool

# Sets fault to one KEY=VALUE for an action, or to nothing; RANDOM is seeded by the job.
pick_fault() {
  local action=$1
  fault=""
  ((RANDOM % 2 == 0)) && return 0
  local choices=(unplug flip-to flip-from stuck status usb-in usb-out usb-short usb-extra usb-modem usb-stall usb-gone
    usb-latency)
  [[ $action == C ]] && choices+=(master-spi master-spi)
  case ${choices[RANDOM % ${#choices[@]}]} in
    unplug) fault="fault-unplug-after=$((RANDOM % 20000))" ;;
    flip-to) fault="fault-flip-to-board=$((RANDOM % 20000))" ;;
    flip-from) fault="fault-flip-from-board=$((RANDOM % 600))" ;;
    stuck) fault="fault-stuck-busy=1" ;;
    status) fault="fault-status-fails=1" ;;
    usb-in) fault="fault-usb-in-timeout=$((RANDOM % 20))" ;;
    usb-out) fault="fault-usb-out-timeout=$((RANDOM % 8))" ;;
    usb-short) fault="fault-usb-short-packet=$((RANDOM % 20))" ;;
    usb-extra) fault="fault-usb-extra-bytes=$((RANDOM % 20))" ;;
    usb-modem) fault="fault-usb-modem-errors=$((RANDOM % 10))" ;;
    usb-stall) fault="fault-usb-stall=$((6 + RANDOM % 40))" ;;
    usb-gone) fault="fault-usb-gone=$((6 + RANDOM % 40))" ;;
    usb-latency) fault="fault-usb-latency=$((1 + RANDOM % 100))/$((1 + RANDOM % 8))" ;;
    master-spi) fault="mode=master-spi" ;;
  esac
}

first_child() {
  local pid=""
  read -r pid _ <"/proc/$1/task/$1/children" 2>/dev/null || true # the list ends without a newline
  echo "$pid"
}

# Runs the program, its standard error into a file, and prints "exit peak-KiB most-descriptors":
# the descriptors of the program below time, timeout and env (which execs it), counted from /proc
# while it runs.
run_measured() {
  local measure=$1 errors=$2
  shift 2
  /usr/bin/time -f '%M' -o "$measure" timeout -k 5 "$run_limit" "$@" >/dev/null 2>"$errors" &
  local timer=$! most=0 fds child=""
  while kill -0 "$timer" 2>/dev/null; do
    if [[ -z $child ]]; then
      child=$(first_child "$timer")
      [[ -n $child ]] && child=$(first_child "$child")
    fi
    if [[ -n $child ]]; then
      fds=(/proc/"$child"/fd/*)
      [[ -e ${fds[0]} ]] && ((${#fds[@]} > most)) && most=${#fds[@]}
    fi
    read -rt 0.01 <>"$work/tick" || true
  done
  local status=0
  wait "$timer" || status=$?
  echo "$status $(tail -n 1 "$measure") $most"
}
mkfifo "$work/tick"

# One job on board k; appends "job action fault exit verdict tzn-KiB tzn-fds sim-KiB seconds".
run_job() {
  local job=$1 k=$2 lane="$work/lanes/$2"
  RANDOM=$((seed * 7919 + job))
  local actions=(P P P P C C C E E N N)
  local action=${actions[RANDOM % ${#actions[@]}]} fault
  pick_fault "$action"
  local flash="$state/flash$(suffix "$k").bin" args=() file="" size=0
  dd if="$work/pool" of="$flash" bs=4096 skip=$((RANDOM % 16)) count=16 conv=notrunc status=none
  case $action in
    P)
      size=$((1 + RANDOM % 4096))
      dd if="$work/pool" of="$lane.image.bin" iflag=skip_bytes,count_bytes skip=$((RANDOM % 65536)) count="$size" \
        status=none
      args=(-F "$lane.image.bin" -P)
      ;;
    C)
      file="$work/good.bit"
      ((RANDOM % 5 == 0)) && file="$work/broken.bit"
      [[ $fault == mode=* ]] && dd if="$work/good.bit" of="$flash" conv=notrunc status=none
      args=(-F "$file" -C)
      ;;
    E) args=(-E) ;;
    N)
      printf '[fpga]\ndone=%d\n' $((RANDOM % 2)) >"$state/state$(suffix "$k").ini"
      args=(-N)
      ;;
  esac
  [[ -n $fault ]] && board_set "$(key_of "$k" "$fault")"

  local start=$SECONDS measured status kib fds
  measured=$(run_measured "$lane.time" "$lane.err" env RMQ417_DRIVER=libftdi RMQ417_SIM_DIR="$state" \
    LD_PRELOAD="$standin" QT_QPA_PLATFORM=offscreen \
    "$work/bin/TZN_RMQ417" --serial "$(printf 'RMQ417-%04d' "$k")" "${args[@]}" -G 0)
  read -r status kib fds <<<"$measured"
  [[ -n $fault ]] && board_set "$(key_of "$k" "${fault%%=*}")=$([[ $fault == mode=* ]] && echo slave-serial)"
  local board simkib
  board=$(/usr/bin/time -f '%M' -o "$lane.simtime" "$sim" --dir "$state" --board "$k" status)
  simkib=$(tail -n 1 "$lane.simtime")
  local done=0
  grep -qx 'done=1' <<<"$board" && done=1

  # Success is 0, for -N 1 or 2; any other code below 255 claims what the action cannot give.
  local verdict=failed
  case $status in
    0 | 1 | 2)
      verdict=ok
      if [[ $action == N ]]; then ((status != 0)) || verdict=false-success; else ((status == 0)) || verdict=false-success; fi
      case $action in
        P) cmp -s -n "$size" "$lane.image.bin" "$flash" || verdict=false-success ;;
        E) cmp -s -n 65536 "$work/erased" "$flash" || verdict=false-success ;;
        C) [[ $done == 1 && $file == "$work/good.bit" && $fault != mode=* ]] || verdict=false-success ;;
        N) (((status == 1) == done)) || verdict=false-success ;;
      esac
      ;;
    255)
      grep -q "^TZN_RMQ417: -$action failed: " "$lane.err" && ! grep -q 'failed: see the log' "$lane.err" ||
        verdict=no-reason
      # A late answer is no failure: the run must ride it out (only a broken file may fail it).
      [[ $verdict == failed && $fault == fault-usb-latency=* && $file != "$work/broken.bit" ]] &&
        verdict=not-ridden-out
      ;;
    124 | 137) verdict=hang ;;
    *) verdict=crash ;;
  esac
  echo "$job $action ${fault:--} $status $verdict $kib $fds $simkib $((SECONDS - start))" >>"$lane"
}

lane() {
  local k=$1
  for ((job = k - 1; job < jobs; job += boards)); do run_job "$job" "$k"; done
}

echo "Soak: $jobs jobs (seed $seed) on $boards simulated boards at once, libftdi over the USB stand-in"
start=$SECONDS
pids=()
for ((k = 1; k <= boards; k++)); do
  lane "$k" &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid"; done
took=$((SECONDS - start))

sort -n "$work"/lanes/[0-9] >"$work/results"
count() { awk -v v="$1" '$5 == v' "$work/results" | wc -l; }
faulted=$(awk '$3 != "-"' "$work/results" | wc -l)
failed=$(awk '$4 == 255' "$work/results" | wc -l)
echo "  jobs: $(wc -l <"$work/results") ($faulted with a fault), $failed ended with -1, in ${took} s"
bad=0
labels=("false successes" hangs crashes "failures without a reason" "latency spikes not ridden out")
verdicts=(false-success hang crash no-reason not-ridden-out)
for i in "${!verdicts[@]}"; do
  n=$(count "${verdicts[$i]}")
  printf '  %-31s %d\n' "${labels[$i]}:" "$n"
  ((n == 0)) || bad=1
done
awk '$5 != "ok" && $5 != "failed"' "$work/results" | head -20 | sed 's/^/    /'

# "max mean" of column $1 over jobs [$2, $3).
stats() {
  awk -v c="$1" -v from="$2" -v to="$3" '$1 >= from && $1 < to { n++; s += $c; if ($c > m) m = $c }
    END { printf "%d %.0f", m, n ? s / n : 0 }' "$work/results"
}
first=(0 100)
last=($((jobs - 100)) "$jobs")
echo "  per process, first 100 jobs against the last 100 (most / mean):"
read -r m1 a1 <<<"$(stats 6 "${first[@]}")"
read -r m2 a2 <<<"$(stats 6 "${last[@]}")"
printf '    TZN_RMQ417 peak memory:      %6d / %6d KiB  against  %6d / %6d KiB\n' "$m1" "$a1" "$m2" "$a2"
read -r f1 b1 <<<"$(stats 7 "${first[@]}")"
read -r f2 b2 <<<"$(stats 7 "${last[@]}")"
printf '    TZN_RMQ417 open descriptors: %6d / %6d      against  %6d / %6d\n' "$f1" "$b1" "$f2" "$b2"
read -r s1 c1 <<<"$(stats 8 "${first[@]}")"
read -r s2 c2 <<<"$(stats 8 "${last[@]}")"
printf '    rmq417-sim peak memory:      %6d / %6d KiB  against  %6d / %6d KiB\n' "$s1" "$c1" "$s2" "$c2"
# Flat: the last 100 jobs need at most 10 % (and 2 descriptors) more than the first 100.
if ((m2 > m1 * 11 / 10 || f2 > f1 + 2 || s2 > s1 * 11 / 10)); then
  echo "  memory or descriptors grew"
  bad=1
fi
exit "$bad"
