# bash completion for kestrel-scan
_kestrel_scan() {
  local cur prev
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD-1]}
  local i
  for ((i = 1; i < COMP_CWORD; i++)); do
    if [[ ${COMP_WORDS[i]} == -- ]]; then
      compopt -o filenames 2>/dev/null
      COMPREPLY=($(compgen -f -- "$cur"))
      return
    fi
  done
  case $prev in
    -j | --jobs)
      COMPREPLY=($(compgen -W "1 2 4 8 16" -- "$cur"))
      return
      ;;
    --file-timeout)
      COMPREPLY=($(compgen -W "0 10 30 60 300" -- "$cur"))
      return
      ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "-r --recursive -L --follow-symlinks --deep --json -i --attention-only
      -q --quiet --summary -j --jobs --file-timeout --no-progress -h --help -V --version --" -- "$cur"))
    return
  fi
  compopt -o filenames 2>/dev/null
  COMPREPLY=($(compgen -f -- "$cur"))
}
complete -F _kestrel_scan kestrel-scan
