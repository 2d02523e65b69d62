#!/usr/bin/env bash
# Installs what is missing, builds the dev preset, starts the local development
# servers and runs the zuna program against them. Ctrl-C stops everything.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/bootstrap.sh
cmake --preset dev >/dev/null
# Only what runs: the program and the signalling server (the tests build with scripts/test.sh).
cmake --build --preset dev -j "$(nproc)" --target zuna zuna-signal-server
export ZUNA_HOME="${ZUNA_HOME:-$HOME/.local/share/zuna}"
# The HTTP API and signalling servers, with the zuna.conf the program reads (scripts/devservers.sh).
cleanup() { ZUNA_BUILD_DIR="$root/build/dev" bash scripts/devservers.sh stop || true; }
trap cleanup EXIT
ZUNA_BUILD_DIR="$root/build/dev" bash scripts/devservers.sh start
# To chat with yourself, start a second program as the second demo user ("zunademo2") in another
# terminal, with its own home and the same configuration:
#   ZUNA_HOME=$HOME/.local/share/zuna-2 ZUNA_CONFIG=$ZUNA_HOME/Library/Preferences/zuna.conf \
#     build/dev/cli/zuna
# then "send 1001 hello" or "sendfile 1001 <path>" there and "messages 1002" here.
echo "run: a second program as \"zunademo2\": ZUNA_HOME=\$HOME/.local/share/zuna-2" \
  "ZUNA_CONFIG=$ZUNA_HOME/Library/Preferences/zuna.conf $root/build/dev/cli/zuna" >&2
build/dev/cli/zuna "$@"
