#!/usr/bin/env bash
# kestrel-scan.exe under Wine against the Linux build's kestrel-scan, on every document of the corpus:
# the same report byte for byte (the date and path lines aside) and the same exit status, without
# options and with --deep. One document is also copied to a Korean name in a Korean folder and given with backslashes.
#
#   same_reports_as_linux.sh LINUX_KESTREL_SCAN CORPUS WINDOWS_COMMAND...
#
# WINDOWS_COMMAND runs kestrel-scan.exe, for example: wine-run.sh PREFIX kestrel-scan.exe.
# Exit status 77 (skip) when the corpus or the Linux program is missing.
set -u
linux=$1 corpus=$2
shift 2
windows_command=("$@")

[ -d "$corpus" ] || { echo "SKIP: corpus absent at $corpus"; exit 77; }
[ -x "$linux" ] || { echo "SKIP: no Linux kestrel-scan at $linux (make build)"; exit 77; }

work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT

mask() { sed -e 's/^분석 일시: .*/분석 일시: <time>/' -e 's/^파일 경로: .*/파일 경로: <path>/' "$1"; }

# Standard error names the file as given: mask that name (taken literally) in FILE.
mask_err() {  # mask_err FILE PATH
  while IFS= read -r line; do
    printf '%s\n' "${line/"kestrel-scan: $2: "/kestrel-scan: <path>: }"
  done <"$1"
}

# The path as a Windows program sees it: Wine's drive Z: is the root of the file system.
windows_path() { printf 'Z:%s' "$1" | tr '/' '\\'; }

failures=0
count=0
compare() {  # compare LINUX_PATH WINDOWS_ARGUMENT [OPTION...]
  local options=("${@:3}")
  "$linux" "${options[@]}" "$1" >"$work/linux.txt" 2>"$work/linux.err"
  linux_status=$?
  "${windows_command[@]}" "${options[@]}" "$2" >"$work/windows.txt" 2>"$work/windows.err"
  windows_status=$?
  count=$((count + 1))
  if [ "$linux_status" != "$windows_status" ]; then
    echo "FAIL: $1: exit status $linux_status on Linux, $windows_status on Windows"
    failures=$((failures + 1))
  elif ! mask "$work/linux.txt" >"$work/l" || ! mask "$work/windows.txt" >"$work/w" ||
       ! cmp -s "$work/l" "$work/w" ||
       [ "$(mask_err "$work/linux.err" "$1")" != "$(mask_err "$work/windows.err" "$2")" ]; then
    echo "FAIL: $1 ${options[*]}: the reports differ"
    diff "$work/l" "$work/w" | head -n 20
    diff "$work/linux.err" "$work/windows.err" | head -n 5
    failures=$((failures + 1))
  elif ! grep -qxF "파일 경로: $2" "$work/windows.txt" &&
       [ "$(wc -l <"$work/windows.txt")" -gt 3 ]; then
    echo "FAIL: $1: the Windows report does not print the path as given ($2)"
    failures=$((failures + 1))
  fi
}

find "$corpus" -type f \( -name '*.hwp' -o -name '*.hwpx' \) | sort >"$work/list"
first=
while IFS= read -r f; do
  [ -n "$first" ] || first=$f
  compare "$f" "$(windows_path "$f")"
  compare "$f" "$(windows_path "$f")" --deep
done <"$work/list"
[ -n "$first" ] || { echo "FAIL: no documents under $corpus"; exit 1; }

korean_dir="$work/한글 폴더 (검사)"
mkdir -p "$korean_dir"
ext=${first##*.}
cp "$first" "$korean_dir/받은 문서 사본.$ext"
compare "$korean_dir/받은 문서 사본.$ext" "$(windows_path "$korean_dir/받은 문서 사본.$ext")"

echo "$count documents compared, $failures differ"
[ "$failures" -eq 0 ]
