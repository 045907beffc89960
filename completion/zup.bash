# bash completion for zup
_zup() {
    local cur=${COMP_WORDS[COMP_CWORD]} command=${COMP_WORDS[1]}
    if ((COMP_CWORD == 1)); then
        mapfile -t COMPREPLY < <(compgen -W "make list test extract open --help --version" -- "$cur")
        return
    fi
    local options
    case $command in
    make) options="--method= --level= --threads= --directory= --exclude= --files-from= --null --comment=
                   --comment-file= --password --password= --password-file= --seal= --date= --force --strict
                   --no-verify --follow-links --run= --temp-dir --verbose --quiet --help -m -j -C -T -v -q -1 -2 -3 -4 -5 -6 -7 -8 -9" ;;
    list) options="--json --help" ;;
    test) options="--password --password= --password-file= --threads= --quiet --help" ;;
    extract) options="--directory= --overwrite --yes --skip-existing --password --password= --password-file=
                      --quiet --help -C -y -q" ;;
    open) options="--help" ;;
    esac
    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
        [[ ${COMPREPLY[0]} == *= ]] && compopt -o nospace
    else
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        compopt -o filenames
    fi
}
complete -F _zup zup
