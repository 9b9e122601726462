#!/usr/bin/env bash
# Cross-builds everything for 64-bit Windows with MinGW-w64 and the static Qt for Windows
# (scripts/build-qt-windows.sh): the three programs, rmq417-sim, the stand-ins and every test; runs
# the tests under Wine without a display, all of them under a Japanese locale (code page 932) and
# those of the programs (windows and processes) under an English one too; then builds the Windows
# package, signed with a throwaway certificate, installs it silently, upgrades it, runs the
# installed configurator and uninstalls it; relinks the configurator from the relink kit. The
# Qt-free parts and their tests are also built for 32-bit Windows and run under 32-bit Wine (there
# is no 32-bit Qt).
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
stage "i686: build the Qt-free parts and their tests"
# 32-bit: the libraries, the tool, the stand-in driver library with its stdcall exports, the tests.
"$here/scripts/build-windows.sh" i686 >/dev/null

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
# Wine fails to start a program once in many runs: a test program that it fails to start gives no
# output at all, a test whose child it fails to start says "CreateProcess failed for" (both seen).
# Such a failed test gets one more run; a test that fails otherwise, or twice, fails the stage.
silent_failures() { # the failed tests of the last ctest run that Wine failed to start, one a line
  awk 'inside && /^<end of output>$/ { inside = 0; next }
       inside && /CreateProcess failed for / { unstarted = 1 }
       inside { ++lines; next }
       /^[0-9]+\/[0-9]+ Test: / { sub(/^[0-9]+\/[0-9]+ Test: /, ""); name = $0 }
       /^Output:$/ { getline; inside = 1; lines = 0; unstarted = 0 }
       /^Test Failed\.$/ && (lines == 0 || unstarted) { print name }' Testing/Temporary/LastTest.log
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
  echo "again, as Wine did not start them: $(tr '\n' ' ' <<<"$silent")"
  ctest --output-on-failure -j"$(nproc)" "$@" -R "$(only_these <<<"$silent")" || fail "tests failed twice"
}
stage "x86_64: every test under a Japanese locale"
LC_ALL=ja_JP.UTF-8 run_tests
stage "x86_64: the programs' tests under an English locale"
LC_ALL=C.UTF-8 run_tests -L programs

# ---- Japanese names: a Japanese user's folders, files and board (code page 932) ----
stage "x86_64: Japanese names of folders, files and boards"
japanese=$out/japanese # left for a look when a check fails
rm -rf "$japanese"
tool="$japanese/ボード ツール"
mkdir -p "$tool/設計 フォルダ" "$japanese/sim" "$japanese/work"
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

# --- 32-bit Windows: the i686 build's tests under Debian's 32-bit Wine, in a 32-bit prefix of its
# own (wine32 with WINEARCH=win32), whose server ends with the stage ---
run_i686_tests() (
  export WINEPREFIX="$out/wine32" WINEARCH=win32
  mkdir -p "$WINEPREFIX"
  /usr/lib/wine/wineserver -p || true
  trap '/usr/lib/wine/wineserver -k || true' EXIT
  /usr/lib/wine/wine wineboot >/dev/null 2>&1
  cd "$out/i686"
  LC_ALL=ja_JP.UTF-8 run_tests
)
stage "i686: every test under 32-bit Wine, Japanese locale"
run_i686_tests
# --- end of 32-bit Windows ---

# --- The Windows package: signed, installed, upgraded, refused as a downgrade, uninstalled ---
# A throwaway self-signed certificate signs the programs, the uninstaller and the package, as the
# owners' certificate signs a release (docs/windows.md, "Signing a release").
make_test_certificate() {
  local folder=$out/signing
  rm -rf "$folder"
  mkdir -m 700 "$folder"
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=RMQ-417 test signing" \
    -addext extendedKeyUsage=codeSigning -keyout "$folder/key.pem" -out "$folder/certificate.pem" 2>/dev/null
  RMQ417_SIGN_PASSWORD=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
  export RMQ417_SIGN_PASSWORD RMQ417_SIGN_PKCS12=$folder/certificate.p12
  openssl pkcs12 -export -inkey "$folder/key.pem" -in "$folder/certificate.pem" -out "$RMQ417_SIGN_PKCS12" \
    -passout env:RMQ417_SIGN_PASSWORD
  test_ca=$folder/certificate.pem
}
check_signed() {
  local file
  for file in "$@"; do
    osslsigncode verify -CAfile "$test_ca" -in "$file" >"$out/verify.log" 2>&1 ||
      { cat "$out/verify.log" >&2; fail "$(basename "$file") carries no signature of the test certificate"; }
  done
}
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\RMQ-417'
vendor_key='HKLM\Software\Kestrova'
installed="$WINEPREFIX/drive_c/Program Files/RMQ-417"
start_menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/RMQ-417 board software"
entry_value() { "$wine" reg query "$uninstall_key" /v "$1" 2>/dev/null | tr -d '\r' | awk -v name="$1" '$1 == name { $1 = $2 = ""; sub(/^ +/, ""); print }'; }
set_installed_version() { "$wine" reg add "$uninstall_key" /v DisplayVersion /d "$1" /f >/dev/null; }
check_installed() {
  local file value
  for file in TZN_RMQ417.exe SETUP_KSV.exe ksv_vornix_v3.exe rmq417-installed.txt setting.ini setting_en.ini README.md LICENSE.txt \
    docs/real-board.md docs/command-line.md docs/run-report.schema.json examples/design.bit licenses/Qt/LGPL-3 Uninstall.exe; do
    [ -f "$installed/$file" ] || fail "the package did not install $file"
  done
  [ -f "$start_menu/TZN_RMQ417 board configurator.lnk" ] || fail "no Start-menu entry for the configurator"
  [ ! -e "$installed/FTD2XX.DLL" ] || fail "the package carries a driver library"
  for value in DisplayName DisplayVersion Publisher InstallLocation DisplayIcon HelpLink UninstallString EstimatedSize; do
    [ -n "$(entry_value "$value")" ] || fail "the uninstall entry ($uninstall_key) has no $value"
  done
  [ "$(entry_value InstallLocation)" = 'C:\Program Files\RMQ-417' ] || fail "InstallLocation is $(entry_value InstallLocation)"
}
wait_until_removed() {
  # The uninstaller goes on as a copy of itself in the temporary folder, which removes the folder
  # last: wait for that (bounded).
  for _ in $(seq 300); do
    [ -e "$1" ] || return 0
    sleep 0.2
  done
}

