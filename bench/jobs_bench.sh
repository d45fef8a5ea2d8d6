#!/usr/bin/env bash
# kestrel-scan -j: wall time of one run over the folder of 1,000 small documents with -j 1 and with
# -j N (default 2), median of REPS runs each (default 5), interleaved, warm cache. Fails when -j N
# is not at least MIN_SPEEDUP (default 1.6) times as fast as -j 1.
#   bench/jobs_bench.sh BUILD_DIR [N] [REPS] [MIN_SPEEDUP]
set -euo pipefail
build=${1:?usage: jobs_bench.sh BUILD_DIR [N] [REPS] [MIN_SPEEDUP]}
jobs=${2:-2} reps=${3:-5} min=${4:-1.6}
scan=$build/cmd/kestrel-scan/kestrel-scan
gen=$build/bench/whole_file_bench

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$gen" --make-folder "$dir/folder"
echo "folder: $(find "$dir/folder" -type f | wc -l) files, $(du -sm "$dir/folder" | cut -f1) MiB;" \
  "processors: $(nproc); load average: $(cut -d' ' -f1-3 /proc/loadavg)"

# Output goes to a file, as in a real run; the exit status is 0 or 1 (findings), never more.
run() {
  local t0 t1 status=0
  t0=$(date +%s.%N)
  "$scan" -j "$1" -r "$dir/folder" >"$dir/out.$1" || status=$?
  t1=$(date +%s.%N)
  ((status <= 1)) || { echo "kestrel-scan -j $1 exited $status" >&2; exit 1; }
  awk -v a="$t0" -v b="$t1" 'BEGIN {print b - a}'
}
median() { sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }

run 1 >/dev/null  # warm the cache
one=() many=()
for ((i = 0; i < reps; i++)); do
  one+=("$(run 1)")
  many+=("$(run "$jobs")")
done
t1=$(printf '%s\n' "${one[@]}" | median)
tn=$(printf '%s\n' "${many[@]}" | median)
speedup=$(awk -v a="$t1" -v b="$tn" 'BEGIN {print a / b}')
printf -- '-j 1: %.3f s (runs: %s)\n' "$t1" "$(printf '%.3f ' "${one[@]}")"
printf -- '-j %s: %.3f s (runs: %s)\n' "$jobs" "$tn" "$(printf '%.3f ' "${many[@]}")"
printf 'speed-up: %.2f (target at least %s)\n' "$speedup" "$min"
sed -E 's/^분석 일시: .*//' "$dir/out.1" >"$dir/a"
sed -E 's/^분석 일시: .*//' "$dir/out.$jobs" >"$dir/b"
cmp -s "$dir/a" "$dir/b" || { echo "FAIL: -j $jobs output differs from -j 1" >&2; exit 1; }
if awk -v s="$speedup" -v m="$min" 'BEGIN {exit !(s < m)}'; then
  echo "FAIL: speed-up below $min" >&2
  exit 1
fi
