#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in a build directory of their own and
# runs each for a bounded time; any crash or sanitizer report fails the script.
#
#   scripts/run-fuzzers.sh [build-dir]      (default: build-fuzz)
#   QV_FUZZ_SECONDS=60                      seconds per target
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-build-fuzz}"
case "$build" in
  /*) ;;
  *) build="$root/$build" ;;
esac
seconds="${QV_FUZZ_SECONDS:-60}"
targets=(fuzz_connection_code fuzz_json)

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQV_FUZZ=ON -DQV_TESTS=OFF -DQV_BENCH=OFF >/dev/null
ninja -C "$build" "${targets[@]}"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
for target in "${targets[@]}"; do
  work="$build/fuzz-work/$target"
  mkdir -p "$work/corpus" "$work/artifacts"
  echo "== $target for ${seconds}s"
  # New inputs go to the first corpus directory; the seeds in the repo stay untouched.
  "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len=30000 -dict="$root/fuzz/json.dict" -artifact_prefix="$work/artifacts/" \
    -print_final_stats=1 "$work/corpus" "$root/fuzz/corpus/$target"
done
echo "fuzzers ran clean"
