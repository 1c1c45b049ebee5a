# SPDX-License-Identifier: MIT
# bash completion for morlen: the mode first (c or d, or --help / --version alone), then two file
# names.
_morlen() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  case $COMP_CWORD in
    1)
      if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W '--help --version' -- "$cur")
      else
        mapfile -t COMPREPLY < <(compgen -W 'c d' -- "$cur")
      fi
      ;;
    2 | 3)
      [[ ${COMP_WORDS[1]} == --* ]] && return
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      ;;
  esac
}
complete -F _morlen morlen
