#!/usr/bin/env bash
# Runs every libFuzzer target of the fuzz build for a bounded time each.
#   scripts/run-fuzzers.sh [SECONDS] [TARGET...]
# Seeds are written by make_fuzz_seeds from the test fixture writers, and from the real documents
# of ../shared/corpus when that folder is there; each target first replays the crash and slow
# inputs kept in fuzz/regressions/<target>/. Fails on the first crash, leak or timeout, on a
# fuzzer that is missing or ends with a status other than 0 (killed from outside, out of memory),
# and on a run that executed no input.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
targets=("$@")
if [[ ${#targets[@]} -eq 0 ]]; then
  targets=(fuzz_detect fuzz_zip fuzz_cfb fuzz_analyze fuzz_inflate fuzz_deep fuzz_shell_link
    fuzz_ole_package fuzz_moniker fuzz_hwp_records fuzz_hwpx_xml fuzz_script fuzz_postscript
    fuzz_links fuzz_executable fuzz_xor_key fuzz_record_walk fuzz_rtf_objdata fuzz_ooxml_rels
    fuzz_indicators)
fi

build=build/fuzz
seeds=$build/seeds
work=$build/corpus
logs=$build/logs
corpus=../shared/corpus

fail() {
  echo "run-fuzzers: $*" >&2
  exit 1
}

# libFuzzer reads -max_total_time=0 as "no limit".
[[ $seconds =~ ^[1-9][0-9]*$ ]] || fail "SECONDS must be a whole number above 0, not '$seconds'"
for t in make_fuzz_seeds "${targets[@]}"; do
  [[ -x $build/fuzz/$t ]] || fail "$build/fuzz/$t is missing; build the fuzz preset first"
done

rm -rf "$seeds"
if [[ -d $corpus ]]; then
  "$build/fuzz/make_fuzz_seeds" "$seeds" "$corpus"
else
  echo "== no $corpus: seeds from the fixture writers only"
  "$build/fuzz/make_fuzz_seeds" "$seeds"
fi
mkdir -p "$logs"

for t in "${targets[@]}"; do
  bin=$build/fuzz/$t
  mkdir -p "$work/$t" "$build/artifacts/$t"
  if [[ -d fuzz/regressions/$t ]] && compgen -G "fuzz/regressions/$t/*" >/dev/null; then
    echo "== $t: replaying fuzz/regressions/$t"
    "$bin" -timeout=10 -rss_limit_mb=2048 fuzz/regressions/$t/* ||
      fail "$t failed on a kept regression input (status $?)"
  fi
  echo "== $t: fuzzing for ${seconds}s"
  log=$logs/$t.log
  # The whole output goes to the log; the lines worth reading are shown as they come.
  set +e
  "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
    -print_final_stats=1 -artifact_prefix="$build/artifacts/$t/" \
    "$work/$t" "$seeds/$t" 2>&1 | tee "$log" |
    grep --line-buffered -E '^(#[0-9]+ *DONE|stat::|==|INFO: (Loaded|seed))|ERROR|SUMMARY|Test unit written'
  status=${PIPESTATUS[0]}
  set -e
  # A unit over the 10 s timeout is a timeout artifact; a slow-unit report alone (a unit that took
  # long without reaching the timeout, as a stalled virtual machine can make any unit) is shown.
  for slow in "$build/artifacts/$t"/slow-unit-*; do
    [[ -e $slow ]] && echo "$t: slow unit (under the timeout) kept in $slow"
  done
  if compgen -G "$build/artifacts/$t/[!s]*" >/dev/null; then
    fail "$t: crash, leak or timeout, inputs in $build/artifacts/$t/ (log $log)"
  fi
  [[ $status -eq 0 ]] || fail "$t ended with status $status (log $log)"
  units=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  [[ -n $units && $units -gt 0 ]] || fail "$t executed no input (log $log)"
done
echo "fuzzers: ${#targets[@]} targets ran ${seconds}s each without a failure."
