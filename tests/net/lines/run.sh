#!/usr/bin/env bash
# Runs the line tests inside a network namespace of their own that holds a
# veth pair with both ends inside it, qv0 (10.77.0.1) and qv1 (10.77.0.2):
# sessions as the game makes them gather no loopback candidates, so these
# two addresses are what they gather on. Nothing has a route out of it.
#   run.sh BINARY [test arguments]
set -euo pipefail
bin=$1
shift

inner='set -e
ip link set lo up
ip link add qv0 type veth peer name qv1
trap "ip link del qv0" EXIT
ip addr add 10.77.0.1/24 dev qv0
ip addr add 10.77.0.2/24 dev qv1
ip link set qv0 up
ip link set qv1 up
export QV_LINES_ISOLATED=1
"$@"'
for how in "unshare --net" "unshare --user --map-root-user --net"; do
  if $how sh -c 'ip link set lo up && command -v nft >/dev/null &&
                 nft add table inet qv_probe && nft delete table inet qv_probe' 2>/dev/null; then
    exec $how sh -c "$inner" sh "$bin" "$@"
  fi
done
echo "lines/run.sh: no private network namespace (or no nft) here; the tests skip" >&2
exec "$bin" "$@"
