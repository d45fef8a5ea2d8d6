#!/usr/bin/env bash
# kestrel-scan.exe under Wine where Windows differs from Linux: -r into a folder deeper than 300
# characters; walked paths joined with '\' after the folder as given; wildcards in operands expanded
# by the program (sorted, in the operand's folder, no match "not found"); "\\?\" operands; a reader
# of standard output that goes away early (status 141, no message); the log file holding the bytes
# of the pipe; the manifests, icons and versions read back from both programs' resources; and
# --yara, which this build has no libyara for.
#
#   cli_test.sh KESTREL_SCAN_EXE KESTREL_EXE|"" WINDOWS_COMMAND...
#
# WINDOWS_COMMAND runs a Windows program, for example: wine-run.sh PREFIX.
set -u
scan=$(realpath "$1") window=${2:+$(realpath "$2")}
shift 2
run=()
for word in "$@"; do [ -e "$word" ] && word=$(realpath "$word"); run+=("$word"); done
here=$(cd "$(dirname "$0")" && pwd)

work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
windows_path() { printf 'Z:%s' "$1" | tr '/' '\\'; }
scan_exe() { "${run[@]}" "$scan" "$@"; }

# A danger document (a stored ZIP entry holding an executable header) and a safe one.
python3 - "$work" <<'PY'
import sys, zipfile
def hwpx(path, payload):
    with zipfile.ZipFile(path, "w") as z:
        z.writestr("mimetype", "application/hwp+zip")
        z.writestr("Contents/section0.xml", "<hs:sec/>")
        if payload:
            z.writestr("BinData/a.bin", payload)
hwpx(sys.argv[1] + "/danger.hwpx", b"MZ" + b"\0" * 200)
hwpx(sys.argv[1] + "/safe.hwpx", b"")
PY

