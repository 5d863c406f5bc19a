#!/usr/bin/env bash
# Regenerates the built-in assets into a temporary folder and fails if any
# file differs by a byte from assets/, or if one is missing on either side.
#   scripts/check-assets.sh [BUILD_DIR]      (default: build-test)
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-test}
[ -f "$dir/CMakeCache.txt" ] || cmake -S . -B "$dir" -G Ninja >/dev/null
cmake --build "$dir" --target assetgen
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
"$dir/tools/assetgen" "$out" >/dev/null
# The font's licence is the only file in assets/ the generator does not make.
if ! diff -r --exclude=LICENSE-Lato.txt assets "$out"; then
  echo "assets/ differs from what tools/assetgen makes (see tools/README.md)" >&2
  exit 1
fi
echo "assets/ is what tools/assetgen makes, byte for byte"
