#!/usr/bin/env bash
# Cross-builds everything for 64-bit Windows with MinGW-w64 and the static Qt for Windows
# (scripts/build-qt-windows.sh): the three programs, rmq417-sim, the stand-ins and every test; runs
# the tests under Wine without a display, all of them under a Japanese locale (code page 932) and
# those of the programs (windows and processes) under an English one too; then builds the Windows
# package, installs it silently, runs the installed configurator and uninstalls it. The Qt-free
# libraries, rmq417-sim and the stand-in driver library are also compiled for 32-bit Windows, not
# run (Debian has no 32-bit Wine, and there is no 32-bit Qt).
# Usage: scripts/test-windows.sh [build folder]   (default build/windows; one subfolder per
# architecture, built by scripts/build-windows.sh, the Wine prefix in wine/)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/install-deps.sh" --windows
out=${1:-$here/build/windows}
wine=/usr/lib/wine/wine64
stage() { printf '== %s (%s s)\n' "$1" "$SECONDS"; }
fail() { echo "FAILED: $*" >&2; exit 1; }

stage "x86_64: build"
export RMQ417_WINDOWS_BUILD_DIR=$out
"$here/scripts/build-windows.sh" x86_64 >/dev/null
stage "i686: compile the Qt-free parts"
# 32-bit: the libraries, the tool and the stand-in driver library with its stdcall exports.
"$here/scripts/build-windows.sh" i686 platform d2xx sim configurator_core uninstaller_core rmq417-sim \
  ftd2xx_standin >/dev/null

# One Wine server for the whole run: each test starts in a fraction of a second.
export WINEPREFIX="$out/wine" WINEDEBUG=-all
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$WINEPREFIX"
/usr/lib/wine/wineserver -p || true # one already running for this prefix (exit code 2) serves as well
# Started here, Wine's background services hold no pipe of CTest's: a service started by the
# first test program would keep its output pipe open, and CTest would wait for it to close.
"$wine" wineboot >/dev/null 2>&1
trap '/usr/lib/wine/wineserver -k || true' EXIT
# Nobody watches the windows here: the prefix's environment gives every program Qt's offscreen
# platform (Wine hands no QT_ variable of the Unix environment to a Windows program).
"$wine" reg add 'HKCU\Environment' /v QT_QPA_PLATFORM /d offscreen /f >/dev/null
cd "$out/x86_64"
# Wine takes the user's locale from the environment: the Japanese one gives the ANSI code page 932
# of the programs' Japanese texts, C.UTF-8 an English user (locale 1033).
# A test program that Wine fails to start gives no output at all (seen once in many runs): a
# failed test that printed nothing gets one more run; a test that fails with output, or twice,
# fails the stage.
silent_failures() { # the failed tests of the last ctest run without a line of output, one a line
  awk 'inside && /^<end of output>$/ { inside = 0; next }
       inside { ++lines; next }
       /^[0-9]+\/[0-9]+ Test: / { sub(/^[0-9]+\/[0-9]+ Test: /, ""); name = $0 }
       /^Output:$/ { getline; inside = 1; lines = 0 }
       /^Test Failed\.$/ && lines == 0 { print name }' Testing/Temporary/LastTest.log
}
only_these() { # test names on standard input: a ctest expression that matches them and no other
  printf '^(%s)$' "$(sed 's/[][\.*^$+?(){}|]/\\&/g' | paste -sd '|')"
}
run_tests() { # ctest's selection
  ctest --output-on-failure -j"$(nproc)" "$@" && return 0
  local failed silent
  failed=$(cut -d: -f2- Testing/Temporary/LastTestsFailed.log | sort)
  silent=$(silent_failures | sort)
  [ "$failed" = "$silent" ] || fail "tests failed: $(comm -23 <(echo "$failed") <(echo "$silent") | tr '\n' ' ')"
  echo "again, as they printed nothing: $(tr '\n' ' ' <<<"$silent")"
  ctest --output-on-failure -j"$(nproc)" "$@" -R "$(only_these <<<"$silent")" || fail "tests failed twice"
}
stage "x86_64: every test under a Japanese locale"
LC_ALL=ja_JP.UTF-8 run_tests
stage "x86_64: the programs' tests under an English locale"
LC_ALL=C.UTF-8 run_tests -L programs

stage "The Windows package: install, run, uninstall"
rm -f "$out"/x86_64/rmq417-*-win64.exe # one of an earlier version would be taken too
cpack -G NSIS >/dev/null
package=$(ls "$out"/x86_64/rmq417-*-win64.exe)
"$wine" "$package" /S
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\RMQ-417'
"$wine" reg query "$uninstall_key" >/dev/null 2>&1 || fail "the package made no uninstall entry ($uninstall_key)"
installed="$WINEPREFIX/drive_c/Program Files/RMQ-417"
start_menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/RMQ-417 board software"
for file in TZN_RMQ417.exe SETUP_KSV.exe ksv_vornix_v3.exe setting.ini setting_en.ini README.md LICENSE.txt \
  docs/real-board.md docs/run-report.schema.json examples/design.bit licenses/Qt/LGPL-3 Uninstall.exe; do
  [ -f "$installed/$file" ] || fail "the package did not install $file"
done
[ -f "$start_menu/TZN_RMQ417 board configurator.lnk" ] || fail "no Start-menu entry for the configurator"
[ ! -e "$installed/FTD2XX.DLL" ] || fail "the package carries a driver library"
# The driver library where the vendor's driver package puts it, the system folder: the stand-in.
system_library="$WINEPREFIX/drive_c/windows/system32/FTD2XX.DLL"
cp tests/d2xx/FTD2XX.DLL "$system_library"
sim=$out/installed-run # the simulated board and the log; left for a look when the run fails
rm -rf "$sim"
mkdir -p "$sim"
code=0
RMQ417_SIM_DIR="$sim" timeout 120 "$wine" "$installed/TZN_RMQ417.exe" -N -G 1 >"$sim/run.log" 2>&1 || code=$?
rm -f "$system_library"
[ "$code" -eq 2 ] || { cat "$sim/run.log" >&2; fail "the installed configurator ended with $code, not 2 (DONE low)"; }
"$wine" "$installed/Uninstall.exe" /S
# The uninstaller goes on as a copy of itself in the temporary folder, which removes the folder
# last: wait for that (bounded), then name whatever is left.
for _ in $(seq 300); do
  [ -e "$installed" ] || break
  sleep 0.2
done
[ ! -e "$installed" ] || fail "left after the uninstall: $(cd "$installed" && find . -mindepth 1 | tr '\n' ' ')"
[ ! -e "$start_menu" ] || fail "the Start-menu entry is left after the uninstall"
! "$wine" reg query "$uninstall_key" >/dev/null 2>&1 || fail "the uninstall entry is left after the uninstall"
stage "done"
