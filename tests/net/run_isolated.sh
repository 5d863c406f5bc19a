#!/usr/bin/env bash
# Runs a test binary inside a fresh network namespace that holds only
# loopback, so that nothing a test does can leave the machine. Where no
# namespace can be made, it runs plainly: the tests pin ICE to 127.0.0.1 and
# point STUN at nothing or at a loopback port anyway.
#   run_isolated.sh BINARY [test arguments]
set -euo pipefail

inner='ip link set lo up && export QV_NET_ISOLATED=1 && exec "$@"'
for how in "unshare -n" "unshare -rn"; do
  if $how sh -c 'ip link set lo up' 2>/dev/null; then
    exec $how sh -c "$inner" sh "$@"
  fi
done
echo "run_isolated: no network namespace here; running on loopback only" >&2
exec "$@"
