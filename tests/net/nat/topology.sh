#!/usr/bin/env bash
# Two homes, each behind a router that masquerades and lets in only replies,
# joined by a simulated internet: the namespace this runs in, which also
# holds the STUN server's address. Only for a namespace of the test's own
# (run.sh makes it); nothing here has a route out of it.
#   topology.sh up cone|symmetric UDP_TIMEOUT_S
#   topology.sh down
# Homes: qv-h1 (10.0.1.2) behind qv-r1 (198.51.100.2), qv-h2 (10.0.2.2)
# behind qv-r2 (203.0.113.2); STUN server address 192.0.2.1.
set -Eeuo pipefail
# Whatever is in the way of a step stops the script, naming the step.
trap 'echo "topology.sh: failed ($?): $BASH_COMMAND" >&2' ERR

# Deleting a namespace only unmounts it: the kernel frees it, and the far
# ends of its veth pairs, later on a worker of its own. So every link is
# deleted here, which takes both ends at once, before the namespaces go.
down() {
  local n
  for n in 1 2; do
    ip link del "qv-i$n" 2>/dev/null || true
    ip -n "qv-r$n" link del lan 2>/dev/null || true
  done
  for n in 1 2; do
    ip netns del "qv-r$n" 2>/dev/null || true
    ip netns del "qv-h$n" 2>/dev/null || true
  done
  for n in 1 2; do
    if ip link show "qv-i$n" >/dev/null 2>&1; then
      echo "topology.sh: qv-i$n is still there after down" >&2
      exit 1
    fi
  done
}

up() {
  local mode=$1 udp_timeout=$2 random=""
  [ "$mode" = symmetric ] && random="fully-random"
  ip link set lo up
  ip addr replace 192.0.2.1/32 dev lo
  sysctl -qw net.ipv4.ip_forward=1
  local n wan_net
  for n in 1 2; do
    if [ "$n" = 1 ]; then wan_net=198.51.100; else wan_net=203.0.113; fi
    ip netns add "qv-r$n"
    ip netns add "qv-h$n"
    ip link add "qv-i$n" type veth peer name wan netns "qv-r$n"
    ip addr add "$wan_net.1/24" dev "qv-i$n"
    ip link set "qv-i$n" up
    ip -n "qv-r$n" link add lan type veth peer name eth0 netns "qv-h$n"
    ip -n "qv-r$n" link set lo up
    ip -n "qv-r$n" addr add "$wan_net.2/24" dev wan
    ip -n "qv-r$n" addr add "10.0.$n.1/24" dev lan
    ip -n "qv-r$n" link set wan up
    ip -n "qv-r$n" link set lan up
    ip -n "qv-r$n" route add default via "$wan_net.1"
    ip -n "qv-h$n" link set lo up
    ip -n "qv-h$n" addr add "10.0.$n.2/24" dev eth0
    ip -n "qv-h$n" link set eth0 up
    ip -n "qv-h$n" route add default via "10.0.$n.1"
    ip netns exec "qv-r$n" sysctl -qw net.ipv4.ip_forward=1
    # How soon the router forgets a mapping that saw no reply.
    ip netns exec "qv-r$n" sysctl -qw net.netfilter.nf_conntrack_udp_timeout="$udp_timeout"
    ip netns exec "qv-r$n" nft -f - <<EOF
table ip nat {
  chain post {
    type nat hook postrouting priority 100;
    oifname "wan" masquerade $random
  }
}
table inet filter {
  chain forward {
    type filter hook forward priority 0; policy drop;
    ct state established,related accept
    iifname "lan" accept
  }
  chain input {
    type filter hook input priority 0; policy drop;
    ct state established,related accept
    iifname "lo" accept
    iifname "lan" accept
  }
}
EOF
  done
}

case "${1:-}" in
  up) down; up "$2" "$3" ;;
  down) down ;;
  *) echo "usage: topology.sh up cone|symmetric UDP_TIMEOUT_S | down" >&2; exit 2 ;;
esac
