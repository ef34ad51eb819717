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

    # The commands, as tavrelctl's table of them lists them (cli/Commands.cpp; a test holds the
    # two alike): the first words are offered first, then the second word of those that have one.
    local commands=(ports status route "preset save" "preset recall" names "names set" mode
        "mode set" "mode debug" wiring "ip dhcp" "ip set" "ir read" "ir write" "edid read"
        "edid write" "edid check" "edid decode" "edid templates" "edid make" "edid edit" send
        monitor backup restore)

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
        COMPREPLY=($(compgen -W "routes mode ir edid ip names" -- "$cur"))
        return
        ;;
    --audio)
        COMPREPLY=($(compgen -W "stereo multichannel none" -- "$cur"))
        return
        ;;
    --max | --name | --product | --serial)
        return
        ;;
    esac

    # The words before the cursor that are not options: the command and its arguments. Options
    # may stand anywhere.
    local args=() i word
    for ((i = 1; i < cword; i++)); do
        word=${words[i]}
        case $word in
        --port | --dir | --framing | --edid | --only | --max | --audio | --name | --product | \
            --serial) ((i++)) ;;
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
        edid)
            case ${args[1]-} in
            write) options+=" --force" ;;
            edit) options+=" --fit --max --audio --no-hdr --name --product --serial" ;;
            esac
            ;;
        esac
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi

    local outputs="1 2 3 4 5 6 7 8" offered=() entry
    if ((n == 0)); then
        for entry in "${commands[@]}"; do
            [[ " ${offered[*]} " == *" ${entry%% *} "* ]] || offered+=("${entry%% *}")
        done
        COMPREPLY=($(compgen -W "${offered[*]}" -- "$cur"))
        return
    fi
    if ((n == 1)); then
        for entry in "${commands[@]}"; do
            [[ $entry == "$command "* ]] && offered+=("${entry#* }")
        done
        if ((${#offered[@]})); then
            COMPREPLY=($(compgen -W "${offered[*]}" -- "$cur"))
            return
        fi
    fi
    case $command in
    route)
        ((n <= 2)) && COMPREPLY=($(compgen -W "$outputs" -- "$cur"))
        ;;
    preset)
        ((n == 2)) && COMPREPLY=($(compgen -W "1 2 3 4" -- "$cur"))
        ;;
    names)
        if [[ ${args[1]-} == set ]]; then
            case $n in
            2) COMPREPLY=($(compgen -W "in out" -- "$cur")) ;;
            3) COMPREPLY=($(compgen -W "$outputs" -- "$cur")) ;;
            esac
        fi
        ;;
    mode)
        if ((n == 2)); then
            case ${args[1]} in
            set) COMPREPLY=($(compgen -W "normal quick" -- "$cur")) ;;
            debug) COMPREPLY=($(compgen -W "on off" -- "$cur")) ;;
            esac
        fi
        ;;
    wiring)
        case $n in
        1) COMPREPLY=($(compgen -W "$outputs" -- "$cur")) ;;
        2) COMPREPLY=($(compgen -W "1 2" -- "$cur")) ;;
        esac
        ;;
    ir)
        ((n == 2)) && _tavrelctl_files
        ;;
    edid)
        case $n in
        2)
            case ${args[1]} in
            read | write) COMPREPLY=($(compgen -W "$outputs" -- "$cur")) ;;
            check | decode) _tavrelctl_files ;;
            make) COMPREPLY=($(compgen -W "$(tavrelctl edid templates 2>/dev/null |
                sed -n 's/^\([^ ]\+\) .*/\1/p')" -- "$cur")) ;;
            edit) _tavrelctl_files ;;
            esac
            ;;
        3)
            case ${args[1]} in
            read | write | make | edit) _tavrelctl_files ;;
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
