#!/usr/bin/env bash
# Fails when a tracked C or C++ file differs from what clang-format makes of
# it with the repository's .clang-format; changes nothing. Tables aligned by
# hand sit between "// clang-format off" and "// clang-format on".
#
#   scripts/check-format.sh              # every tracked file
#   scripts/check-format.sh src/image    # only files under these paths
set -euo pipefail
cd "$(dirname "$0")/.."

format=${CLANG_FORMAT:-clang-format-14}
if ! command -v "$format" >/dev/null; then
  echo "check-format: $format not found (scripts/install-deps.sh installs it)" >&2
  exit 2
fi

mapfile -t files < <(git ls-files -- "${@:-.}" | grep -E '\.(c|cc|cpp|h|hpp)$')
if [ ${#files[@]} -eq 0 ]; then
  echo "check-format: no C or C++ files"
  exit 0
fi
if "$format" --dry-run --Werror "${files[@]}"; then
  echo "check-format: ${#files[@]} files formatted"
else
  echo "check-format: run $format -i on the files above" >&2
  exit 1
fi
