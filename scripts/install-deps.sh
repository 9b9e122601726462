#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build, run and test the RMQ-417 software.
# Idempotent; runs as root or through sudo.
# Usage: scripts/install-deps.sh [release]   (release: also what scripts/release-checks.sh uses)
set -euo pipefail

packages=(
  build-essential cmake pkg-config ccache
  qt6-base-dev qt6-base-dev-tools libgl-dev      # windows, timers, dialogs, Qt Test
  libftdi1-dev libusb-1.0-0-dev                  # real boards on POSIX
  libgtest-dev libgmock-dev                      # tests
  xvfb xauth                                     # windows on a machine without a display
  time                                           # peak memory figures of bench/run.sh
  clang-format                                   # scripts/check-format.sh
  fonts-sawarabi-gothic                          # the smallest font with every Japanese text
  qt6-translations-l10n                          # Qt's own texts (standard buttons) in Japanese
)
if [ "${1:-}" = release ]; then
  packages+=(clang lintian)                      # second compiler; checks of the Debian package
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
echo "Installing: ${missing[*]}"
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
