# bash completion for tavrelctl: its commands and their words, its options and their values
# (--port: COM1 to COM10, sim and the serial devices under /dev), and files where a command
# takes a file.

_tavrelctl_files()
{
    if declare -F _filedir >/dev/null; then
        _filedir
    else
        compopt -o filenames 2>/dev/null
        COMPREPLY+=($(compgen -f -- "$cur"))
    fi
}

_tavrelctl()
{
    local cur prev words cword
    if declare -F _init_completion >/dev/null; then
        _init_completion -n : || return
    else
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
        cur=${words[cword]}
        prev=${words[cword - 1]}
    fi
    COMPREPLY=()

    case $prev in
    --port)
        local devices=(/dev/tty*)
        [ -e "${devices[0]}" ] || devices=()
        COMPREPLY=($(compgen -W "COM1 COM2 COM3 COM4 COM5 COM6 COM7 COM8 COM9 COM10 sim \
            ${devices[*]}" -- "$cur"))
        return
        ;;
    --dir)
        compopt -o filenames 2>/dev/null
        COMPREPLY=($(compgen -d -- "$cur"))
        return
        ;;
    --framing)
        COMPREPLY=($(compgen -W "classic fast" -- "$cur"))
        return
        ;;
    --edid)
        COMPREPLY=($(compgen -W "none 1 2 3 4 5 6 7 8" -- "$cur"))
        return
        ;;
    --only)
        COMPREPLY=($(compgen -W "routes mode ir edid ip" -- "$cur"))
        return
        ;;
    esac

    # The words before the cursor that are not options: the command and its arguments. Options
    # may stand anywhere.
    local args=() i word
    for ((i = 1; i < cword; i++)); do
        word=${words[i]}
        case $word in
        --port | --dir | --framing | --edid | --only) ((i++)) ;;
        -*) ;;
        *) args+=("$word") ;;
        esac
    done
    local command=${args[0]-} n=${#args[@]}

    if [[ $cur == -* ]]; then
        local options="--port --dir --json --quiet --framing --help --version"
        case $command in
        ports) options+=" --probe" ;;
        send) options+=" --hex" ;;
        backup) options+=" --edid" ;;
        restore) options+=" --only" ;;
        esac
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi

    local outputs="1 2 3 4 5 6 7 8"
    if ((n == 0)); then
        COMPREPLY=($(compgen -W "ports status route preset mode wiring ip ir edid send monitor \
            backup restore" -- "$cur"))
        return
    fi
    case $command in
    route)
        ((n <= 2)) && COMPREPLY=($(compgen -W "$outputs" -- "$cur"))
        ;;
    preset)
        case $n in
        1) COMPREPLY=($(compgen -W "save recall" -- "$cur")) ;;
        2) COMPREPLY=($(compgen -W "1 2 3 4" -- "$cur")) ;;
        esac
        ;;
    mode)
        case $n in
        1) COMPREPLY=($(compgen -W "set debug" -- "$cur")) ;;
        2)
            case ${args[1]} in
            set) COMPREPLY=($(compgen -W "normal quick" -- "$cur")) ;;
            debug) COMPREPLY=($(compgen -W "on off" -- "$cur")) ;;
            esac
            ;;
        esac
        ;;
    wiring)
        case $n in
        1) COMPREPLY=($(compgen -W "$outputs" -- "$cur")) ;;
        2) COMPREPLY=($(compgen -W "1 2" -- "$cur")) ;;
        esac
        ;;
    ip)
        ((n == 1)) && COMPREPLY=($(compgen -W "dhcp set" -- "$cur"))
        ;;
    ir)
        case $n in
        1) COMPREPLY=($(compgen -W "read write" -- "$cur")) ;;
        2) _tavrelctl_files ;;
        esac
        ;;
    edid)
        case $n in
        1) COMPREPLY=($(compgen -W "read write check decode" -- "$cur")) ;;
        2)
            case ${args[1]} in
            read | write) COMPREPLY=($(compgen -W "$outputs" -- "$cur")) ;;
            check | decode) _tavrelctl_files ;;
            esac
            ;;
        3)
            case ${args[1]} in
            read | write) _tavrelctl_files ;;
            esac
            ;;
        esac
        ;;
    backup | restore)
        ((n == 1)) && _tavrelctl_files
        ;;
    esac
    return 0
}

complete -F _tavrelctl tavrelctl
