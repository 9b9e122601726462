#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build, run and test the RMQ-417 software.
# Idempotent; runs as root or through sudo.
# Usage: scripts/install-deps.sh [release|screenshots|--windows]   (release: also what
# scripts/release-checks.sh uses; screenshots: also what scripts/screenshots.sh uses; --windows:
# what scripts/test-windows.sh needs instead)
set -euo pipefail

packages=(
  build-essential cmake pkg-config ccache
  qt6-base-dev qt6-base-dev-tools libgl-dev      # windows, timers, dialogs, Qt Test
  libftdi1-dev libusb-1.0-0-dev                  # real boards on POSIX
  nlohmann-json3-dev                             # the run report's JSON (header-only)
  libgtest-dev libgmock-dev                      # tests
  python3-jsonschema                             # the tests check every run report against its schema
  xvfb xauth                                     # windows on a machine without a display
  time                                           # peak memory figures of bench/run.sh
  clang-format                                   # scripts/check-format.sh
  clang-tidy                                     # scripts/check-names.sh (run by check-format.sh)
  bash-completion                                # its directory for the completions; their test
  fonts-sawarabi-gothic                          # the smallest font with every Japanese text
  qt6-translations-l10n                          # Qt's own texts (standard buttons) in Japanese
)
if [ "${1:-}" = release ]; then
  packages+=(clang lintian)                      # second compiler; checks of the Debian package
fi
if [ "${1:-}" = screenshots ]; then
  packages+=(imagemagick)                        # screen capture and trimming of the pictures
fi

windows=false
install_options=()
if [ "${1:-}" = "--windows" ]; then
  # The Windows check alone (scripts/test-windows.sh): cross compilers, GoogleTest's sources to
  # build it for Windows, Wine to run the 64-bit tests and the Japanese locale to run them in;
  # nlohmann-json's headers serve the cross build as they are; Qt's host tools (moc, rcc) and Qt's
  # Japanese texts for the Windows programs; what scripts/build-qt-windows.sh needs (xz for the
  # prebuilt archive; apt-get source, which unpacks with dpkg-dev, and Ninja for a build from
  # source); NSIS for the Windows package; Wine's own fonts (Tahoma, the programs' font) and a
  # Japanese one for the windows under Wine; Debian's 32-bit Wine (i386) for the 32-bit tests;
  # osslsigncode and openssl to sign the programs and the package (and make the tests' certificate).
  windows=true
  packages=(cmake make ccache g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix googletest wine64 wine32:i386
    locales nlohmann-json3-dev qt6-base-dev qt6-translations-l10n xz-utils dpkg-dev ninja-build nsis fonts-wine
    fonts-sawarabi-gothic osslsigncode openssl)
  install_options=(--no-install-recommends)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
# wine32 is an i386 package: dpkg must know the architecture before apt-get update lists it.
if $windows && ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${sudo_cmd[@]}" dpkg --add-architecture i386
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${install_options[@]}" "${missing[@]}"
fi
# Wine takes the ANSI code page (932) and the character set of file names (UTF-8) from the locale.
if $windows && ! locale -a | grep -qix 'ja_JP.utf8'; then
  "${sudo_cmd[@]}" localedef -i ja_JP -c -f UTF-8 ja_JP.UTF-8
fi
