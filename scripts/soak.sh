#!/usr/bin/env bash
# A thousand generations in a row against the reference service on loopback
# (1024 x 1024 source): each succeeds, resident memory stays flat after the
# warm-up, and no file is left in the download or temporary folder.
#
#   scripts/soak.sh                 # 1000 runs, build/ (configured if needed)
#   QELGENAI_SOAK_COUNT=200 BUILD_DIR=build-asan scripts/soak.sh
#
# Under a build with -DQELGENAI_SANITIZE=address the same runs are checked by
# LeakSanitizer instead of the resident-memory figure.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
jobs="${JOBS:-$(nproc)}"

if [[ ! -f "$build/CMakeCache.txt" ]]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
elif ! grep -qs '^QELGENAI_BUILD_TESTS:BOOL=ON$' "$build/CMakeCache.txt"; then
  # A folder made by `make demo` has no tests.
  cmake -S "$root" -B "$build" -DQELGENAI_BUILD_TESTS=ON >/dev/null
fi
cmake --build "$build" --parallel "$jobs" --target soak_tests
QELGENAI_SOAK_COUNT="${QELGENAI_SOAK_COUNT:-1000}" "$build/bin/soak_tests"
