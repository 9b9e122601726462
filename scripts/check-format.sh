#!/usr/bin/env bash
# Checks that every tracked C++ file is laid out as .clang-format says; names the files that are
# not and the command that fixes them. Then checks the names (scripts/check-names.sh). Exits 1
# when any file or name is off, 2 without clang-format or clang-tidy.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || { echo "check-format: clang-format not found (scripts/install-deps.sh installs it)" >&2; exit 2; }
mapfile -t files < <(git ls-files '*.cpp' '*.h')
off=()
for f in "${files[@]}"; do
  clang-format --dry-run --Werror "$f" >/dev/null 2>&1 || off+=("$f")
done
status=0
if [ ${#off[@]} -gt 0 ]; then
  echo "check-format: ${#off[@]} file(s) not laid out as .clang-format says:" >&2
  printf '  %s\n' "${off[@]}" >&2
  echo "Fix with:" >&2
  echo "  clang-format -i ${off[*]}" >&2
  status=1
fi
scripts/check-names.sh || status=$?
exit $status
