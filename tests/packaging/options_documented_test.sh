#!/usr/bin/env bash
# Every option of the program's --help is in the manual page (its synopsis and its list of
# options) and in the README's option tables.
# Usage: options_documented_test.sh MANUAL_PAGE README TZN_RMQ417
set -o pipefail
[ $# -eq 3 ] || { echo "usage: $0 MANUAL_PAGE README TZN_RMQ417" >&2; exit 2; }
manual=$1 readme=$2
# "NAME first" for the first spelling of each option line of the usage ("  --help, -h  meaning"),
# "NAME alias" for the others.
options=$(timeout 10 "$3" --help | awk '
    /^  -[A-Za-z-]/ {
        for (i = 1; i <= NF; ++i) {
            name = $i
            alias = sub(/,$/, "", name)
            print name, (i == 1 ? "first" : "alias")
            if (!alias)
                break
        }
    }') || { echo "FAILED: $3 --help" >&2; exit 1; }
[ -n "$options" ] || { echo "FAILED: no option lines in $3 --help" >&2; exit 1; }
# The words of the synopsis, and those of the lines that start an item of the option list
# (".B \-\-quiet", ".BI \-\-read \" file\"", ".BR \-\-help \", \" \-h"), one a line.
synopsis=$(sed -n '/^\.SH SYNOPSIS/,/^\.SH /p' "$manual" | sed 's/[][ |]/\n/g')
items=$(sed -n '/^\.SH OPTIONS/,/^\.SH /{/^\.TP/{n;p}}' "$manual" | tr -d '",' | tr ' ' '\n')
table=$(grep -E '^\| `' "$readme")

failures=0
while read -r name kind; do
    escaped=${name//-/\\-}
    if [ "$kind" = first ] && ! grep -qxF -- "$escaped" <<<"$synopsis"; then
        echo "FAILED: the manual page's synopsis lacks $name"
        failures=$((failures + 1))
    fi
    grep -qxF -- "$escaped" <<<"$items" || { echo "FAILED: the manual page lists no $name"; failures=$((failures + 1)); }
    grep -qF -e "\`$name\`" -e "\`$name " <<<"$table" || { echo "FAILED: the README's tables lack $name"; failures=$((failures + 1)); }
done <<<"$options"
[ "$failures" -eq 0 ] || { echo "$failures option(s) undocumented" >&2; exit 1; }
echo "options documented: $(wc -l <<<"$options") spellings"
