#!/usr/bin/env bash
# The Windows packages as a user gets them, under Wine: the zip unpacked into a new folder runs
# kestrel-scan.exe with nothing else installed and the window's folder holds every DLL it imports
# (checked by the packing script) with README.txt and LICENSE.txt; the installer installs silently
# for the current user, its kestrel-scan.exe gives the same report, and the uninstaller removes the
# program and its entry. The installer refuses a folder of someone else's files; an uninstall
# leaves the user's files in the install folder untouched; with /ADDTOPATH the folder joins the
# user's PATH and leaves it at uninstall; while kestrel.exe runs (under Xvfb), neither the silent
# installer nor the silent uninstaller changes anything (exit status 2).
#
#   tests/windows/dist_test.sh DIST_DIR WINE_PREFIX
set -euo pipefail
dist=$(cd "$1" && pwd)
prefix=$(realpath -m "$2")
root=$(cd "$(dirname "$0")/../.." && pwd)
run() { "$root/scripts/wine-run.sh" "$prefix" "$@"; }
fail() { echo "dist_test: $*" >&2; exit 1; }
# A variable of the Windows environment, and paths between the two systems, as Wine sees them.
# A Wine server left from an earlier test (its display gone) can make the first programs of the
# prefix print nothing: the variable is asked for again before the test gives up.
windows_env() {
  local value=""
  for _ in 1 2 3; do
    value=$(run cmd /c echo "%$1%" | tr -d '\r') || true
    [[ -n $value && $value != "%$1%" ]] && { echo "$value"; return; }
    run --stop
  done
  fail "Wine gives no value for %$1%"
}
unix_path() { run winepath -u "$1" 2>/dev/null | tr -d '\r'; }
windows_path() { run winepath -w "$1" 2>/dev/null | tr -d '\r'; }

# A server of an earlier test may still be running, started for another display: start afresh.
run --stop
zip=$(ls "$dist"/kestrel-*-win64.zip | head -n 1)
[[ -f $zip ]] || fail "no zip in $dist"
name=$(basename "$zip" .zip)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A small document with an executable in it, built by hand: a stored ZIP entry BinData/a.bin "MZ...".
python3 - "$work/sample.hwpx" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    z.writestr("mimetype", "application/hwp+zip")
    z.writestr("BinData/a.bin", b"MZ" + b"\0" * 200)
PY

sample=$(printf 'Z:%s' "$work/sample.hwpx" | tr '/' '\\')

unzip -q "$zip" -d "$work/unpacked"
exe=$work/unpacked/$name/kestrel-scan.exe
[[ -f $exe && -f $work/unpacked/$name/kestrel.exe ]] || fail "the zip lacks the programs"
for f in README.txt LICENSE.txt licenses/LGPL-3.txt; do
  [[ -f $work/unpacked/$name/$f ]] || fail "the zip lacks $f"
done
grep -q 'MIT' "$work/unpacked/$name/LICENSE.txt" || fail "LICENSE.txt is not the project's licence"
status=0
run "$exe" "$sample" > "$work/zip-report.txt" || status=$?
[[ $status -eq 1 ]] || fail "kestrel-scan.exe from the zip: exit $status, expected 1 (a finding)"
grep -q '위험' "$work/zip-report.txt" || fail "kestrel-scan.exe from the zip: no danger verdict"

setup=$dist/$name-setup.exe
if [[ ! -f $setup ]]; then
  echo "dist_test: no installer (makensis missing): only the zip was checked"
  exit 0
fi
local_app_data=$(windows_env LOCALAPPDATA)
app_data=$(windows_env APPDATA)
installed=$(unix_path "$local_app_data\\Programs\\kestrel")
rm -rf "$installed"
# The prefix may remember an earlier install elsewhere (the installer's default follows it).
run reg delete 'HKCU\Software\kestrel' /f >/dev/null 2>&1 || true
run reg delete 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\kestrel' /f >/dev/null 2>&1 || true
run "$setup" /S
for f in kestrel.exe kestrel-scan.exe uninstall.exe platforms/qwindows.dll translations/qtbase_ko.qm; do
  [[ -f $installed/$f ]] || fail "the installer did not install $f into $installed"
done
shortcut=$(unix_path "$app_data\\Microsoft\\Windows\\Start Menu\\Programs\\kestrel.lnk")
[[ -f $shortcut ]] || fail "no Start-menu entry at $shortcut"
status=0
run "$installed/kestrel-scan.exe" "$sample" > "$work/installed-report.txt" || status=$?
[[ $status -eq 1 ]] || fail "installed kestrel-scan.exe: exit $status, expected 1"
# The reports differ only in the date line.
diff <(grep -v '^분석 일시: ' "$work/zip-report.txt") <(grep -v '^분석 일시: ' "$work/installed-report.txt") >/dev/null ||
  fail "the installed program's report differs from the zip's"
run reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\kestrel' >/dev/null ||
  fail "no uninstall entry"
# The verb of .hwp and .hwpx documents, and the Send To shortcut, both start kestrel.exe.
verb_keys=('HKCU\Software\Classes\SystemFileAssociations\.hwp\shell\kestrel\command'
           'HKCU\Software\Classes\SystemFileAssociations\.hwpx\shell\kestrel\command')
for key in "${verb_keys[@]}"; do
  run reg query "$key" | tr -d '\r' | grep -qi 'kestrel\.exe" "%1"' || fail "no verb at $key"
