#!/usr/bin/env bash
# The image benchmarks with their ratios; see scripts/bench.sh.
exec "$(dirname "${BASH_SOURCE[0]}")/bench.sh" image "$@"
