#!/bin/sh
# Smoke test of the desktop program: starts it under Xvfb (with arguments that it must ignore),
# finds its window by title, checks its size, saves a screenshot as kestrel_smoke.png in OUTPUT_DIR
# and clicks the copy button, reading the clipboard back with xclip.
#
#   smoke_test.sh PROGRAM OUTPUT_DIR
#
# Exit status 77 (skip) when xvfb-run, xdotool or import (ImageMagick) is missing, and when xclip
# is: then everything else is checked, and SKIP says that the copy button was not.
set -u

title='HWP 기초 보안 스캐너'
initial_text='대기 중...

(여기에 상세 분석 리포트가 표시됩니다.)'

if [ "${1:-}" != "--inside-xvfb" ]; then
  [ $# -eq 2 ] || { echo "usage: $0 PROGRAM OUTPUT_DIR" >&2; exit 2; }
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
  XDG_RUNTIME_DIR=$runtime_dir QT_QPA_PLATFORM=xcb \
    $bus xvfb-run -a -s "-screen 0 1024x768x24" sh "$0" --inside-xvfb "$1" "$2"
  exit $?
fi

program=$2
out_dir=$3
# The program reads no arguments: were Qt given these, the window would go offscreen and never
# appear on the X server.
"$program" -platform offscreen --no-such-option &
pid=$!

fail() {
  echo "FAIL: $*" >&2
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  exit 1
}

window=
i=0
while [ $i -lt 100 ]; do
  window=$(xdotool search --onlyvisible --name "^${title}\$" 2>/dev/null | head -n 1)
  [ -n "$window" ] && break
  kill -0 "$pid" 2>/dev/null || fail "the program ended before showing its window"
  sleep 0.1
  i=$((i + 1))
done
[ -n "$window" ] || fail "no window titled '$title' within 10 s"
echo "window $window: $(xdotool getwindowname "$window")"

geometry=$(xdotool getwindowgeometry "$window" | sed -n 's/^ *Geometry: *//p')
echo "geometry $geometry"
[ "$geometry" = "750x600" ] || fail "window is $geometry, not 750x600"

# Let the first frame reach the screen before the picture is taken.
sleep 1
import -window root "$out_dir/kestrel_smoke.png" || fail "screenshot failed"
echo "screenshot $out_dir/kestrel_smoke.png"

if command -v xclip >/dev/null 2>&1; then
  # The copy button spans the bottom of the window.
  xdotool mousemove --window "$window" 375 580 click 1
  copied=
  i=0
  while [ $i -lt 50 ]; do
    copied=$(xclip -o -selection clipboard 2>/dev/null) && [ -n "$copied" ] && break
    sleep 0.1
    i=$((i + 1))
  done
  [ "$copied" = "$initial_text" ] || fail "clipboard holds '$copied', not the initial text"
  echo "copy button put the initial text on the clipboard"
fi

kill -0 "$pid" 2>/dev/null || fail "the program ended unexpectedly"
kill "$pid"
wait "$pid" 2>/dev/null
if ! command -v xclip >/dev/null 2>&1; then
  echo "SKIP: xclip is not installed, so the copy button was not checked"
  exit 77
fi
exit 0
