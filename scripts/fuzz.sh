#!/usr/bin/env bash
# Builds the libFuzzer targets (preset fuzz, clang) and runs each for
# SECONDS (default 60), one after the other, then prints one line per
# target: executions, executions per second, new coverage (inputs added to
# the corpus and the edges covered at the end) and crashes.
#
#   scripts/fuzz.sh [SECONDS]
#
# Each target starts from its seed corpus in fuzz/corpus/<target>/ and
# keeps what it finds in build/fuzz/work/corpus/<target>/ (reused by the
# next run). A crash, sanitizer or verifier report, leak or hang (over 10 s
# for one input) ends that target's run and leaves the input in
# build/fuzz/work/crashes/<target>/; keep it in fuzz/corpus/<target>/ once
# the fault is mended, so that the test run replays it. Exits 1 when any
# target crashed.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
if ! [[ $seconds =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: scripts/fuzz.sh [SECONDS]" >&2
  exit 2
fi

# The target list is the build's own (fuzz/targets.cmake).
mapfile -t names < <(sed -n '/^set(KD_FUZZ_TARGETS/,/)/p' fuzz/targets.cmake |
                     sed 's/set(KD_FUZZ_TARGETS//; s/)//' | tr -s ' \t' '\n' | sed '/^$/d')
targets=("${names[@]/%/_fuzz}")

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)" --target "${targets[@]}"

work=build/fuzz/work
summary=()
crashed=0
for target in "${targets[@]}"; do
  corpus=$work/corpus/$target
  crashes=$work/crashes/$target
  log=$work/logs/$target.log
  mkdir -p "$corpus" "$crashes" "$(dirname "$log")"
  before=$(find "$crashes" -type f | wc -l)
  echo "=== $target: ${seconds}s"
  # libFuzzer's own exit status says whether it found something; the
  # artifacts count it.
  "build/fuzz/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$crashes/" "$corpus" "fuzz/corpus/$target" \
    >"$log" 2>&1 || true
  after=$(find "$crashes" -type f | wc -l)
  found=$((after - before))
  runs=$(awk '/^stat::number_of_executed_units:/ {print $2}' "$log")
  rate=$(awk '/^stat::average_exec_per_sec:/ {print $2}' "$log")
  added=$(awk '/^stat::new_units_added:/ {print $2}' "$log")
  edges=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | awk '{print $2}')
  if [ "$found" -gt 0 ]; then
    crashed=1
    grep -m1 -E 'ERROR: |fuzz check failed|kernel verifier|deadly signal|timeout' "$log" | sed 's/^/    /' || true
  fi
  summary+=("$(printf '%-24s executions %10s  exec/s %6s  new coverage %5s inputs, %5s edges  crashes %d' \
    "$target" "${runs:-?}" "${rate:-?}" "${added:-?}" "${edges:-?}" "$found")")
done

echo "=== fuzzing summary (${seconds}s per target; logs in $work/logs)"
printf '%s\n' "${summary[@]}"
exit $crashed