stage "The Windows package: build (signed), install, upgrade, run, uninstall"
make_test_certificate
rm -f "$out"/x86_64/rmq417-*-win64.exe # one of an earlier version would be taken too
cpack -G NSIS >/dev/null
package=$(ls "$out"/x86_64/rmq417-*-win64.exe)
check_signed "$package"
"$wine" "$package" /S
check_installed
mapfile -t installed_programs < <(find "$installed" -iname '*.exe' -o -iname '*.dll')
check_signed "${installed_programs[@]}"

# An upgrade over an older version keeps what the user changed beside the programs.
printf '[RMQ417]\r\nlast=kept\r\n' >"$installed/TZN_RMQ417_setting.ini"
printf 'edited=1\r\n' >>"$installed/setting.ini"
kept=$(cd "$installed" && md5sum TZN_RMQ417_setting.ini setting.ini)
set_installed_version 10
"$wine" "$package" /S
check_installed
[ "$(entry_value DisplayVersion)" != 10 ] || fail "the upgrade left the uninstall entry of version 10"
(cd "$installed" && md5sum --quiet -c <<<"$kept") || fail "the upgrade did not keep the settings files"

# A silent downgrade is refused (exit code 2) and changes nothing.
set_installed_version 99
code=0
"$wine" "$package" /S || code=$?
[ "$code" -eq 2 ] || fail "a silent downgrade over version 99 ended with $code, not 2"
[ "$(entry_value DisplayVersion)" = 99 ] && [ -f "$installed/TZN_RMQ417_setting.ini" ] ||
  fail "the refused downgrade changed the installed version"
set_installed_version "$(basename "$package" | sed 's/^rmq417-\(.*\)-win64\.exe$/\1/')"

# The driver library where the vendor's driver package puts it, the system folder: the stand-in.
system_library="$WINEPREFIX/drive_c/windows/system32/FTD2XX.DLL"
cp tests/d2xx/FTD2XX.DLL "$system_library"
sim=$out/installed-run # the simulated board and the log; left for a look when the run fails
rm -rf "$sim"
mkdir -p "$sim"
touch "$sim/started" # what the run writes is newer; its log may be written after its settings
code=0
RMQ417_SIM_DIR="$sim" timeout 120 "$wine" "$installed/TZN_RMQ417.exe" -N -G 1 >"$sim/run.log" 2>&1 || code=$?
rm -f "$system_library"
[ "$code" -eq 2 ] || { cat "$sim/run.log" >&2; fail "the installed configurator ended with $code, not 2 (DONE low)"; }
# An installed copy keeps its settings in %APPDATA%\rmq417\, also when it may write its folder.
(cd "$installed" && md5sum --quiet -c <<<"$kept") || fail "the installed configurator wrote its settings beside itself"
[ -n "$(find "$WINEPREFIX/drive_c/users" -path '*/AppData/Roaming/rmq417/TZN_RMQ417_setting.ini' -newer "$sim/started")" ] ||
  fail "the installed configurator kept no settings in %APPDATA%\\rmq417"
"$wine" "$installed/Uninstall.exe" /S
wait_until_removed "$installed"
[ ! -e "$installed" ] || fail "left after the uninstall: $(cd "$installed" && find . -mindepth 1 | tr '\n' ' ')"
[ ! -e "$start_menu" ] || fail "the Start-menu entry is left after the uninstall"
! "$wine" reg query "$uninstall_key" >/dev/null 2>&1 || fail "the uninstall entry is left after the uninstall"
! "$wine" reg query "$vendor_key" >/dev/null 2>&1 || fail "the registry key $vendor_key is left after the uninstall"
unset RMQ417_SIGN_PKCS12 RMQ417_SIGN_PASSWORD
# --- end of the Windows package ---
# --- The relink kit: the configurator linked again from the kit alone, against the prebuilt Qt ---
relink_from_kit() {
  local folder=$out/relink
  rm -rf "$folder"
  mkdir -p "$folder"
  cmake --build . --target relink-kit >/dev/null
  (cd "$folder" && cmake -E tar xf "$out"/x86_64/rmq417-*-win64-relink.zip)
  sh "$folder"/rmq417-*-win64-relink/relink.sh "$("$here/scripts/build-qt-windows.sh" 2>/dev/null)" "$folder/programs" >/dev/null
  cp tests/d2xx/FTD2XX.DLL "$folder/programs/" # the stand-in, beside the program
  mkdir "$folder/sim"
  local code=0
  RMQ417_SIM_DIR="$folder/sim" timeout 120 "$wine" "$folder/programs/TZN_RMQ417.exe" -N -G 1 >"$folder/run.log" 2>&1 ||
    code=$?
  [ "$code" -eq 2 ] || { cat "$folder/run.log" >&2; fail "the relinked configurator ended with $code, not 2 (DONE low)"; }
}
stage "The relink kit: relink the programs, run the configurator"
relink_from_kit
# --- end of the relink kit ---

stage "done"
