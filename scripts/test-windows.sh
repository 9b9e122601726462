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
# A test program that Wine fails to start gives no output at all (seen once in many runs): each
# failed test gets one more run, and a test that fails twice fails the stage.
stage "x86_64: every test under a Japanese locale"
LC_ALL=ja_JP.UTF-8 ctest --output-on-failure --repeat until-pass:2 -j"$(nproc)"
stage "x86_64: the programs' tests under an English locale"
LC_ALL=C.UTF-8 ctest --output-on-failure --repeat until-pass:2 -j"$(nproc)" -L programs

# ---- Japanese names: a Japanese user's folders, files and board (code page 932) ----
stage "x86_64: Japanese names of folders, files and boards"
japanese=$out/japanese # left for a look when a check fails
rm -rf "$japanese"
tool="$japanese/ボード ツール"
mkdir -p "$tool/設計 フォルダ" "$japanese/sim" "$japanese/work"
# A per-user settings file wins over the one beside a portable copy: an earlier run's installed
# configurator leaves one in the prefix.
rm -f "$WINEPREFIX"/drive_c/users/*/AppData/Roaming/rmq417/TZN_RMQ417_setting.ini
cp configurator/window/TZN_RMQ417.exe tests/d2xx/FTD2XX.DLL "$tool/"
cp "$here/examples/design.bit" "$tool/設計 フォルダ/デザイン 1.bit"
windows_path() { printf 'Z:%s' "$1" | tr / '\\'; }
configurator() { # the configurator in "ボード ツール", run from work/; its exit code
  local code=0
  (cd "$japanese/work" && LC_ALL=ja_JP.UTF-8 RMQ417_SIM_DIR="$japanese/sim" timeout 120 "$wine" "$tool/TZN_RMQ417.exe" \
    --quiet "$@" -G 1 >>"$japanese/run.log" 2>&1) || code=$?
  echo "$code"
}
setting() { iconv -f CP932 -t UTF-8 "$tool/TZN_RMQ417_setting.ini" | tr -d '\r' | grep -m1 "^$1=" | cut -d= -f2-; }
LC_ALL=ja_JP.UTF-8 "$wine" sim/rmq417-sim.exe --dir "$japanese/sim" set description=評価ボード >/dev/null
[ "$(configurator -D 評価ボード -F "設計 フォルダ\\デザイン 1.bit" -C)" = 0 ] || fail "-C with a relative Japanese -F: see $japanese/run.log"
[ "$(setting 'Dir:')" = "$(windows_path "$tool/設計 フォルダ")" ] || fail "the settings file's Dir: is $(setting 'Dir:')"
[ "$(setting 'File:')" = "デザイン 1.bit" ] || fail "the settings file's File: is $(setting 'File:')"
[ "$(setting Channel)" = 評価ボード ] || fail "the settings file's Channel is $(setting Channel)"
[ "$(configurator -D 評価ボード -F "$(windows_path "$tool/設計 フォルダ/デザイン 1.bit")" -P --read 読み出し.bin \
  --length 4096 --report 記録.json)" = 0 ] || fail "-P and --read with an absolute Japanese -F: see $japanese/run.log"
cmp -s -n 4096 "$japanese/work/読み出し.bin" "$tool/設計 フォルダ/デザイン 1.bit" || fail "読み出し.bin is not the ROM's start"
grep -q '"評価ボード"' "$japanese/work/記録.json" || fail "記録.json does not name the board's description"
# Outside code page 932: refused with the reason; nothing is read and the settings file keeps no
# look-alike of the name.
[ "$(configurator -F café.bit -C --read 2.bin)" = 255 ] || fail "-F café.bit did not fail"
[ "$(configurator -D 한국 -N --read 3.bin)" = 255 ] || fail "-D 한국 did not fail"
grep -q 'the path "café.bit" has a character outside the system.s code page 932' "$japanese/run.log" ||
  fail "no reason for café.bit: see $japanese/run.log"
grep -q 'the description "한국" has a character outside the system.s code page 932' "$japanese/run.log" ||
  fail "no reason for 한국: see $japanese/run.log"
[ "$(setting 'File:')" = "デザイン 1.bit" ] && ! grep -q 'caf\|?' "$tool/TZN_RMQ417_setting.ini" ||
  fail "a refused name reached the settings file"
[ ! -e "$japanese/work/2.bin" ] && [ ! -e "$japanese/work/3.bin" ] || fail "a refused run read the ROM into a file"
# ---- end of the Japanese names ----

stage "The Windows package: install, run, uninstall"
rm -f "$out"/x86_64/rmq417-*-win64.exe # one of an earlier version would be taken too
cpack -G NSIS >/dev/null
package=$(ls "$out"/x86_64/rmq417-*-win64.exe)
"$wine" "$package" /S
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\RMQ-417'
"$wine" reg query "$uninstall_key" >/dev/null 2>&1 || fail "the package made no uninstall entry ($uninstall_key)"
installed="$WINEPREFIX/drive_c/Program Files/RMQ-417"
start_menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/RMQ-417 board software"
for file in TZN_RMQ417.exe SETUP_KSV.exe ksv_vornix_v3.exe rmq417-installed.txt setting.ini setting_en.ini README.md LICENSE.txt \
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
# An installed copy keeps its settings in %APPDATA%\rmq417\, also when it may write its folder.
[ ! -e "$installed/TZN_RMQ417_setting.ini" ] || fail "the installed configurator wrote its settings beside itself"
[ -n "$(find "$WINEPREFIX/drive_c/users" -path '*/AppData/Roaming/rmq417/TZN_RMQ417_setting.ini' -newer "$sim/run.log")" ] ||
  fail "the installed configurator kept no settings in %APPDATA%\\rmq417"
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
