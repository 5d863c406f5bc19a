#!/usr/bin/env bash
# Installs what the tests need, builds everything and runs the whole suite.
#   scripts/test.sh              normal build in build-test/
#   scripts/test.sh --sanitize   AddressSanitizer + UndefinedBehaviorSanitizer in build-asan/
#   --build-only                 builds and stops (CI builds ahead while other tests run)
set -euo pipefail
cd "$(dirname "$0")/.."
sanitize=0
build_only=0
for arg in "$@"; do
  case "$arg" in
    --sanitize) sanitize=1 ;;
    --build-only) build_only=1 ;;
    *) echo "usage: scripts/test.sh [--sanitize] [--build-only]" >&2; exit 2 ;;
  esac
done
bash scripts/install-deps.sh

dir=build-test
flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
skip=()
if [ "$sanitize" = 1 ]; then
  dir=build-asan
  # Line tables are all a sanitizer's report needs, and build much faster
  # than full debug information.
  flags=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1
         -DQV_SANITIZE=ON -DQV_BENCH=OFF)
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  # Tests that hold a room to real-time figures run only unsanitized.
  skip=(-LE paced)
fi
jobs=$(nproc)
cmake -S . -B "$dir" -G Ninja "${flags[@]}"
cmake --build "$dir" -j "$jobs"
echo "$dir built in $SECONDS s"
[ "$build_only" = 1 ] && exit 0
# GUI tests start their own Xvfb; they share one display lock.
ctest --test-dir "$dir" --output-on-failure -j "$jobs" "${skip[@]}"
