#!/usr/bin/env bash
# A stand-in home folder for the unit tests, holding a saved nickname: a test
# that reached it would read "HomeName" instead of its own profile, and one
# that wrote there would change what "check" finds.
# Usage: home_trap.sh seed|check DIR
set -euo pipefail
dir=$2
file="$dir/.local/share/Quelvar/nickname.txt"
expected=$(printf '%s\n' "$dir/.local" "$dir/.local/share" "$dir/.local/share/Quelvar" "$file")
case $1 in
  seed)
    rm -rf "$dir"
    mkdir -p "$(dirname "$file")"
    printf 'HomeName' >"$file"
    ;;
  check)
    found=$(find "$dir" -mindepth 1 | sort)
    [ "$found" = "$expected" ] || { echo "the home folder changed:"; echo "$found"; exit 1; } >&2
    [ "$(cat "$file")" = "HomeName" ] || { echo "the nickname in the home folder changed" >&2; exit 1; }
    echo "ok: the tests left the home folder as it was"
    ;;
  *) exit 2 ;;
esac
