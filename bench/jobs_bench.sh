#!/usr/bin/env bash
# kestrel-scan -j: wall time of one run over the folder of 1,000 small documents with -j 1 and with
# -j N (default 2), median of REPS runs each (default 5), interleaved, warm cache. Fails when -j N
# is not at least MIN_SPEEDUP (default 1.6) times as fast as -j 1. Then the default number of jobs
# against -j 1 on 100,000 tiny documents (never slower) and against -j <processors> on the folder
# (at least 0.8 of its speed).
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
#   run JOBS [FOLDER]: JOBS "default" gives no -j; FOLDER is the 1,000 documents unless named.
run() {
  local t0 t1 status=0 jobs=()
  [[ $1 == default ]] || jobs=(-j "$1")
  t0=$(date +%s.%N)
  "$scan" "${jobs[@]}" -r "${2:-$dir/folder}" >"$dir/out.$1" || status=$?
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

# The default number of jobs (no -j): never slower than -j 1 on 100,000 tiny documents, where the
# writing of the reports is what takes the time, and at least 0.8 of -j N's speed on the folder.
tiny=$dir/tiny
mkdir -p "$tiny"
# Empty ZIP archives: the smallest documents there are (22 bytes).
for ((i = 0; i < 100; i++)); do
  mkdir "$tiny/$i"
  for ((k = 0; k < 1000; k++)); do printf 'PK\005\006\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0' >"$tiny/$i/$k.hwpx"; done
done
run default "$tiny" >/dev/null
d_small=() one_small=() d_folder=() n_folder=()
for ((i = 0; i < reps; i++)); do
  one_small+=("$(run 1 "$tiny")")
  d_small+=("$(run default "$tiny")")
  n_folder+=("$(run "$(nproc)")")
  d_folder+=("$(run default)")
done
a=$(printf '%s\n' "${one_small[@]}" | median)
b=$(printf '%s\n' "${d_small[@]}" | median)
c=$(printf '%s\n' "${n_folder[@]}" | median)
d=$(printf '%s\n' "${d_folder[@]}" | median)
printf '100,000 tiny documents: -j 1 %.3f s, default %.3f s\n' "$a" "$b"
printf 'folder: -j %s %.3f s, default %.3f s\n' "$(nproc)" "$c" "$d"
if awk -v a="$a" -v b="$b" 'BEGIN {exit !(b > a * 1.05)}'; then
  echo "FAIL: the default is slower than -j 1 on tiny documents" >&2
  exit 1
fi
if awk -v c="$c" -v d="$d" 'BEGIN {exit !(c / d < 0.8)}'; then
  echo "FAIL: the default is below 0.8 of -j $(nproc) on the folder" >&2
  exit 1
fi
