#!/usr/bin/env bash
# Runs a command (a shell when none is given) in a network namespace of its own, with loopback
# up and a default route into a veth pair whose both ends stay inside: the programs see a
# connected machine, and nothing they or a browser send can leave it. The namespace goes with the
# command's last process.
#
#   scripts/own-network.sh                      # a shell; run scripts/run.sh and a browser in it
#   scripts/own-network.sh tmux new -s zuna     # a tmux whose every window shares the namespace
#
# Needs root (or sudo) for unshare and ip.
set -euo pipefail

if [[ "${ZUNA_OWN_NETWORK:-}" != "1" ]]; then
  sudo=()
  ((EUID == 0)) || sudo=(sudo --preserve-env)
  exec "${sudo[@]}" env ZUNA_OWN_NETWORK=1 unshare --net -- "$0" "$@"
fi

ip link set lo up
ip link add zn0 type veth peer name zn1
ip addr add 198.51.100.254/24 dev zn0
ip link set zn0 up
ip link set zn1 up
ip route add default via 198.51.100.1 dev zn0
echo "own-network: in a network namespace of its own (loopback, and a default route that leads nowhere)" >&2
if (($# == 0)); then
  exec "${SHELL:-/bin/bash}"
fi
exec "$@"
