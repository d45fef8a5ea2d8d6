# bash completion for kestrel-scan
_kestrel_scan_files() {
  # One name a line: names with blanks or Korean letters stay whole.
  local IFS=$'\n'
  compopt -o filenames 2>/dev/null
  COMPREPLY=($(compgen -f -- "$1"))
}
_kestrel_scan_folders() {
  local IFS=$'\n'
  compopt -o filenames 2>/dev/null
  COMPREPLY=($(compgen -d -- "$1"))
}
_kestrel_scan() {
  local cur prev
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD-1]}
  local i
  for ((i = 1; i < COMP_CWORD; i++)); do
    if [[ ${COMP_WORDS[i]} == -- ]]; then
      _kestrel_scan_files "$cur"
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
    --max-filesize)
      COMPREPLY=($(compgen -W "1M 10M 100M 1G" -- "$cur"))
      return
      ;;
    --quarantine-level)
      COMPREPLY=($(compgen -W "danger caution" -- "$cur"))
      return
      ;;
    -f | --file-list | -l | --log)
      _kestrel_scan_files "$cur"
      return
      ;;
    --move | --copy)
      _kestrel_scan_folders "$cur"
      return
      ;;
    --exclude | --include)
      return
      ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "-r --recursive -L --follow-symlinks --all-files --deep --json --brief
      -i --attention-only -q --quiet --summary -j --jobs --no-progress -f --file-list -0 --null
      --exclude --include --max-filesize --file-timeout -l --log --move --copy --quarantine-level
      -h --help -V --version --" -- "$cur"))
    return
  fi
  _kestrel_scan_files "$cur"
}
complete -F _kestrel_scan kestrel-scan
