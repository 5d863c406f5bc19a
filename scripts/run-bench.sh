#!/usr/bin/env bash
# Runs the benchmarks of a build directory: scripts/run-bench.sh [BUILD_DIR] [--short]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-test}
args=()
[ "${2:-}" = "--short" ] && args+=(--benchmark_min_time=0.05)
cmake --build "$dir" --target quelvar_bench
"$dir/quelvar_bench" "${args[@]}"
