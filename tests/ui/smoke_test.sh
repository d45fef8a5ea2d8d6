#!/bin/sh
# Smoke test of the desktop program: starts it under Xvfb, finds its window by title, checks its
# size, clicks the copy button (when xclip is there to read the clipboard back), saves a screenshot
# as kestrel_smoke.png in OUTPUT_DIR, and, given KESTREL_SCAN, drops a document for real: an XDND
# drag source of ours (tests/xdnd/xdnd_drop.c, built here with cc) drops a document copied into a
# Korean folder under a Korean name, then one named in CP949; the copy button must then give
# kestrel-scan --deep's report of the same path (the date line and line ends aside), and a second
# screenshot, kestrel_smoke_drop.png, shows the status line, the check box and the report.
#
# On Linux the program starts with arguments: Qt options that it must not take (were Qt given
# them, the window would go offscreen) and files whose names are not UTF-8 (CP949, Latin-1, cut-off
# UTF-8), which it analyses at start; the first copy must be kestrel-scan --deep's reports of them.
#
#   smoke_test.sh PROGRAM OUTPUT_DIR [KESTREL_SCAN [DOCUMENT]]
#
# Under Wine (the Windows build): SMOKE_RUNNER is the command that starts a Windows program (for
# example "scripts/wine-run.sh PREFIX"); paths are then handed to kestrel-scan as Windows sees them
# (Z:/tmp/...), the form in which the window receives a drop.
#
# Exit status 77 (skip) when xvfb-run, xdotool or import (ImageMagick) is missing, and when xclip
# is: then everything else is checked, and SKIP says that the copy button was not.
set -u

title='HWP 기초 보안 스캐너'
initial_text='대기 중...

(여기에 상세 분석 리포트가 표시됩니다.)'
here=$(cd "$(dirname "$0")" && pwd)

if [ "${1:-}" != "--inside-xvfb" ]; then
  [ $# -ge 2 ] && [ $# -le 4 ] || { echo "usage: $0 PROGRAM OUTPUT_DIR [KESTREL_SCAN [DOCUMENT]]" >&2; exit 2; }
  for tool in xvfb-run xdotool import; do
    if ! command -v "$tool" >/dev/null 2>&1; then
      echo "SKIP: $tool is not installed"
      exit 77
    fi
  done
  runtime_dir=$(mktemp -d) || exit 1
  chmod 700 "$runtime_dir"
  trap 'rm -rf "$runtime_dir"' EXIT
  bus=
  command -v dbus-run-session >/dev/null 2>&1 && bus="dbus-run-session --"
  # Qt must pick the X server, not a platform inherited from a test environment.
  XDG_RUNTIME_DIR=$runtime_dir QT_QPA_PLATFORM=xcb WORK_DIR=$runtime_dir \
    $bus xvfb-run -a -s "-screen 0 1024x768x24" sh "$0" --inside-xvfb "$@"
  exit $?
fi

program=$2
out_dir=$3
scan=${4:-}
document=${5:-}
runner=${SMOKE_RUNNER:-}
# Under Wine, a server left over from programs started without a display would take this window
# too: start with a server of our own.
[ -z "$runner" ] || $runner --stop
# A package that holds a program: a report with findings and a danger verdict.
danger="$WORK_DIR/danger.hwpx"
python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1], "w").writestr("payload.exe", "MZ")' \
  "$danger" || { echo "FAIL: cannot write a document" >&2; exit 1; }
set --
if [ -z "$runner" ]; then
  args_dir="$WORK_DIR/args"
  mkdir -p "$args_dir"
  # Names as unzip gives them for archives made elsewhere: bytes that are not UTF-8.
  for name in "$(printf '\272\270\260\355\274\255.hwpx')" "$(printf 'r\351sum\351.hwpx')" \
              "$(printf '\353\263\264\352\263.hwpx')"; do
    cp "$danger" "$args_dir/$name"
    set -- "$@" "$args_dir/$name"
  done
  (cd "$args_dir" && exec "$program" -platform offscreen "$@") &
else
  $runner "$program" &
fi
pid=$!

fail() {
  echo "FAIL: $*" >&2
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  exit 1
}

window=
i=0
while [ $i -lt 600 ]; do
  window=$(xdotool search --onlyvisible --name "^${title}\$" 2>/dev/null | head -n 1)
  [ -n "$window" ] && break
  kill -0 "$pid" 2>/dev/null || fail "the program ended before showing its window"
  sleep 0.1
  i=$((i + 1))
done
[ -n "$window" ] || fail "no window titled '$title' within 60 s"
echo "window $window: $(xdotool getwindowname "$window")"

