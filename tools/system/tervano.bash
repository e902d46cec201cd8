# Bash completion of the tervano command: its commands, the verbs of handheld and desktop, each
# command's options, device folders after --device, users after --user and the categories of the
# device or desktop file named. Installed as /usr/share/bash-completion/completions/tervano; needs
# nothing of the bash-completion package. A new option goes into its command's list in
# _tervano_options.

# The options of a command (and of its verb, for handheld and desktop).
_tervano_options() {
    local command=$1 verb=$2
    case $command in
        setup)
            echo "--netscape --user-name --user-addr --reply-to --organization --fcc" \
                 "--maildir --from --smtp --sendmail --deliver-to --fetch --sent --aliases" \
                 "--smtp-user --password-command --require-tls --smtp-ca" ;;
        sync) echo "--device --listen --port --baud --pair --allow --deadline --for --close --user --sync --quiet --once --timeout --wait" ;;
        configure | log) echo "--user" ;;
        demo) echo "--keep" ;;
        handheld | desktop)
            if [[ $command == handheld ]]; then echo "--device"; else echo "--user --file"; fi
            case $verb in
                list) echo "--category --all --json" ;;
                show | categories) echo "--json" ;;
                add) echo "--category --private" ;;
                init) echo "--user --rom --capacity" ;;
                hotsync) echo "--timeout --trace --port --usb --baud" ;;
            esac ;;
    esac
    echo "--help"
}

# The users of the prefix: the folders of its C:\Pilot.
_tervano_users() {
    local pilot=${TERVANO_PREFIX:-$HOME/.tervano}/drive_c/Pilot dir
    for dir in "$pilot"/*/; do
        [[ -d $dir ]] && basename "$dir"
    done
}

# The categories of the side the words name: tervano handheld --device DIR, or tervano desktop with
# its --user or --file (reading leaves a device image or a desktop file as it was).
_tervano_categories() {
    "${COMP_WORDS[0]}" "$@" categories 2>/dev/null | cut -f2
}

_tervano() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()
    if ((COMP_CWORD == 1)); then
        mapfile -t COMPREPLY < <(compgen -W "setup sync configure log handheld desktop demo --help --version" -- "$cur")
        return
    fi
    local command=${COMP_WORDS[1]}

    # The value of an option.
    case $prev in
        --device | --maildir | --netscape | --sent)
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -d -- "$cur")
            return ;;
        --file | --aliases | --smtp-ca)
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            return ;;
        --port)
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -f -- "${cur:-/dev/tty}")
            return ;;
        --baud)
            mapfile -t COMPREPLY < <(compgen -W "9600 19200 38400 57600 115200" -- "$cur")
            return ;;
        --sync)
            mapfile -t COMPREPLY < <(compgen -W "fast slow handheld-to-desktop desktop-to-handheld" -- "$cur")
            return ;;
        --user)
            local IFS=$'\n'
            mapfile -t COMPREPLY < <(compgen -W "$(_tervano_users)" -- "$cur")
            return ;;
        --user-name | --user-addr | --reply-to | --organization | --fcc | --from | --smtp | --sendmail | \
            --deliver-to | --fetch | --smtp-user | --password-command | --timeout | --wait | --rom | --capacity | --allow | --deadline | --for)
            return ;;
    esac

    # The verb of handheld and desktop and the words after it: the words after the command that are
    # neither options nor options' values. The options that pick the side are kept for
    # _tervano_categories.
    local i word
    local -a side=() rest=()
    local valued=" --device --user --file --category --rom --capacity --timeout --port --baud --allow --deadline --for "
    for ((i = 2; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if [[ $word == -* ]]; then
            [[ $word == --device || $word == --user || $word == --file ]] && side+=("$word" "${COMP_WORDS[i + 1]}")
            [[ $valued == *" $word "* ]] && ((i++))
        else
            rest+=("$word")
        fi
    done
    local verb=${rest[0]:-}

    # A category: after --category, the third word of move, the name of category rename or delete.
    if [[ ($command == handheld || $command == desktop) && ($prev == --category ||
          ($verb == move && ${#rest[@]} == 2) ||
          ($verb == category && ${#rest[@]} == 2 && (${rest[1]} == rename || ${rest[1]} == delete))) ]]; then
        local IFS=$'\n'
        mapfile -t COMPREPLY < <(compgen -W "$(_tervano_categories "$command" "${side[@]}")" -- "$cur")
        COMPREPLY=("${COMPREPLY[@]// /\\ }")  # a name with blanks stays one word
        return
    fi

    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$(_tervano_options "$command" "$verb")" -- "$cur")
        return
    fi
    case $command in
        handheld | desktop)
            if [[ -z $verb ]]; then
                local verbs="list show add edit delete archive move categories category"
                [[ $command == handheld ]] && verbs+=" init hotsync"
                mapfile -t COMPREPLY < <(compgen -W "$verbs" -- "$cur")
            elif [[ $verb == category && $prev == category ]]; then
                mapfile -t COMPREPLY < <(compgen -W "add rename delete" -- "$cur")
            fi ;;
    esac
}

complete -F _tervano tervano
