#!/usr/bin/env bash
# Installs what is missing, builds the dev preset, starts the local development
# servers and runs the zuna program against them. Ctrl-C stops everything.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/bootstrap.sh
cmake --preset dev >/dev/null
cmake --build --preset dev -j "$(nproc)"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT
if [[ -x build/dev/devserver/zuna-devserver ]]; then
  build/dev/devserver/zuna-devserver &
  pids+=($!)
fi
export ZUNA_HOME="${ZUNA_HOME:-$HOME/.local/share/zuna}"
build/dev/cli/zuna "$@"
