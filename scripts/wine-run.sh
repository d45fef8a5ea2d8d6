#!/bin/sh
# Runs a Windows program under Wine in a private prefix (created on first use; never ~/.wine),
# with Wine's own messages off. CTest uses it as the emulator of the Windows build.
#
#   scripts/wine-run.sh PREFIX PROGRAM.exe [ARG...]
#   scripts/wine-run.sh PREFIX --stop     ends the prefix's Wine server and waits for it
#
# A Wine server outlives its last program by a few seconds, and with it the desktop process that
# the first program started: started without a display (by the console tests), it makes every later
# window of that server fail. A test that needs a display stops the server first.
#
# The exit status is the program's. The prefix gets Korean font replacements: the Windows faces the
# program asks for (Malgun Gothic, Segoe UI, Consolas...) are not there, the Nanum faces are.
set -eu
prefix=$1
shift

# The first of the given programs that exists (nothing when none does).
first_of() {
  for candidate in "$@"; do
    if command -v "$candidate" >/dev/null 2>&1; then echo "$candidate"; return; fi
  done
}

wine=$(first_of /usr/lib/wine/wine64 wine64 wine)
if [ -z "$wine" ]; then
  echo "wine-run: Wine is missing; run scripts/install-windows-deps.sh" >&2
  exit 127
fi

# Wine reads the arguments of a Windows program in the locale's character set: UTF-8.
case $(locale charmap 2>/dev/null) in
  UTF-8) ;;
  *) LC_ALL=C.UTF-8; export LC_ALL ;;
esac

WINEPREFIX=$prefix
export WINEPREFIX
if [ "${1:-}" = --stop ]; then
  server=$(first_of /usr/lib/wine/wineserver64 /usr/lib/wine/wineserver wineserver64 wineserver)
  [ -n "$server" ] || exit 0
  "$server" -k 2>/dev/null || true
  "$server" -w 2>/dev/null || true
  exit 0
fi

WINEDEBUG=${WINEDEBUG:--all}
# No dialogs offering to install Mono or Gecko.
WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES

if [ ! -e "$prefix/.kestrel-ready" ]; then
  mkdir -p "$prefix"
  chmod 700 "$prefix"
  # Several tests may start at once: one of them prepares the prefix, the others wait for it.
  (
    flock 9
    if [ ! -e "$prefix/.kestrel-ready" ]; then
      "$wine" wineboot -i >/dev/null 2>&1
      reg=$(mktemp)
      cat > "$reg" <<'REG'
REGEDIT4

[HKEY_CURRENT_USER\Software\Wine\Fonts\Replacements]
"Malgun Gothic"="NanumGothic"
"Segoe UI"="NanumGothic"
"Tahoma"="NanumGothic"
"Gulim"="NanumGothic"
"Consolas"="NanumGothicCoding"
"Courier New"="NanumGothicCoding"
REG
      "$wine" regedit /S "Z:$reg" >/dev/null 2>&1
      rm -f "$reg"
      touch "$prefix/.kestrel-ready"
    fi
  ) 9>"$prefix/.lock"
fi

exec "$wine" "$@"
