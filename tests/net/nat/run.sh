#!/usr/bin/env bash
# Runs the home-router tests inside a network namespace and a mount
# namespace of their own: the namespace is the tests' simulated internet,
# and the homes and routers they make (ip netns, under a private /run/netns)
# vanish with it when the run ends, however it ends.
#   run.sh BINARY [test arguments]
set -euo pipefail
bin=$1
shift

inner='mkdir -p /run/netns && mount -t tmpfs qv-netns /run/netns && ip link set lo up &&
       export QV_NAT_ISOLATED=1 && exec "$@"'
for how in "unshare --mount --propagation private --net" \
           "unshare --user --map-root-user --mount --propagation private --net"; do
  if $how sh -c 'mkdir -p /run/netns && mount -t tmpfs x /run/netns && ip link set lo up &&
                 command -v nft >/dev/null' 2>/dev/null; then
    exec $how sh -c "$inner" sh "$bin" "$@"
  fi
done
echo "nat/run.sh: no private network and mount namespace (or no nft) here; the tests skip" >&2
exec "$bin" "$@"
