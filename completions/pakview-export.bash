# bash completion for pakview-export: its options and their values, then packet files and
# directories.
_pakview_export() {
    local cur prev words cword split
    _init_completion -s || return

    # Packet files are known by their names in any letter case; directories hold packets or lead
    # to them.
    local packets='[qQ][wW][kK]|[rR][eE][pP]'
    local word i format=text
    for ((i = 1; i < ${#words[@]}; i++)); do
        ((i == cword)) && continue
        word=${words[i]}
        case $word in
        --)
            ((i < cword)) && { _filedir "$packets"; return; }
            break
            ;;
        -f | --format) format=${words[i + 1]-} ;;
        --format=*) format=${word#--format=} ;;
        -f?*) format=${word#-f} ;;
        esac
    done

    case $prev in
    -f | --format)
        mapfile -t COMPREPLY < <(compgen -W 'text jsonl mbox sqlite html' -- "$cur")
        return
        ;;
    -o | --output)
        # html writes a directory; every other format a file.
        if [[ $format == html ]]; then
            _filedir -d
        else
            _filedir
        fi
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
            --unique -j --jobs -q --quiet -h --help -V --version' -- "$cur")
        return
    fi
    _filedir "$packets"
}
complete -F _pakview_export pakview-export
