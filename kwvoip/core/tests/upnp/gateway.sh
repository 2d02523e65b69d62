#!/usr/bin/env bash
# A UPnP gateway for tests: miniupnpd in a network namespace of its own, a client namespace on its
# LAN side and a "wan" namespace with a STUN responder on its external side. Only documentation
# addresses are used and no namespace has a route to the machine's interfaces.
#
#   gateway.sh up NAME     create everything, start the peers, wait until mapping is possible
#   gateway.sh down NAME   stop the peers and delete everything NAME made
#
# Layout:  NAME-cl 192.0.2.20 (+ 192.0.2.200) --- 192.0.2.1 NAME-gw 203.0.113.1 --- 203.0.113.2/.3 NAME-wan
set -uo pipefail
cmd="${1:-}"
name="${2:-}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
[[ -n "$cmd" && -n "$name" && ${#name} -le 10 ]] || { echo "usage: gateway.sh up|down NAME(<=10 chars)" >&2; exit 2; }
work="/tmp/zuna-upnp-$name"
gw="$name-gw"; cl="$name-cl"; wan="$name-wan"

down() {
  for f in "$work"/*.pid; do
    [[ -f "$f" ]] && kill "$(cat "$f")" 2>/dev/null
  done
  for ns in "$gw" "$cl" "$wan"; do
    if ip netns list | grep -qw "$ns"; then
      # Whatever still runs in the namespace was started by this script for this test.
      for p in $(ip netns pids "$ns" 2>/dev/null); do kill "$p" 2>/dev/null; done
      ip netns del "$ns" 2>/dev/null
    fi
  done
  rm -rf "$work"
}

fail() {
  echo "gateway.sh: $*" >&2
  [[ -f "$work/miniupnpd.log" ]] && tail -20 "$work/miniupnpd.log" >&2
  down
  exit 1
}

up() {
  [[ $(id -u) -eq 0 ]] || fail "network namespaces need root (CAP_NET_ADMIN); this test cannot run here"
  command -v miniupnpd >/dev/null || fail "miniupnpd is not installed (scripts/bootstrap.sh)"
  command -v nft >/dev/null || fail "nft is not installed (scripts/bootstrap.sh)"
  # The caller picks a name nothing else uses: this script touches only what that name makes.
  mkdir -p "$work"
  for ns in "$gw" "$cl" "$wan"; do
    ip netns add "$ns" || fail "cannot create network namespace $ns (is this machine refusing namespaces?)"
    ip -n "$ns" link set lo up || fail "cannot bring up lo in $ns"
  done
  ip link add "${name}l" type veth peer name "${name}c" || fail "cannot create veth pair"
  ip link set "${name}l" netns "$gw" && ip link set "${name}c" netns "$cl" || fail "cannot move veth"
  ip link add "${name}x" type veth peer name "${name}w" || fail "cannot create veth pair"
  ip link set "${name}x" netns "$gw" && ip link set "${name}w" netns "$wan" || fail "cannot move veth"

  ip -n "$gw" addr add 192.0.2.1/24 dev "${name}l"
  ip -n "$gw" addr add 203.0.113.1/24 dev "${name}x"
  ip -n "$gw" link set "${name}l" up
  ip -n "$gw" link set "${name}x" up
  ip -n "$cl" addr add 192.0.2.20/24 dev "${name}c"
  ip -n "$cl" addr add 192.0.2.200/24 dev "${name}c"
  ip -n "$cl" link set "${name}c" up
  ip -n "$cl" route add default via 192.0.2.1 src 192.0.2.20
  # Route lookups towards this address pick the second client address (last octet >= 128).
  ip -n "$cl" route add 203.0.113.200/32 via 192.0.2.1 src 192.0.2.200
  ip -n "$wan" addr add 203.0.113.2/24 dev "${name}w"
  ip -n "$wan" addr add 203.0.113.3/24 dev "${name}w"
  ip -n "$wan" link set "${name}w" up

  # miniupnpd adds its rules to chains that must exist beforehand.
  ip netns exec "$gw" nft -f - <<'NFT' || fail "cannot create the nftables chains"
table inet zunaupnp {
  chain miniupnpd {
  }
  chain prerouting_miniupnpd {
  }
  chain postrouting_miniupnpd {
  }
  chain forward {
    type filter hook forward priority 0; policy accept;
    jump miniupnpd
  }
  chain prerouting {
    type nat hook prerouting priority -100; policy accept;
    jump prerouting_miniupnpd
  }
  chain postrouting {
    type nat hook postrouting priority 100; policy accept;
    jump postrouting_miniupnpd
  }
}
NFT

  # A documentation address is "reserved" to miniupnpd, which then maps nothing unless a STUN
  # check shows the address takes unsolicited traffic: the responder in the wan namespace says so.
  ip netns exec "$wan" python3 "$here/stun_responder.py" 203.0.113.2 203.0.113.3 3478 3479 600 \
    > "$work/stun.log" 2>&1 &
  echo $! > "$work/stun.pid"
  for _ in $(seq 1 50); do grep -q ready "$work/stun.log" && break; sleep 0.1; done
  grep -q ready "$work/stun.log" || fail "the STUN responder did not start: $(cat "$work/stun.log")"

  cat > "$work/miniupnpd.conf" <<CONF
ext_ifname=${name}x
listening_ip=${name}l
port=0
enable_natpmp=no
enable_upnp=yes
secure_mode=no
system_uptime=yes
ext_perform_stun=yes
ext_stun_host=203.0.113.2
ext_stun_port=3478
upnp_table_name=zunaupnp
upnp_nat_table_name=zunaupnp
uuid=7a1e3c52-8cf0-11e0-98ee-001a6bd2d07d
allow 1024-65535 192.0.2.0/24 1024-65535
deny 0-65535 0.0.0.0/0 0-65535
CONF
  ip netns exec "$gw" miniupnpd -d -f "$work/miniupnpd.conf" -P "$work/miniupnpd.pidfile" \
    > "$work/miniupnpd.log" 2>&1 &
  echo $! > "$work/miniupnpd.pid"
  for _ in $(seq 1 100); do
    grep -qE "STUN: ext interface .* (has now public IP|unrestricted full-cone)" "$work/miniupnpd.log" && \
      grep -q "HTTP listening" "$work/miniupnpd.log" && return 0
    kill -0 "$(cat "$work/miniupnpd.pid")" 2>/dev/null || fail "miniupnpd exited"
    sleep 0.1
  done
  fail "miniupnpd did not enable port forwarding within 10 s"
}

case "$cmd" in
  up) up ;;
  down) down ;;
  *) echo "usage: gateway.sh up|down NAME" >&2; exit 2 ;;
esac
