#!/usr/bin/env bash
# Sets everything up and runs the main job on the simulated board.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/install-deps.sh"
out=$("$here/scripts/build.sh" release)
[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] || export QT_QPA_PLATFORM=offscreen
export RMQ417_DRIVER=sim
exec "$out/configurator/TZN_RMQ417" "$@"
