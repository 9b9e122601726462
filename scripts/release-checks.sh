#!/usr/bin/env bash
# CI stages beyond scripts/test.sh: the optimised configurations with GCC and Clang, the install
# into a private prefix by a normal user, and the Debian package (inspected, lintian, installed,
# run). The release build is scripts/demo.sh's; the others go to build/ci-* without their tests.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/install-deps.sh" release
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
work=$(mktemp -d)
chmod 755 "$work"
trap 'rm -rf "$work"' EXIT

stage() { printf '== %s (%s s)\n' "$1" "$SECONDS"; }
fail() { echo "FAILED: $*" >&2; exit 1; }

# A configure as a user does it (no -Werror), built; any warning fails the stage.
build_without_warnings() {
  local out=$1; shift
  cmake -S "$here" -B "$out" -DRMQ417_BUILD_TESTS=OFF "${launcher[@]}" "$@" >/dev/null
  cmake --build "$out" -j"$(nproc)" -- --no-print-directory >/dev/null 2>"$out/warnings.log" ||
    { cat "$out/warnings.log" >&2; fail "build in $out"; }
  if grep -q 'warning:' "$out/warnings.log"; then
    cat "$out/warnings.log" >&2
    fail "warnings in $out"
  fi
}

# The README's main job: the RelWithDebInfo build of the configurator and rmq417-sim, warnings as
# errors, then the sample bitstream into the ROM of a simulated board, the FPGA configured from
# it, DONE read (1). (The tests are compiled optimised, warnings as errors, for Windows.)
stage "GCC RelWithDebInfo, warnings as errors: the main job (scripts/demo.sh)"
code=0
"$here/scripts/demo.sh" >"$work/demo.log" 2>&1 || code=$?
[ "$code" -eq 1 ] || { cat "$work/demo.log" >&2; fail "scripts/demo.sh ended with $code, not 1"; }
tail -3 "$work/demo.log"

stage "Clang Release, plain configure"
CC=clang CXX=clang++ build_without_warnings "$here/build/ci-clang-release" -DCMAKE_BUILD_TYPE=Release

stage "GCC Release, plain configure for the prefix /usr"
release=$here/build/ci-gcc-release
build_without_warnings "$release" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr

# Debian's hardening in the package's build and in each of its ELF files: every compile command
# with _FORTIFY_SOURCE and the stack protector; every file linked with BIND_NOW and calling the
# stack protector, the programs PIE, and checked libc calls in each but those that lintian's
# overrides name as having no call to check.
check_hardening() { # the .deb, its build's compile_commands.json
  local commands fortified elf name dynamic symbols count=0
  commands=$(grep '"command":' "$2")
  fortified=$(grep -e '-D_FORTIFY_SOURCE=[23]' <<<"$commands" | grep -ce '-fstack-protector-strong' || true)
  [ "$fortified" -eq "$(wc -l <<<"$commands")" ] ||
    fail "$(($(wc -l <<<"$commands") - fortified)) compile commands of the package lack the hardening flags"
  dpkg-deb -x "$1" "$work/deb"
  for elf in "$work"/deb/usr/bin/* "$work"/deb/usr/lib/*/rmq417/*.so; do
    name=${elf#"$work/deb/"}
    dynamic=$(readelf -d "$elf")
    symbols=$(readelf --dyn-syms -W "$elf")
    grep -q '(FLAGS).*BIND_NOW' <<<"$dynamic" || fail "$name is not linked with BIND_NOW"
    grep -q ' __stack_chk_fail@' <<<"$symbols" || fail "$name has no stack protector"
    if [[ $name == usr/bin/* ]]; then
      grep -q '(FLAGS_1).* PIE' <<<"$dynamic" || fail "$name is no position-independent executable"
    fi
    if ! grep -qF "hardening-no-fortify-functions [$name]" "$here/packaging/lintian-overrides"; then
      grep -qE ' __[a-z_]+_chk@' <<<"$symbols" || fail "$name calls no fortified function"
    fi
    count=$((count + 1))
  done
  echo "hardening: $fortified compile commands; $count ELF files with BIND_NOW and the stack protector, programs PIE"
}

# --- cmake --install into a private prefix, by a user who is not root -------------------------
stage "Install into a private prefix as a user without privileges"
# Run as root (CI): the install and the installed programs run as nobody, the package is installed
# directly. Run as a user: as that user, and the package through sudo.
sudo_cmd=()
as_user=()
user=$(id -un)
if [ "$(id -u)" -eq 0 ]; then
  user=nobody
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
  if ! "${as_user[@]}" test -r "$release/cmake_install.cmake" -a -r "$here/README.md"; then
    # The checkout lies below a folder that only root may enter (a clone in root's home): let the
    # user read it; what it may write stays a normal user's.
    as_user+=(--inh-caps=+dac_read_search --ambient-caps=+dac_read_search)
  fi
else
  sudo_cmd=(sudo)
fi
prefix=$work/prefix
mkdir "$prefix" "$work/home"
chown "$user" "$prefix" "$work/home"
# The install manifest (the uninstall list) is written into the build folder, which may be root's.
install -o "$user" -m 644 /dev/null "$release/install_manifest.txt"
"${as_user[@]}" cmake --install "$release" --prefix "$prefix" >/dev/null
expected=(
  bin/TZN_RMQ417 bin/SETUP_KSV bin/ksv_vornix_v3 bin/rmq417-sim
  "lib/*/rmq417/librmq417-usb-sim.so"
  lib/udev/rules.d/60-rmq417.rules
  share/applications/tzn-rmq417.desktop
  share/icons/hicolor/scalable/apps/tzn-rmq417.svg
  share/icons/hicolor/48x48/apps/tzn-rmq417.png
  share/icons/hicolor/256x256/apps/tzn-rmq417.png
  share/man/man1/TZN_RMQ417.1.gz share/man/man1/SETUP_KSV.1.gz share/man/man1/ksv_vornix_v3.1.gz
  share/man/man1/rmq417-sim.1.gz
  share/bash-completion/completions/TZN_RMQ417 share/bash-completion/completions/rmq417-sim
  share/doc/rmq417/copyright share/doc/rmq417/README.md share/doc/rmq417/docs/run-report.schema.json
  share/doc/rmq417/docs/real-board.md share/doc/rmq417/docs/command-line.md
  share/doc/rmq417/examples/design.bit
  share/rmq417/setting.ini share/rmq417/setting_en.ini
)
for file in "${expected[@]}"; do
  # shellcheck disable=SC2086 # the library's folder is a pattern (multiarch triplet)
  ls $prefix/$file >/dev/null 2>&1 || fail "not installed: $file"
