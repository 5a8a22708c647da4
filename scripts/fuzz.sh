#!/usr/bin/env bash
# Builds the libFuzzer targets with Clang, AddressSanitizer and
# UndefinedBehaviorSanitizer in build-fuzz/, writes their seed corpora,
# replays the saved reproducers in fuzz/regressions/<target>/, then fuzzes
# each target in turn for the given number of seconds (default 60).
#
#   scripts/fuzz.sh [seconds-per-target] [target...]
#
# Exits non-zero when any target crashes, leaks, times out or runs out of
# memory; a new crash input is copied into fuzz/regressions/<target>/. Clean
# runs add their executions to the table in docs/fuzzing.md.
# Environment: QELGENAI_FUZZ_BUILD (build folder), JOBS (parallel compiles),
# QELGENAI_FUZZ_NICE (niceness of builds and runs, default 10).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
[[ $# -gt 0 ]] && shift
all_targets=(fuzz_image_decode fuzz_json_parse fuzz_multilanguage_string fuzz_reply_envelope fuzz_catalogue_download)
targets=("$@")
[[ ${#targets[@]} -eq 0 ]] && targets=("${all_targets[@]}")
build=${QELGENAI_FUZZ_BUILD:-$root/build-fuzz}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
niceness=${QELGENAI_FUZZ_NICE:-10}
report=$root/docs/fuzzing.md

if ! [[ $seconds =~ ^[0-9]+$ ]] || [[ $seconds -lt 1 ]]; then
  echo "usage: $0 [seconds-per-target] [target...]" >&2
  exit 2
fi
for target in "${targets[@]}"; do
  if [[ " ${all_targets[*]} " != *" $target "* ]]; then
    echo "unknown target '$target'; known: ${all_targets[*]}" >&2
    exit 2
  fi
done
command -v clang++ >/dev/null || { echo "clang is needed (apt-get install clang)" >&2; exit 2; }

if [[ ! -f $build/CMakeCache.txt ]]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQELGENAI_SANITIZE=address,undefined -DQELGENAI_BUILD_FUZZ=ON -DQELGENAI_BUILD_TESTS=ON \
    -DQELGENAI_BUILD_BENCH=OFF
fi
nice -n "$niceness" cmake --build "$build" --target fuzz_all -j"$jobs"

corpora=$build/fuzz-corpus
seeds=$corpora/seeds
"$build/bin/qel_fuzz_seeds" "$seeds"
cp "$root/service/catalog/sample-catalog.json" "$seeds/fuzz_catalogue_download/sample-catalog.json"
cp "$root/service/catalog/sample-catalog.json" "$seeds/fuzz_json_parse/sample-catalog.json"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
limits=(-max_len=1048576 -timeout=25 -rss_limit_mb=2048)

# Adds `runs` executions to `target`'s row of the table in docs/fuzzing.md.
record() {
  local target=$1 runs=$2 today
  today=$(date -u +%Y-%m-%d)
  local table
  table=$(mktemp)
  if [[ -f $report ]]; then cp "$report" "$table"; else : >"$table"; fi
  awk -v target="$target" -v runs="$runs" -v today="$today" '
    BEGIN { inside = 0; done = 0 }
    /<!-- fuzz-totals:begin -->/ { inside = 1; print; next }
    /<!-- fuzz-totals:end -->/ {
      if (!done) printf "| %s | %d | %s |\n", target, runs, today
      inside = 0; done = 1; print; next
    }
    inside && $0 ~ "^\\| " target " \\|" {
      split($0, cell, "|"); gsub(/[ ,]/, "", cell[3])
      printf "| %s | %d | %s |\n", target, cell[3] + runs, today; done = 1; next
    }
    { print }
    END {
      if (!done) {
        print "<!-- fuzz-totals:begin -->"
        print "| target | total executions run clean | last run (UTC) |"
        print "| --- | ---: | --- |"
        printf "| %s | %d | %s |\n", target, runs, today
        print "<!-- fuzz-totals:end -->"
      }
    }' "$table" >"$report"
  rm -f "$table"
}

failed=()
for target in "${targets[@]}"; do
  binary=$build/bin/$target
  regressions=$root/fuzz/regressions/$target
  artifacts=$build/fuzz-artifacts/$target
  mkdir -p "$corpora/$target" "$artifacts"

  # Every saved reproducer must now run clean.
  shopt -s nullglob
  saved=("$regressions"/*)
  shopt -u nullglob
  if [[ ${#saved[@]} -gt 0 ]]; then
    echo "== $target: replaying ${#saved[@]} saved reproducer(s)"
    if ! nice -n "$niceness" "$binary" "${limits[@]}" "${saved[@]}" >"$artifacts/replay.log" 2>&1; then
      echo "!! $target: a saved reproducer still fails; see $artifacts/replay.log" >&2
      tail -n 40 "$artifacts/replay.log" >&2
      failed+=("$target")
      continue
    fi
  fi

  echo "== $target: fuzzing for ${seconds}s"
  log=$artifacts/fuzz.log
  status=0
  nice -n "$niceness" "$binary" "${limits[@]}" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "$corpora/$target" "$seeds/$target" >"$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  if [[ $status -ne 0 ]]; then
    echo "!! $target: exit $status after ${runs:-?} executions; see $log" >&2
    grep -E '^(==[0-9]+==ERROR|SUMMARY|.*runtime error)' "$log" | head -n 5 >&2 || true
    shopt -s nullglob
    for crash in "$artifacts"/crash-* "$artifacts"/leak-* "$artifacts"/timeout-* "$artifacts"/oom-*; do
      mkdir -p "$regressions"
      cp -n "$crash" "$regressions/"
      echo "   reproducer saved: fuzz/regressions/$target/$(basename "$crash")" >&2
    done
    shopt -u nullglob
    failed+=("$target")
    continue
  fi
  echo "   $target: ${runs:-0} executions clean"
  record "$target" "${runs:-0}"
done

if [[ ${#failed[@]} -gt 0 ]]; then
  echo "fuzzing found problems in: ${failed[*]}" >&2
  exit 1
fi
echo "all fuzz targets ran clean"