geometry=$(xdotool getwindowgeometry "$window" | sed -n 's/^ *Geometry: *//p')
echo "geometry $geometry"
width=${geometry%x*}
height=${geometry#*x}
if [ -z "$runner" ]; then
  [ "$geometry" = "750x600" ] || fail "window is $geometry, not 750x600"
else
  # Wine draws the Windows frame inside the X window.
  [ "$width" -ge 750 ] && [ "$height" -ge 600 ] || fail "window is $geometry, smaller than 750x600"
fi

# Let the first frame reach the screen before the picture is taken.
sleep 1
import -window root "$out_dir/kestrel_smoke.png" || fail "screenshot failed"
echo "screenshot $out_dir/kestrel_smoke.png"

# Clicks the copy button, which spans the bottom of the window, and writes what the clipboard then
# holds to the file $1, carriage returns dropped (Windows puts CR LF on its clipboard).
copy_to() {
  xclip -selection clipboard -i </dev/null 2>/dev/null
  xdotool mousemove --window "$window" $((width / 2)) $((height - 20)) click 1
  i=0
  while [ $i -lt 30 ]; do
    if xclip -o -selection clipboard 2>/dev/null | tr -d '\r' >"$1" && [ -s "$1" ]; then
      return 0
    fi
    sleep 0.1
    i=$((i + 1))
  done
  return 1
}

if command -v xclip >/dev/null 2>&1 && [ $# -eq 0 ]; then
  copy_to "$WORK_DIR/copied" || fail "the copy button put nothing on the clipboard"
  [ "$(cat "$WORK_DIR/copied")" = "$initial_text" ] ||
    fail "clipboard holds '$(cat "$WORK_DIR/copied")', not the initial text"
  echo "copy button put the initial text on the clipboard"
elif command -v xclip >/dev/null 2>&1 && [ -n "$scan" ]; then
  # The arguments, made absolute against the folder the program started in.
  (cd "$args_dir" && "$scan" --deep "$args_dir/-platform" "$args_dir/offscreen" "$@") >"$WORK_DIR/expected"
  sed -i '/^분석 일시: /d' "$WORK_DIR/expected"
  i=0
  while [ $i -lt 15 ]; do
    copy_to "$WORK_DIR/copied" && sed -i '/^분석 일시: /d' "$WORK_DIR/copied" &&
      cmp -s "$WORK_DIR/copied" "$WORK_DIR/expected" && break
    sleep 1
    i=$((i + 1))
  done
  if ! cmp -s "$WORK_DIR/copied" "$WORK_DIR/expected"; then
    diff "$WORK_DIR/expected" "$WORK_DIR/copied" | head -n 20 >&2
    fail "the reports of the arguments are not kestrel-scan --deep's"
  fi
  grep -c '🔴 결과: \[위험\]' "$WORK_DIR/copied" | grep -qx 3 ||
    fail "the three files with names that are not UTF-8 were not all found dangerous"
  echo "the arguments (names in CP949, Latin-1, cut-off UTF-8) gave kestrel-scan --deep's reports"
fi

if [ -n "$scan" ]; then
  command -v xclip >/dev/null 2>&1 || fail "xclip is needed for the drop test"
  cc -O1 -o "$WORK_DIR/xdnd_drop" "$here/../xdnd/xdnd_drop.c" -lX11 ||
    fail "cannot build the XDND drag source (cc and libx11-dev)"
  folder="$WORK_DIR/받은 문서함"
  mkdir -p "$folder"
  dropped="$folder/보안 검사 사본.hwpx"
  if [ -n "$document" ] && [ -f "$document" ]; then
    cp "$document" "$dropped"
  else
    cp "$danger" "$dropped"
  fi
  drop_list=$dropped
  if [ -z "$runner" ]; then
    # And a CP949 name, dropped for real: its bytes must reach the analysis.
    cp949="$folder/$(printf '\272\270\260\355\274\255.hwpx')"
    cp "$danger" "$cp949"
    set -- "$dropped" "$cp949"
  else
    set -- "$dropped"
  fi
  "$WORK_DIR/xdnd_drop" "$window" "$@" || fail "the drop did not go through"
  echo "dropped $*"
  # The path as the window receives it: Windows paths with forward slashes, on drive Z: under Wine.
  as_seen=$dropped
  [ -z "$runner" ] || as_seen="Z:$dropped"
  if [ -z "$runner" ]; then
    "$scan" --deep "$@" >"$WORK_DIR/expected"
  else
    $runner "$scan" --deep "$as_seen" >"$WORK_DIR/expected"
  fi
  sed -i '/^분석 일시: /d' "$WORK_DIR/expected"
  # The analysis runs after the drop returns: copy until the report is there (at most ~1 min).
  i=0
  while [ $i -lt 15 ]; do
    copy_to "$WORK_DIR/copied" && sed -i '/^분석 일시: /d' "$WORK_DIR/copied" &&
      cmp -s "$WORK_DIR/copied" "$WORK_DIR/expected" && break
    sleep 1
    i=$((i + 1))
  done
  if ! cmp -s "$WORK_DIR/copied" "$WORK_DIR/expected"; then
    diff "$WORK_DIR/expected" "$WORK_DIR/copied" | head -n 20 >&2
    fail "the copied report is not kestrel-scan --deep's report of $as_seen"
  fi
  echo "the copied report is kestrel-scan --deep's report of the dropped files"
  sleep 0.5
  import -window root "$out_dir/kestrel_smoke_drop.png" || fail "screenshot failed"
  echo "screenshot $out_dir/kestrel_smoke_drop.png"
fi

kill -0 "$pid" 2>/dev/null || fail "the program ended unexpectedly"
kill "$pid"
wait "$pid" 2>/dev/null
if ! command -v xclip >/dev/null 2>&1; then
  echo "SKIP: xclip is not installed, so the copy button was not checked"
  exit 77
fi
exit 0