done
[ -z "$(find "$prefix" ! -user "$user")" ] || fail "files below the prefix that $user does not own"
grep -q "$prefix/lib/udev/rules.d/60-rmq417.rules" "$release/install_manifest.txt" ||
  fail "the install manifest lacks the udev rule"

# The installed programs on the simulated board: configure the FPGA and read DONE (1 = high).
run_job() { # bin folder, stand-in library, then the configurator's options
  local bin=$1 lib=$2; shift 2
  local sim=$work/home/sim-$RANDOM code=0
  "${as_user[@]}" env HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" RMQ417_SIM_DIR="$sim" \
    QT_QPA_PLATFORM=offscreen RMQ417_DRIVER=sim timeout 60 "$bin/TZN_RMQ417" "$@" >"$work/job.log" 2>&1 || code=$?
  [ "$code" -eq 1 ] || { cat "$work/job.log" >&2; fail "$bin/TZN_RMQ417 $* ended with $code, not 1"; }
  # The same board through libftdi1 and the installed USB-level stand-in.
  code=0
  "${as_user[@]}" env HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" RMQ417_SIM_DIR="$sim" \
    QT_QPA_PLATFORM=offscreen RMQ417_DRIVER=libftdi LD_PRELOAD="$lib" timeout 60 "$bin/TZN_RMQ417" -N -G 1 \
    >"$work/job.log" 2>&1 || code=$?
  [ "$code" -eq 1 ] || { cat "$work/job.log" >&2; fail "$bin/TZN_RMQ417 -N over $lib ended with $code, not 1"; }
  "${as_user[@]}" env RMQ417_SIM_DIR="$sim" "$bin/rmq417-sim" status | grep -qx 'done=1' ||
    fail "$bin/rmq417-sim status does not show the configured FPGA"
}
# shellcheck disable=SC2086
run_job "$prefix/bin" "$(ls $prefix/lib/*/rmq417/librmq417-usb-sim.so)" \
  -F "$prefix/share/doc/rmq417/examples/design.bit" -C -N -G 1

# --- The Debian package --------------------------------------------------------------------------
stage "Debian package"
# Its own build: Debian's build flags (scripts/package.sh) are no plain configure.
package_build=$here/build/ci-package
deb=$("$here/scripts/package.sh" "$package_build")
dpkg-deb -I "$deb" >"$work/info"
dpkg-deb -c "$deb" >"$work/contents"
grep -Eq '^ Depends: .*libqt6widgets6' "$work/info" || fail "Depends lacks Qt: $(grep Depends "$work/info")"
grep -Eq '^ Depends: .*libftdi1' "$work/info" || fail "Depends lacks libftdi1"
grep -q '^ Recommends: fonts-sawarabi-gothic' "$work/info" || fail "no Recommends on a Japanese font"
for file in ./usr/bin/TZN_RMQ417 ./usr/lib/udev/rules.d/60-rmq417.rules ./usr/share/man/man1/TZN_RMQ417.1.gz \
  ./usr/share/bash-completion/completions/TZN_RMQ417 ./usr/share/bash-completion/completions/rmq417-sim; do
  grep -q " $file\$" "$work/contents" || fail "$file is not in the package"
done
lintian --info --tag-display-limit 0 "$deb" >"$work/lintian" 2>&1 || true
if grep -q '^E:' "$work/lintian"; then
  cat "$work/lintian" >&2
  fail "lintian reports errors"
fi
if grep -q '^[A-Z]: .* hardening-' "$work/lintian"; then
  cat "$work/lintian" >&2
  fail "lintian reports missing hardening"
fi
echo "lintian: $(grep -c '^W:' "$work/lintian" || true) warnings, no errors, no hardening notes"
check_hardening "$deb" "$package_build/compile_commands.json"

# Installed as a user would, run from /usr/bin, then removed again.
trap '"${sudo_cmd[@]}" apt-get purge -y -qq rmq417 >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "$deb" >/dev/null
# A bitstream from the installed tool: a system may leave /usr/share/doc out of packages.
/usr/bin/rmq417-sim make-bitstream "$work/design.bit"
chmod 644 "$work/design.bit"
run_job /usr/bin "$(dpkg -L rmq417 | grep '/librmq417-usb-sim.so$')" -F "$work/design.bit" -C -N -G 1
stage "done"
