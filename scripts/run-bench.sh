#!/usr/bin/env bash
# Runs the benchmarks of a build directory: scripts/run-bench.sh [BUILD_DIR] [--short]
# The room and flood benchmarks make their own loopback-only network
# namespaces; the room's short run has 15 s of traffic, the long one 60 s
# (soak by hand: --seconds N); the flood's 5 s and 20 s.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-test}
args=()
room_args=(--seconds 60)
flood_args=(--seconds 20)
if [ "${2:-}" = "--short" ]; then
  args+=(--benchmark_min_time=0.05)
  room_args=()
  flood_args=()
fi
cmake --build "$dir" --target quelvar_bench quelvar_room_bench quelvar_flood_bench
"$dir/quelvar_bench" "${args[@]}"
"$dir/quelvar_room_bench" "${room_args[@]}"
"$dir/quelvar_flood_bench" "${flood_args[@]}"
