#!/usr/bin/env bash
# Builds the thread-related tests with ThreadSanitizer in build-tsan/ and runs
# them: the singleton, catalogue, host-query, reference-service and transport
# tests that use threads, and tests/concurrency.
#
#   scripts/tsan.sh [ctest -R regex]
#
# Exits non-zero when a test fails or ThreadSanitizer reports anything (a
# report makes the test program exit with status 66). Environment:
# QELGENAI_TSAN_BUILD (build folder), JOBS (parallel compiles), CC/CXX
# (default Clang when installed, else the system compiler).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${QELGENAI_TSAN_BUILD:-$root/build-tsan}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
regex=${1:-'Concurren|Thread|Racing|Singleton|CurlTransport'}
programs=(concurrency_tests catalogue_tests module_tests webservice_tests platform_tests)

if [[ ! -f $build/CMakeCache.txt ]]; then
  if [[ -z ${CXX:-} ]] && command -v clang++ >/dev/null; then
    export CC=clang CXX=clang++
  fi
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQELGENAI_SANITIZE=thread \
    -DQELGENAI_BUILD_TESTS=ON -DQELGENAI_BUILD_TOOLS=ON -DQELGENAI_BUILD_BENCH=OFF
fi
nice -n 5 cmake --build "$build" --target "${programs[@]}" -j"$jobs"

# The HTTP server library under the reference service is Debian's shared
# build, not instrumented: ThreadSanitizer misses the synchronisation inside
# it (its function-local statics among it) and reports its worker threads
# racing on the library's own memory. Only calls made from inside that
# library are ignored; our code and the libraries we build are checked whole.
suppressions=$build/tsan-suppressions.txt
cat >"$suppressions" <<'SUPP'
called_from_lib:libcpp-httplib.so
SUPP
# second_deadlock_stack: both stacks of a lock-order inversion.
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:history_size=4:suppressions=$suppressions}
cd "$build"
ctest --output-on-failure -R "$regex" -j1
