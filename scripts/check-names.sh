#!/usr/bin/env bash
# Checks the names in the project's own sources against .clang-tidy, letting the design's names
# (scripts/design-names.txt) through. Parses each file as the build compiles it (the compile
# database of build/names), several at once. Exits 1 on a name that breaks the rule, 2 without
# clang-tidy.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-tidy >/dev/null || { echo "check-names: clang-tidy not found (scripts/install-deps.sh installs it)" >&2; exit 2; }
out=build/names
cmake -S . -B "$out" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
names=$(grep -vE '^(#|$)' scripts/design-names.txt | paste -sd'|')
# clang-tidy 14 also names a template parameter of the compiler's own, outside every source file.
names+='|expr-type'
kinds=(Namespace Class Struct Union Enum TypeAlias Typedef TypeTemplateParameter Function Method Variable
       Parameter Member PrivateMember ProtectedMember EnumConstant ConstexprVariable GlobalConstant
       StaticConstant)
config=$(cat .clang-tidy
         for kind in "${kinds[@]}"; do
           echo "  - { key: readability-identifier-naming.${kind}IgnoredRegexp, value: '^(${names})_?\$' }"
         done)
# Only what this build compiles has flags: the Windows-only code is left to the Windows build.
mapfile -t files < <(git ls-files '*.cpp' | grep -xFf <(sed -n 's|^ *"file": "'"$PWD"'/\(.*\)",\?$|\1|p' "$out/compile_commands.json"))
log=$(mktemp); trap 'rm -f "$log"' EXIT
status=0
printf '%s\n' "${files[@]}" | xargs -P"$(nproc)" -n4 clang-tidy -p "$out" --quiet --config="$config" \
  --extra-arg=-Wno-unknown-warning-option >"$log" 2>&1 || status=1
[ $status -eq 0 ] && exit 0
grep -E '(^|: )(error|warning): ' "$log" | sort -u >&2
echo "check-names: names above break the rule in CONTRIBUTING.md (\"Names\")" >&2
exit 1
