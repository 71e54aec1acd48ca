#!/usr/bin/env bash
# The two manual pages: groff (-ww) and man (as lintian runs it) render them
# without a word of warning, man-db's lexgrog reads the NAME line whatis
# shows, each has the sections a reader looks for and names both files, and
# brindlewok-cli(1) lists every option and every exit status that
# `brindlewok-cli --help` lists.
#   man_pages_test.sh CLI PAGES_DIR   (PAGES_DIR holds NAME.1 and NAME.1.gz)
set -euo pipefail
cli=$1
dir=$2
status=0
fail() { echo "$*" >&2; status=1; }
render() { LC_ALL=C.UTF-8 MANPAGER=cat MANWIDTH=200 man -l "$1" 2>/dev/null | col -bx; }
section() { awk -v name="$2" '/^[A-Z]/ { on = ($0 == name); next } on' <<<"$1"; }

for page in brindlewok brindlewok-cli; do
    out=$(groff -ww -z -man "$dir/$page.1" 2>&1) || fail "groff fails on $page.1"
    [[ -z $out ]] || fail "groff -ww -z: $page.1: $out"
    out=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$dir/$page.1.gz" 2>&1 >/dev/null) ||
        fail "man -l fails on $page.1.gz"
    [[ -z $out ]] || fail "man --warnings: $page.1.gz: $out"
    whatis=$(lexgrog "$dir/$page.1") || fail "lexgrog finds no NAME line in $page.1"
    [[ $whatis == *"\"$page - "* ]] || fail "lexgrog reads the NAME line as: $whatis"
    text=$(render "$dir/$page.1.gz")
    for name in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" ENVIRONMENT FILES EXAMPLES "SEE ALSO"; do
        grep -qx "$name" <<<"$text" || fail "$page(1) has no $name section"
    done
    files=$(section "$text" FILES)
    for f in Brindlewok.ini tarnwel.log '~/.config/brindlewok/' XDG_CONFIG_HOME; do
        grep -qF -- "$f" <<<"$files" || fail "$page(1) FILES does not name $f"
    done
done

help=$("$cli" --help)
text=$(render "$dir/brindlewok-cli.1.gz")
# The options a tag line of OPTIONS names (tags sit at the first indent).
tagged=" $(section "$text" OPTIONS | grep -E '^ {7}-' | grep -oE '(^ {7}|, )--?[A-Za-z0-9][A-Za-z0-9-]*' |
    sed 's/^[ ,]*//' | tr '\n' ' ')"
listed=$(grep -E '^ +-' <<<"$help" | grep -oE '(^ +|, )--?[A-Za-z0-9][A-Za-z0-9-]*' | sed 's/^[ ,]*//' | sort -u)
[[ $(wc -l <<<"$listed") -ge 10 ]] || fail "found only these options in --help: $listed"
for option in $listed; do
    [[ $tagged == *" $option "* ]] || fail "brindlewok-cli(1) OPTIONS has no entry for $option (--help lists it)"
done
codes=$(sed -n '/^Exit status/,/^$/p' <<<"$help" | grep -oE '\b[0-9]{1,3}\b' | sort -u)
[[ -n $codes ]] || fail "--help lists no exit status"
exits=$(section "$text" "EXIT STATUS" | grep -E '^ {7}[0-9]')
for code in $codes; do
    grep -qE "(^ {7}|, )$code(,| |$)" <<<"$exits" || fail "brindlewok-cli(1) EXIT STATUS has no entry for $code"
done
exit $status
