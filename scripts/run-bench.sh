#!/usr/bin/env bash
# Runs the benchmarks of a build directory: scripts/run-bench.sh [BUILD_DIR] [--short]
# The room benchmark makes its own loopback-only network namespace; its short
# run has 15 s of traffic, the long one 60 s (soak by hand: --seconds N).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-test}
args=()
room_args=(--seconds 60)
if [ "${2:-}" = "--short" ]; then
  args+=(--benchmark_min_time=0.05)
  room_args=()
fi
cmake --build "$dir" --target quelvar_bench quelvar_room_bench
"$dir/quelvar_bench" "${args[@]}"
"$dir/quelvar_room_bench" "${room_args[@]}"
