# bash completion for pakview: the packet file (a .qwk in any letter case, or a directory on the
# way to one), then P or U for how to unpack a ZIP packet.
_pakview() {
    # shellcheck disable=SC2034 # _init_completion sets them all
    local cur prev words cword
    _init_completion || return
    case $cword in
    1) _filedir '[qQ][wW][kK]' ;;
    2) mapfile -t COMPREPLY < <(compgen -W 'P U' -- "$cur") ;;
    esac
}
complete -F _pakview pakview
