#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the dev servers need.
# The lists live in scripts/packages/*.txt (one package per line, '#' comments).
# Idempotent: when everything is present it only asks dpkg and returns.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

mapfile -t wanted < <(cat "$here"/packages/*.txt | sed -e 's/#.*//' -e 's/[[:space:]]//g' | grep -v '^$' | sort -u)

missing=()
for pkg in "${wanted[@]}"; do
  status="$(dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null || true)"
  [[ "$status" == "installed" ]] || missing+=("$pkg")
done

if ((${#missing[@]})); then
  echo "bootstrap: installing ${#missing[@]} package(s): ${missing[*]}" >&2
  sudo=""
  [[ $(id -u) -eq 0 ]] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  # Server packages must not start their system services here; tests start their own.
  policy=""
  if [[ ! -e /usr/sbin/policy-rc.d ]]; then
    printf '#!/bin/sh\nexit 101\n' | $sudo tee /usr/sbin/policy-rc.d >/dev/null
    $sudo chmod +x /usr/sbin/policy-rc.d
    policy=1
  fi
  $sudo apt-get install -y --no-install-recommends "${missing[@]}"
  [[ -z "$policy" ]] || $sudo rm -f /usr/sbin/policy-rc.d
fi

# The video-room signalling server (devserver/easyrtc) runs on Node.js with npm packages pinned by
# its package-lock.json. Debian's nodejs and npm come in only where no node or npm is there already
# (a Node.js of another source brings its own npm). The packages install without their install
# scripts, and again only when the lock file changed.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  node_missing=()
  command -v node >/dev/null || node_missing+=(nodejs)
  command -v npm >/dev/null || node_missing+=(npm)
  echo "bootstrap: installing ${node_missing[*]}" >&2
  sudo=""
  [[ $(id -u) -eq 0 ]] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y --no-install-recommends "${node_missing[@]}"
fi
easyrtc_dir="$here/../devserver/easyrtc"
if [[ -f "$easyrtc_dir/package-lock.json" ]] &&
   ! cmp -s "$easyrtc_dir/package-lock.json" "$easyrtc_dir/node_modules/.zuna-installed-lock"; then
  echo "bootstrap: npm ci in devserver/easyrtc" >&2
  (cd "$easyrtc_dir" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
  cp "$easyrtc_dir/package-lock.json" "$easyrtc_dir/node_modules/.zuna-installed-lock"
fi
