#!/usr/bin/env bash
# The bash completion as installed, loaded by bash-completion's own loader
# and run through its helpers with COMP_WORDS and COMP_CWORD as bash sets
# them: options, the values of each option that takes one of a list, the
# file names the programs take. It is held to `brindlewok-cli --help`: every
# option listed there is completed, every value the program accepts among
# the words of an option's help is completed, and every value completed is
# one the program accepts.
#   completion_test.sh CLI BUILD_DIR SCRATCH
set -uo pipefail
cli=$1
build=$2
scratch=$3
rm -rf "$scratch"
mkdir -p "$scratch/files/sub" "$scratch/files/other.d"
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null || exit 1
status=0
fail() { echo "$*" >&2; status=1; }

# The engine: bash-completion finds the completion through XDG_DATA_DIRS,
# as it finds a package's under /usr/share.
export XDG_DATA_DIRS=$scratch/prefix/share
source /usr/share/bash-completion/bash_completion
__load_completion brindlewok-cli || { echo "bash-completion did not load the completion of brindlewok-cli" >&2; exit 1; }
__load_completion brindlewok || { echo "bash-completion did not load the completion of brindlewok" >&2; exit 1; }
function=$(complete -p brindlewok-cli | sed -n 's/.* -F \([^ ]*\) .*/\1/p')
window_function=$(complete -p brindlewok | sed -n 's/.* -F \([^ ]*\) .*/\1/p')

# complete WORD... : the candidates, sorted, for the last WORD (bash splits
# "--progress=a" into "--progress" "=" "a", as COMP_WORDBREAKS says).
complete_with() {
    local fn=$1
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMP_LINE="$*"
    COMP_LINE=${COMP_LINE// = /=} # the line as typed: "--format=d"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    "$fn" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    ((${#COMPREPLY[@]} == 0)) || printf '%s\n' "${COMPREPLY[@]}" | sort
}
complete_cli() { complete_with "$function" brindlewok-cli "$@"; }
expect() { # WANT WORD...
    local want=$1
    shift
    local got
    got=$(complete_cli "$@" | tr '\n' ' ')
    [[ $got == "$want" ]] || fail "brindlewok-cli $* <TAB>: got [$got], want [$want]"
}

expect "--format " --fo
expect "--object-type " --ob
expect "dither dither-heavy dither-light dither-medium " --format d
expect "dither dither-heavy dither-light dither-medium " --format = d
expect "dec-au " --type de
expect "lc ld ltp " --play --object-type l
expect "always auto " --progress a
expect "never " --progress = n

# File names: the four extensions in any letter case, and folders.
cd "$scratch/files"
touch a.aac B.MP4 c.M4a d.m4b e.txt "f g.aac" noext other.d/x.aac
expect "B.MP4 a.aac c.M4a d.m4b f g.aac other.d sub " ""
expect "B.MP4 a.aac c.M4a d.m4b f g.aac other.d sub " --format 24 ""
expect "" -- --h
expect "B.MP4 a.aac c.M4a d.m4b f g.aac other.d sub " -- ""
expect "- other.d sub " -o ""
expect "- other.d sub " --output-dir ""
files_from=$(complete_cli --files-from "" | tr '\n' ' ')
[[ $files_from == *" e.txt "* && $files_from == "- "* ]] ||
    fail "--files-from <TAB> offers [$files_from], not every file and -"
got=$(complete_with "$window_function" brindlewok "" | tr '\n' ' ')
[[ $got == "B.MP4 a.aac c.M4a d.m4b f g.aac other.d sub " ]] || fail "brindlewok <TAB>: got [$got]"
cd - >/dev/null

# Held to --help.
help=$("$cli" --help)
offered=" $(complete_cli - | tr '\n' ' ')"
listed=$(grep -E '^ +-' <<<"$help" | grep -oE '(^ +|, )--?[A-Za-z0-9][A-Za-z0-9-]*' | sed 's/^[ ,]*//' | sort -u)
[[ $(wc -l <<<"$listed") -ge 10 ]] || fail "found only these options in --help: $listed"
for option in $listed; do
    [[ $offered == *" $option "* ]] || fail "brindlewok-cli -<TAB> does not offer $option, which --help lists"
done
for option in $offered; do
    [[ $option == -- ]] && continue
    grep -qx -- "$option" <<<"$listed" && continue
    fail "brindlewok-cli -<TAB> offers $option, which --help does not list"
done

accepts() { "$cli" "$1" "$2" --version >/dev/null 2>&1; }
accepts --format no-such-format && fail "the program takes any --format value; the checks below would prove nothing"
for option in --format --type --object-type --progress; do
    grep -qE "^ +(-[A-Za-z0-9], )?$option " <<<"$help" || { fail "--help does not list $option"; continue; }
    # The option's lines in --help: its own and the indented ones after it.
    words=$(awk -v o="$option" '
        $0 ~ "^ +(-[A-Za-z0-9], )?" o " " { on = 1; print; next }
        on && /^ +-/ { on = 0 }
        on && /^ {20,}/ { print; next }
        { on = 0 }' <<<"$help" | tr -c 'A-Za-z0-9-\n' ' ' | tr ' ' '\n' | grep -v '^-' | sed '/^$/d' | sort -u)
    completed=$(complete_cli "$option" "")
    for word in $words; do
        if accepts "$option" "$word"; then
            grep -qx -- "$word" <<<"$completed" || fail "$option <TAB> does not offer $word, which the program takes"
        fi
    done
    for value in $completed; do
        accepts "$option" "$value" || fail "$option <TAB> offers $value, which the program refuses"
    done
    [[ -n $completed ]] || fail "$option <TAB> offers nothing"
done
exit $status