# 1. -r into a folder whose path is over 300 characters, started from a folder holding other
# documents: the walk finds the danger file down there, and only it.
long=$work/long
deep=$long
while [ ${#deep} -lt $((${#work} + 320)) ]; do deep=$deep/받은_문서_폴더_이름_0123456789; done
mkdir -p "$deep" "$work/cwd"
cp "$work/danger.hwpx" "$deep/보고서.hwpx"
cp "$work/safe.hwpx" "$work/cwd/elsewhere.hwpx"
long_win=$(windows_path "$deep")
status=0
out=$(cd "$work/cwd" && scan_exe --brief -r "$long_win" 2>"$work/err") || status=$?
[ "$status" -eq 1 ] || fail "-r over a ${#long_win}-character folder: exit $status, expected 1"
[[ $out == "$long_win\\보고서.hwpx: 위험"* && $(wc -l <<<"$out") -eq 1 ]] ||
  fail "-r over a long folder: expected one danger line for $long_win\\보고서.hwpx, got: $(head -c 300 <<<"$out")"
grep -q elsewhere <<<"$out$(cat "$work/err")" && fail "-r over a long folder listed the working folder"

# 2. Walked paths: the operand as typed, then '\' between the steps (forward slashes in the operand
# stay as typed); a "\\?\" operand walks and opens its files. (UNC operands take the same long
# form, "\\?\UNC\..." (scan_tests: File.LongPathForm); Wine has no share to try them on.)
mkdir -p "$work/tree/sub"
cp "$work/danger.hwpx" "$work/tree/sub/b.hwpx"
cp "$work/safe.hwpx" "$work/tree/a.hwpx"
tree_win=$(windows_path "$work/tree")
check_walk() {  # check_walk OPERAND EXPECTED_PREFIX
  local got expect
  got=$(scan_exe --brief -r "$1" 2>&1 | cut -d: -f1-$(($(tr -cd ':' <<<"$2" | wc -c) + 1)) | tr -d '\r')
  expect=$(printf '%s\n' "$2\\a.hwpx" "$2\\sub\\b.hwpx")
  [ "$got" = "$expect" ] || fail "-r $1: expected
$expect
got
$got"
}
check_walk "$tree_win" "$tree_win"
check_walk "\\\\?\\$tree_win" "\\\\?\\$tree_win"
fwd_win=$(printf 'Z:%s' "$work/tree")
got=$(scan_exe --brief -r "$fwd_win" 2>&1 | head -n 1)
[[ $got == "$fwd_win\\a.hwpx: 안전"* ]] || fail "-r $fwd_win: the beginning is not kept as typed: $got"
# "Z:" alone is the drive's current folder: its names follow without a separator.
got=$(cd "$work/tree" && scan_exe --brief -r Z: 2>&1 | sed 's/: .*//' | paste -sd ' ')
[ "$got" = 'Z:a.hwpx Z:sub\b.hwpx' ] || fail "-r Z: gave [$got]"
status=0
scan_exe --brief "\\\\?\\$tree_win\\sub\\b.hwpx" >/dev/null 2>&1 || status=$?
[ "$status" -eq 1 ] || fail "a \\\\?\\ file operand: exit $status, expected 1"

# 3. Wildcards: sorted matches in the operand's folder; '?' is one character; no match stays a
# "not found" operand; a folder step with a wildcard is taken literally.
mkdir -p "$work/wild"
cp "$work/safe.hwpx" "$work/wild/b.hwpx"
cp "$work/safe.hwpx" "$work/wild/a.hwpx"
cp "$work/danger.hwpx" "$work/wild/ab.hwpx"
printf 'text' >"$work/wild/c.txt"
wild=$(windows_path "$work/wild")
while IFS='|' read -r operand expect; do
  operand=${operand//@/$wild}
  got=$(cd "$work/wild" && scan_exe --brief "$operand" 2>/dev/null | tr -d '\r' | sed 's/: .*//' | paste -sd ' ')
  expect=${expect//@/$wild}
  [ "$got" = "$expect" ] || fail "operand $operand: expected [$expect], got [$got]"
done <<EOF_CASES
@\\*.hwpx|@\\a.hwpx @\\ab.hwpx @\\b.hwpx
@\\?.hwpx|@\\a.hwpx @\\b.hwpx
*.hwpx|a.hwpx ab.hwpx b.hwpx
@\\*.none|@\\*.none
EOF_CASES
err=$(cd "$work/wild" && scan_exe "$wild\\*.none" 2>&1 >/dev/null)
[[ $err == *"*.none"* ]] || fail "an unmatched wildcard should be named in its error: $err"

# 4. A reader that stops early: the run ends quietly with status 141, as on Linux.
mkdir -p "$work/many"
for i in $(seq 1 150); do cp "$work/danger.hwpx" "$work/many/d$i.hwpx"; done
many=$(windows_path "$work/many")
statuses=$( (scan_exe -r "$many" 2>"$work/pipe.err"; echo "$?" >"$work/pipe.status") | head -c 100 >/dev/null
  cat "$work/pipe.status")
[ "$statuses" = 141 ] || fail "an early-closing reader: exit $statuses, expected 141"
[ ! -s "$work/pipe.err" ] || fail "an early-closing reader: message $(head -c 200 "$work/pipe.err")"

# 5. -l FILE holds the same bytes as the pipe (what PowerShell users redirect instead).
log_win=$(windows_path "$work/run.log")
scan_exe -r "$tree_win" -l "$log_win" 2>/dev/null | cat >"$work/pipe.txt"
cmp -s "$work/run.log" "$work/pipe.txt" || fail "-l FILE and the pipe got different bytes"
grep -q '보고서\|위험' "$work/pipe.txt" || fail "the piped report lacks its Korean text"

# 6. The manifests, the icon and the version (the project's, as --version gives it) in the
# resources of both programs.
version=$(scan_exe --version | tr -d '\r' | sed 's/^kestrel-scan //')
check_resources() {  # check_resources PROGRAM WANTED_IN_THE_MANIFEST...
  local program=$1 want manifest
  shift
  manifest=$(python3 "$here/pe_resource.py" "$program" 24) || fail "$(basename "$program") has no manifest"
  for want in "$@" 8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a; do
    grep -q "$want" <<<"$manifest" || fail "$(basename "$program")'s manifest lacks $want"
  done
  python3 "$here/pe_resource.py" "$program" 14 >/dev/null || fail "$(basename "$program") has no icon"
  python3 "$here/pe_resource.py" "$program" 16 | iconv -f UTF-16LE -t UTF-8 -c | tr -d '\0' |
    grep -q "ProductVersion$version" || fail "$(basename "$program")'s version resource lacks $version"
}
check_resources "$scan" longPathAware activeCodePage
[ -z "$window" ] || check_resources "$window" longPathAware PerMonitorV2

# 7. --yara in a build without libyara: a usage error (64) that says so, and no report.
printf 'rule r { condition: true }\n' >"$work/r.yar"
status=0
out=$(scan_exe --deep --yara "$(windows_path "$work/r.yar")" "$(windows_path "$work/safe.hwpx")" \
  2>"$work/yara.err") || status=$?
[ "$status" -eq 64 ] || fail "--yara without libyara: exit $status, expected 64"
grep -q 'YARA is not available in this build' "$work/yara.err" ||
  fail "--yara without libyara: message $(head -c 200 "$work/yara.err")"
[ -z "$out" ] || fail "--yara without libyara wrote a report: $(head -c 200 <<<"$out")"

[ "$failures" -eq 0 ] || exit 1
echo "cli_test: all Windows command-line checks passed"