done
send_to=$(unix_path "$app_data\Microsoft\Windows\SendTo\kestrel로 검사.lnk")
[[ -f $send_to ]] || fail "no Send To shortcut at $send_to"

run "$installed/uninstall.exe" /S _?="$(windows_path "$installed")"
# With _?= the uninstaller runs in place and cannot delete itself: it is the only file left.
left=$(cd "$installed" 2>/dev/null && find . -type f ! -name uninstall.exe | head -n 3 || true)
[[ -z $left ]] || fail "the uninstaller left: $left"
! run reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\kestrel' >/dev/null 2>&1 ||
  fail "the uninstall entry is still there"
[[ ! -e $shortcut ]] || fail "the Start-menu entry is still there"
for key in "${verb_keys[@]}"; do
  ! run reg query "${key%\\command}" >/dev/null 2>&1 || fail "the verb is still at $key"
done
[[ ! -e $send_to ]] || fail "the Send To shortcut is still there"

# A folder of someone else's files is refused, and nothing is written into it.
foreign=$work/foreign
mkdir -p "$foreign/translations"
echo tool >"$foreign/my-tool.exe"; echo plugin >"$foreign/my-plugin.dll"
echo notes >"$foreign/translations/my-notes.txt"
before=$(cd "$foreign" && find . | sort)
status=0
run "$setup" /S /D="$(windows_path "$foreign")" || status=$?
[[ $status -eq 2 ]] || fail "installing into a folder of other files: exit $status, expected 2"
[[ $(cd "$foreign" && find . | sort) == "$before" ]] || fail "the refused install changed the folder"
! run reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\kestrel' >/dev/null 2>&1 ||
  fail "the refused install wrote an uninstall entry"

# Files a user put into the install folder later survive the uninstall, byte for byte; every file
# the installer wrote is gone. With /ADDTOPATH the folder is on the user's PATH until then.
target=$work/kestrel-here  # no blank: /D= takes no quotes, and Wine quotes an argument with blanks
run reg add 'HKCU\Environment' /v Path /t REG_EXPAND_SZ /d 'C:\keep-me' /f >/dev/null
run "$setup" /S /ADDTOPATH /D="$(windows_path "$target")"
[[ -f $target/kestrel.exe && -f $target/README.txt ]] || fail "no install into $target"
target_win=$(windows_path "$target")
path_value() { run reg query 'HKCU\Environment' /v Path 2>/dev/null | tr -d '\r' | sed -n 's/.*REG_EXPAND_SZ *//p'; }
[[ $(path_value) == "C:\keep-me;$target_win" ]] || fail "/ADDTOPATH: PATH is [$(path_value)]"
entry=$(run reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\kestrel' | tr -d '\r')
for value in Publisher DisplayVersion EstimatedSize URLInfoAbout; do
  grep -q "$value" <<<"$entry" || fail "the uninstall entry has no $value"
done
echo mine >"$target/my-tool.exe"; echo mine >"$target/translations/my-notes.txt"
mkdir -p "$target/platforms/extra"; echo mine >"$target/platforms/extra/my.dll"
(cd "$work/unpacked/$name" && find . -type f) >"$work/installed-files"

# While the window runs, neither silent program changes anything.
if command -v xvfb-run >/dev/null 2>&1; then
  run --stop
  # Run inside Xvfb, as a script of its own (xvfb-run's shell drops exported functions).
  cat >"$work/running.sh" <<'SH'
run() { "$root/scripts/wine-run.sh" "$prefix" "$@"; }
run "$target/kestrel.exe" &
window=$!
for _ in $(seq 1 60); do
  run cmd /c tasklist 2>/dev/null | grep -qi kestrel.exe && break
  sleep 0.5
done
sleep 2
s=0; run "$target/uninstall.exe" /S _?="$target_win" || s=$?; echo "uninstall=$s"
s=0; run "$setup" /S /D="$target_win" || s=$?; echo "install=$s"
kill "$window" 2>/dev/null; wait "$window" 2>/dev/null
run --stop
SH
  export prefix root target target_win setup
  statuses=$(xvfb-run -a -s "-screen 0 1024x768x24" bash "$work/running.sh" 2>"$work/running.err" |
    tr '\n' ' ' || true)
  [[ $statuses == "uninstall=2 install=2 " ]] ||
    fail "with kestrel.exe running: [$statuses], expected uninstall=2 install=2; $(tail -n 5 "$work/running.err")"
  while IFS= read -r f; do
    [[ -f $target/$f ]] || fail "the refused uninstall removed $f"
  done <"$work/installed-files"
  run reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\kestrel' >/dev/null ||
    fail "the refused uninstall removed the entry"
else
  echo "dist_test: xvfb-run missing: the uninstall with the window running was not tried"
fi

run "$target/uninstall.exe" /S _?="$target_win"
left=$(cd "$target" && find . -type f ! -name uninstall.exe | sort | paste -sd ' ')
[[ $left == "./my-tool.exe ./platforms/extra/my.dll ./translations/my-notes.txt" ]] ||
  fail "after the uninstall the folder holds [$left], expected the user's three files"
[[ $(cat "$target/my-tool.exe") == mine ]] || fail "the user's file was changed"
[[ $(path_value) == 'C:\keep-me' ]] || fail "after the uninstall PATH is [$(path_value)]"
run reg delete 'HKCU\Environment' /v Path /f >/dev/null 2>&1 || true
echo "dist_test: the zip and the installer work under Wine"
