#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in a build directory of their own and
# runs each for a bounded time; any crash or sanitizer report fails the script.
#
#   scripts/run-fuzzers.sh [build-dir] [--build-only]   (default: build-fuzz)
#   QV_FUZZ_SECONDS=60                      seconds per target
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-build-fuzz}"
build_only="${2:-}"
case "$build" in
  /*) ;;
  *) build="$root/$build" ;;
esac
seconds="${QV_FUZZ_SECONDS:-60}"
targets=(fuzz_connection_code fuzz_json fuzz_game_message fuzz_obj_model fuzz_wire_count)

# Longest input per target: one past the longest the code accepts (a pasted
# code of 24,000 characters, a channel payload of 4,096 bytes), the longest
# payload the JSON reader is ever handed, the largest model the game reads, and
# a datagram as large as an Ethernet frame for the close's packet counting.
declare -A max_len=(
  [fuzz_connection_code]=24001
  [fuzz_json]=4096
  [fuzz_game_message]=4097
  [fuzz_obj_model]="$(wc -c <"$root/assets/hyper-sniper.obj")"
  [fuzz_wire_count]=1500
)
declare -A dicts=(
  [fuzz_connection_code]="json.dict"
  [fuzz_json]="json.dict"
  [fuzz_game_message]="json.dict game_message.dict"
  [fuzz_obj_model]="obj.dict"
  [fuzz_wire_count]="wire.dict"
)

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
# -O1 with line tables only, as fuzzing builds usually are: it builds in
# much less time than -O2 -g, and a report still names its lines.
fuzz_flags="-O1 -gline-tables-only -DNDEBUG"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="$fuzz_flags" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$fuzz_flags" \
  -DQV_FUZZ=ON -DQV_TESTS=OFF -DQV_BENCH=OFF "${launcher[@]}" >/dev/null
ninja -C "$build" "${targets[@]}"
[ "$build_only" = --build-only ] && exit 0

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

# One target per core at a time: each is single-threaded, and the time given
# is per target, so on two cores the run takes half as long.
run_target() {
  local target=$1 work="$build/fuzz-work/$1"
  mkdir -p "$work/corpus" "$work/artifacts"
  local dict="$work/words.dict"
  : >"$dict"
  for d in ${dicts[$target]}; do cat "$root/fuzz/$d" >>"$dict"; done
  # New inputs go to the first corpus directory; the seeds in the repo stay untouched.
  "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len="${max_len[$target]}" -dict="$dict" -artifact_prefix="$work/artifacts/" \
    -print_final_stats=1 "$work/corpus" "$root/fuzz/corpus/$target" >"$work/log" 2>&1
}

slots=$(nproc)
declare -A pid_of=()
failed=()
report() {
  local target=$1 status=0
  wait "${pid_of[$target]}" || status=$?
  echo "== $target for ${seconds}s, inputs up to ${max_len[$target]} bytes: exit $status"
  tail -n 25 "$build/fuzz-work/$target/log"
  [ "$status" = 0 ] || failed+=("$target")
}
running=()
for target in "${targets[@]}"; do
  if [ "${#running[@]}" -ge "$slots" ]; then
    report "${running[0]}"
    running=("${running[@]:1}")
  fi
  run_target "$target" &
  pid_of[$target]=$!
  running+=("$target")
done
for target in "${running[@]}"; do report "$target"; done
if [ "${#failed[@]}" -gt 0 ]; then
  echo "fuzzers failed: ${failed[*]}" >&2
  exit 1
fi
echo "fuzzers ran clean"
