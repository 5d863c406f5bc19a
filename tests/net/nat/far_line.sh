#!/usr/bin/env bash
# A host and a guest on another continent: two namespaces on one bridge, the
# guest's link through a VDE switch and a wirefilter that delays every frame
# both ways (this kernel has no netem). Only for a namespace of the test's
# own (run.sh makes it); nothing here has a route out of it.
#   far_line.sh up DIR DELAY_MS JITTER_MS OWNER_PID   (each way, jitter spread evenly)
#   far_line.sh down DIR
# Host qv-near 198.18.0.1, guest qv-far 198.18.0.2. DIR keeps the VDE
# socket, the daemons' pid files and their logs. Should OWNER_PID (the test)
# end without taking the line down, the daemons are stopped all the same.
#
#   qv-near eth0 == qv-n1 -[qv-net]- qv-tb == wirefilter == vde_switch == qv-ta -[qv-lf]- qv-n2 == eth0 qv-far
set -Eeuo pipefail
trap 'echo "far_line.sh: failed ($?): $BASH_COMMAND" >&2' ERR

# The daemons first, by the pids they wrote; then every link, both ends of
# a veth at once, before the namespaces go (see topology.sh).
down() {
  local dir=$1 pidfile pid
  if [ -s "$dir/watch.pid" ]; then
    kill "$(cat "$dir/watch.pid")" 2>/dev/null || true
    rm -f "$dir/watch.pid"
  fi
  for pidfile in "$dir/wirefilter.pid" "$dir/switch.pid"; do
    [ -s "$pidfile" ] || continue
    pid=$(cat "$pidfile")
    kill "$pid" 2>/dev/null || true
    # A daemon is not our child: wait for it by its /proc entry.
    for _ in $(seq 100); do
      [ -e "/proc/$pid" ] && [ "$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null)" != Z ] || break
      sleep 0.05
    done
    rm -f "$pidfile"
  done
  local link
  for link in qv-n1 qv-n2 qv-ta qv-tb qv-net qv-lf; do
    ip link del "$link" 2>/dev/null || true
  done
  ip netns del qv-near 2>/dev/null || true
  ip netns del qv-far 2>/dev/null || true
}

mac() { ip -n "$1" -o link show eth0 | sed -n 's/.*link\/ether \([0-9a-f:]*\).*/\1/p'; }

up() {
  local dir=$1 delay=$2 jitter=$3 owner=$4
  ip link set lo up
  ip link add qv-net type bridge
  ip link add qv-lf type bridge
  local n ns
  for n in 1 2; do
    if [ "$n" = 1 ]; then ns=qv-near; else ns=qv-far; fi
    ip netns add "$ns"
    ip netns exec "$ns" sysctl -qw net.ipv6.conf.all.disable_ipv6=1
    ip netns exec "$ns" sysctl -qw net.ipv6.conf.default.disable_ipv6=1
    ip link add "qv-n$n" type veth peer name eth0 netns "$ns"
    ip -n "$ns" link set lo up
    ip -n "$ns" addr add "198.18.0.$n/24" dev eth0
    ip -n "$ns" link set eth0 up
  done
  ip link set qv-n1 master qv-net
  ip link set qv-n2 master qv-lf
  ip tuntap add dev qv-ta mode tap
  ip tuntap add dev qv-tb mode tap
  ip link set qv-ta master qv-lf
  ip link set qv-tb master qv-net
  for link in qv-net qv-lf qv-n1 qv-n2 qv-ta qv-tb; do ip link set "$link" up; done
  # An address resolution would cross the delay too, and time out now and then.
  ip -n qv-near neigh replace 198.18.0.2 lladdr "$(mac qv-far)" dev eth0 nud permanent
  ip -n qv-far neigh replace 198.18.0.1 lladdr "$(mac qv-near)" dev eth0 nud permanent
  # Jitter spread evenly; frames keep their order (no -N).
  vde_switch --daemon --hub --tap qv-ta --sock "$dir/switch" --pidfile "$dir/switch.pid" \
    </dev/null >"$dir/switch.log" 2>&1
  wirefilter --daemon --pidfile "$dir/wirefilter.pid" -v "$dir/switch:tap://qv-tb" \
    -d "$delay+${jitter}U" </dev/null >"$dir/wirefilter.log" 2>&1
  # Each writes its pid once it has become a daemon.
  for _ in $(seq 200); do
    [ -s "$dir/switch.pid" ] && [ -s "$dir/wirefilter.pid" ] && break
    sleep 0.05
  done
  if ! [ -s "$dir/switch.pid" ] || ! [ -s "$dir/wirefilter.pid" ]; then
    echo "far_line.sh: the VDE daemons did not start" >&2
    cat "$dir/switch.log" "$dir/wirefilter.log" >&2
    return 1
  fi
  # Daemons outlive a test that is killed; this one stops them then.
  sh -c 'while kill -0 "$1" 2>/dev/null; do sleep 1; done
         kill "$(cat "$2/wirefilter.pid")" "$(cat "$2/switch.pid")"; rm -r "$2"' \
    watch "$owner" "$dir" </dev/null >/dev/null 2>&1 &
  echo $! >"$dir/watch.pid"
}

case "${1:-}" in
  up) down "$2"; up "$2" "$3" "$4" "$5" ;;
  down) down "$2" ;;
  *) echo "usage: far_line.sh up DIR DELAY_MS JITTER_MS OWNER_PID | down DIR" >&2; exit 2 ;;
esac
