#!/usr/bin/env bash
# Runs every libFuzzer target of the fuzz build for a bounded time each.
#   scripts/run-fuzzers.sh [SECONDS] [TARGET...]
# Seeds are written by make_fuzz_seeds from the test fixture writers; each target first replays the
# crash and slow inputs kept in fuzz/regressions/<target>/. Fails on the first crash, leak or timeout.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
targets=("$@")
if [[ ${#targets[@]} -eq 0 ]]; then
  targets=(fuzz_detect fuzz_zip fuzz_cfb fuzz_analyze fuzz_inflate)
fi

build=build/fuzz
seeds=$build/seeds
work=$build/corpus
rm -rf "$seeds"
"$build/fuzz/make_fuzz_seeds" "$seeds"

for t in "${targets[@]}"; do
  bin=$build/fuzz/$t
  mkdir -p "$work/$t" "$build/artifacts/$t"
  if [[ -d fuzz/regressions/$t ]] && compgen -G "fuzz/regressions/$t/*" >/dev/null; then
    echo "== $t: replaying fuzz/regressions/$t"
    "$bin" -timeout=10 -rss_limit_mb=2048 fuzz/regressions/$t/*
  fi
  echo "== $t: fuzzing for ${seconds}s"
  "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
    -print_final_stats=1 -artifact_prefix="$build/artifacts/$t/" \
    "$work/$t" "$seeds/$t" 2>&1 | grep -E '^(#[0-9]+ *DONE|stat::|==|INFO: (Loaded|seed))|ERROR|SUMMARY|Test unit written' || true
  # A unit over the 10 s timeout is a timeout artifact; a slow-unit report alone (a unit that took
  # long without reaching the timeout, as a stalled virtual machine can make any unit) is shown.
  for slow in "$build/artifacts/$t"/slow-unit-*; do
    [[ -e $slow ]] && echo "$t: slow unit (under the timeout) kept in $slow"
  done
  if compgen -G "$build/artifacts/$t/[!s]*" >/dev/null; then
    echo "$t: crash, leak or timeout, inputs in $build/artifacts/$t/" >&2
    exit 1
  fi
done
echo "fuzzers: ${#targets[@]} targets ran ${seconds}s each without a failure."
