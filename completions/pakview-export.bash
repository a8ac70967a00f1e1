# bash completion for pakview-export: its options and their values, then packet files and
# directories.
_pakview_export() {
    local cur prev words cword split
    _init_completion -s || return

    local word
    for word in "${words[@]:1:cword-1}"; do
        if [[ $word == -- ]]; then
            _filedir
            return
        fi
    done

    case $prev in
    -f | --format)
        mapfile -t COMPREPLY < <(compgen -W 'text jsonl mbox sqlite html' -- "$cur")
        return
        ;;
    -o | --output)
        _filedir
        return
        ;;
    --charset)
        mapfile -t COMPREPLY < <(compgen -W "$(iconv -l 2>/dev/null | sed 's,//$,,')" -- "$cur")
        return
        ;;
    -j | --jobs)
        return
        ;;
    esac
    $split && return

    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W '-f --format -o --output --charset --keep-codes
            -j --jobs -q --quiet -h --help -V --version' -- "$cur")
        return
    fi
    _filedir
}
complete -F _pakview_export pakview-export
