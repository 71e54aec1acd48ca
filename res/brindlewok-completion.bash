# bash completion for brindlewok-cli and brindlewok; installed under both
# names in bash-completion's completions folder, which loads it on the
# first TAB after either command. tests/packaging/completion_test.sh holds
# it to what `brindlewok-cli --help` lists.

# The names both programs take, in any letter case.
_brindlewok_inputs()
{
    _filedir '@([aA][aA][cC]|[mM][pP]4|[mM]4[aAbB])'
}

_brindlewok_cli()
{
    local cur prev words cword split
    _init_completion -s -n = || return

    local i
    for ((i = 1; i < cword; i++)); do
        if [[ ${words[i]} == -- ]]; then
            _brindlewok_inputs
            return
        fi
    done

    case $prev in
        --format)
            COMPREPLY=($(compgen -W '16 24 32 float dither dither-light dither-medium dither-heavy' -- "$cur"))
            return
            ;;
        --type)
            COMPREPLY=($(compgen -W 'wav aiff au dec-au' -- "$cur"))
            return
            ;;
        --object-type)
            COMPREPLY=($(compgen -W 'main lc ltp ld' -- "$cur"))
            return
            ;;
        --progress)
            COMPREPLY=($(compgen -W 'never auto always' -- "$cur"))
            return
            ;;
        -o | --output-dir)
            # A folder, or - for standard output.
            _filedir -d
            [[ $cur == "" || $cur == - ]] && COMPREPLY+=(-)
            return
            ;;
        --files-from)
            _filedir
            [[ $cur == "" || $cur == - ]] && COMPREPLY+=(-)
            return
            ;;
        -j | --jobs)
            COMPREPLY=($(compgen -W "0 $(nproc 2>/dev/null)" -- "$cur"))
            return
            ;;
        -h | --help | --version)
            return
            ;;
    esac
    $split && return

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '--play --write --format --type --object-type
            --exact-length --tags --split-chapters --output-dir --files-from
            --null --quiet --progress --jobs --help --version
            -o -0 -q -j -h --' -- "$cur"))
        return
    fi
    _brindlewok_inputs
} &&
    complete -F _brindlewok_cli brindlewok-cli

# The window takes files only (and Qt's own options, left to the user).
_brindlewok()
{
    local cur prev words cword
    _init_completion || return
    _brindlewok_inputs
} &&
    complete -F _brindlewok brindlewok

# ex: filetype=sh
