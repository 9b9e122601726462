#!/usr/bin/env bash
# The bash completions of the package, loaded by bash-completion by the command's name as an
# installed copy is, completing against the built programs.
# Usage: completion_test.sh COMPLETIONS_FOLDER TZN_RMQ417 rmq417-sim
set -o pipefail
[ $# -eq 3 ] || { echo "usage: $0 COMPLETIONS_FOLDER TZN_RMQ417 rmq417-sim" >&2; exit 2; }
system_completion=/usr/share/bash-completion/bash_completion
[ -r "$system_completion" ] || { echo "$system_completion is missing (scripts/install-deps.sh installs it)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/user/completions" "$work/files/sub dir"
cp "$1"/* "$work/user/completions/"
PATH=$(cd "$(dirname "$2")" && pwd):$(cd "$(dirname "$3")" && pwd):$PATH
export BASH_COMPLETION_USER_DIR=$work/user
# shellcheck disable=SC1090
. "$system_completion"

failures=0
# The words of a command line, the last one the word being completed; prints the candidates, one
# a line, sorted.
candidates() {
    local COMP_WORDS=("$@") COMP_CWORD=$(($# - 1)) COMP_LINE="$*" COMP_POINT
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    __load_completion "$1" >/dev/null 2>&1
    local function
    function=$(complete -p "$1" 2>/dev/null | sed -nE 's/.* -F ([^ ]+) .*/\1/p')
    [ -n "$function" ] || { echo "no completion loaded for $1" >&2; return; }
    # compopt works in a completion that bash runs only.
    "$function" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" \
        2> >(grep -v 'compopt: not currently executing' >&2)
    [ ${#COMPREPLY[@]} -eq 0 ] || printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort
}
expect() { # the expected candidates (one a line), then the command line
    local expected=$1 actual
    shift
    actual=$(candidates "$@")
    if [ "$actual" != "$expected" ]; then
        printf 'FAILED: %s\n  expected: %s\n  got:      %s\n' "$*|" "${expected//$'\n'/ }" "${actual//$'\n'/ }"
        failures=$((failures + 1))
    fi
}
contains() { # a candidate that must be offered (or, after "!", must not), then the command line
    local wanted=$1 actual
    shift
    actual=$(candidates "$@")
    if [ "${wanted:0:1}" = "!" ]; then
        ! grep -qxF -- "${wanted:1}" <<<"$actual" || { echo "FAILED: $*| offers ${wanted:1}"; failures=$((failures + 1)); }
    else
        grep -qxF -- "$wanted" <<<"$actual" || { echo "FAILED: $*| lacks $wanted"; failures=$((failures + 1)); }
    fi
}

cd "$work/files" || exit 1
touch design.bit 'Ünï code.bin' notes.txt
mkfifo pipe.bit
all_files=$(printf '%s\n' design.bit notes.txt pipe.bit 'sub dir' 'Ünï code.bin' | LC_ALL=C sort)

# TZN_RMQ417: the options of its --help, file names for the options whose value is a FILE.
for option in -D -F -G -DEBUG -A -C -P -R -E -N --help -h --version --list --report --read --verify-only; do
    contains "$option" TZN_RMQ417 ''
done
for word in -1 -2 RMQ417_DRIVER as; do # the exit codes' and the environment's lines, a meaning's word
    contains "!$word" TZN_RMQ417 ''
done
expect $'--read\n--report' TZN_RMQ417 -C --re
for option in -F -f --read --report --REPORT --Read; do
    expect "$all_files" TZN_RMQ417 -N "$option" ''
done
expect $'design.bit' TZN_RMQ417 -f de
expect 'Ünï code.bin' TZN_RMQ417 --report Ü
for option in -D -G -g --serial --location --length --mpsse-sleep; do
    expect '' TZN_RMQ417 "$option" ''
done

# rmq417-sim: its options and commands, each command's options and files.
expect $'dump-flash\nmake-bitstream\npower-cycle\nset\nstatus' rmq417-sim ''
expect $'--board\n--dir\n--help\n--version' rmq417-sim --
expect 'sub dir' rmq417-sim --dir ''
expect '' rmq417-sim --board ''
expect "$(grep -vx notes.txt <<<"$all_files")" rmq417-sim --board 2 make-bitstream ''
expect $'flipped\nother-device\ntruncated' rmq417-sim make-bitstream --broken ''
expect $'--broken\n--device\n--no-header\n--size' rmq417-sim make-bitstream --broken flipped --
expect "$all_files" rmq417-sim --dir 'sub dir' dump-flash --length 16 ''
expect $'fault-usb-short-packet=\nfault-usb-stall=' rmq417-sim set boards=2 fault-usb-s

# What rmq417-sim knows and the completion does not: every option of its usage, every setting of
# its status.
offered=$(for context in '' make-bitstream dump-flash; do candidates rmq417-sim $context -; done)
for option in $(rmq417-sim --help | grep -oE -- '--[a-z-]+' | sort -u); do
    grep -qxF -- "$option" <<<"$offered" || { echo "FAILED: no completion offers rmq417-sim $option"; failures=$((failures + 1)); }
done
settings=$(rmq417-sim --dir "$work/state" status | sed -nE 's/^([a-z0-9-]+)=.*/\1=/p' |
    grep -vxE '(folder|board|attached|in-use|done|acbus6)=' | LC_ALL=C sort -u)
expect "$settings" rmq417-sim set ''

[ "$failures" -eq 0 ] || { echo "$failures completion check(s) failed" >&2; exit 1; }
echo "completions: all checks passed"
