#!/usr/bin/env bash
# Builds the benchmarks in Release in their own build folder and runs them.
#
#   scripts/bench.sh            # every bench/*_bench.cpp
#   scripts/bench.sh image      # bench/image_bench.cpp only
#   scripts/bench.sh catalogue json generation
#   BUILD_DIR=/tmp/b scripts/bench.sh image -- --benchmark_filter=Encode
#
# Each benchmark program prints its own baseline ratios after its runs; the
# script repeats those ratio blocks together at the end. The generation
# benchmark needs the reference service, so the service is configured too.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build-bench}"
jobs="${JOBS:-$(nproc)}"

names=()
extra=()
while [[ $# -gt 0 ]]; do
  if [[ "$1" == "--" ]]; then shift; extra=("$@"); break; fi
  names+=("$1"); shift
done
if [[ ${#names[@]} -eq 0 ]]; then
  for src in "$root"/bench/*_bench.cpp; do
    base="$(basename "$src" .cpp)"
    names+=("${base%_bench}")
  done
fi

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQELGENAI_BUILD_BENCH=ON \
  -DQELGENAI_BUILD_TESTS=OFF -DQELGENAI_BUILD_TOOLS=ON >/dev/null
targets=()
for name in "${names[@]}"; do targets+=("${name}_bench"); done
cmake --build "$build" --parallel "$jobs" --target "${targets[@]}"

machine="$(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
echo "machine: $machine"
logs="$(mktemp -d)"
trap 'rm -rf "$logs"' EXIT
for target in "${targets[@]}"; do
  echo
  echo "== $target"
  "$build/bin/$target" "${extra[@]}" | tee "$logs/$target.txt"
done

# The ratio block of each program: its output after the last empty line.
echo
echo "== ratios ($(date -u '+%Y-%m-%d %H:%M UTC'), $machine, load $(cut -d' ' -f1-3 /proc/loadavg))"
for target in "${targets[@]}"; do
  echo "-- $target"
  awk '/^$/ { block = ""; next } { block = block $0 "\n" } END { printf "%s", block }' "$logs/$target.txt"
done
