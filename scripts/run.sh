#!/usr/bin/env bash
# Installs what is missing, builds the dev preset, starts the local development
# servers and runs the zuna program against them, after printing the lines that log
# the demo user in.
#
#   scripts/run.sh [zuna options]            the servers and a program for the demo user "zunademo"
#   scripts/run.sh --second [zuna options]   in another terminal: a second program for "zunademo2"
#                                            on the same servers, its home $ZUNA_HOME-2
#   scripts/run.sh --third [zuna options]    likewise a third program for "zunademo3" (conferences of
#                                            three), its home $ZUNA_HOME-3
#
# The servers keep running until the first program and every second one have quit.
# ZUNA_BUILD_DIR names a build to use as it is (nothing is installed or built).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
second=0
# The other demo user a --second or --third program logs in as, and its home's suffix.
other_user=zunademo2
other_n=2
if [[ "${1:-}" == "--second" || "${1:-}" == "--third" ]]; then
  second=1
  if [[ "$1" == "--third" ]]; then
    other_user=zunademo3
    other_n=3
  fi
  shift
fi
export ZUNA_HOME="${ZUNA_HOME:-$HOME/.local/share/zuna}"
# The configuration scripts/devservers.sh writes and both programs read.
conf="${ZUNA_CONFIG:-$ZUNA_HOME/Library/Preferences/zuna.conf}"
state="$ZUNA_HOME/devservers"
second_home="${ZUNA_HOME%/}-$other_n"
# Each program's run.sh holds this lock (shared) while the program runs.
lock="$state/run.lock"
if [[ -n "${ZUNA_BUILD_DIR:-}" ]]; then
  build="$ZUNA_BUILD_DIR"
else
  build="$root/build/dev"
  if ((!second)); then
    bash scripts/bootstrap.sh
    cmake --preset dev >/dev/null
    # Only what runs: the program, the signalling, conference and walkie-talkie servers (the tests build with scripts/test.sh).
    cmake --build --preset dev -j "$(nproc)" --target zuna zuna-signal-server zuna-conference-server zuna-walkie-server
  fi
fi

# The console lines that log user |1| in with the password in file |2|.
login_lines() {
  printf '  type username %s\n  type password %s\n  tap login\n' "$1" "$(cat "$2")"
}

if ((second)); then
  if [[ ! -s "$state/pids" ]]; then
    echo "run: the development servers are not running; start scripts/run.sh first" >&2
    exit 1
  fi
  exec 9>"$lock"
  flock -s 9
  echo "run: log in as the demo user \"$other_user\" by typing these lines:" >&2
  login_lines "$other_user" "$state/demo$other_n-password" >&2
  echo "run: then \"send 1001 hello\" here and \"messages 100$other_n\" in the first program" >&2
  ZUNA_HOME="$second_home" ZUNA_CONFIG="$conf" "$build/cli/zuna" "$@" 9>&-
  exit
fi

# The HTTP API and signalling servers, with the zuna.conf the program reads (scripts/devservers.sh).
cleanup() {
  exec 9>&-
  if ! flock -n -x "$lock" true 2>/dev/null; then
    echo "run: the second program still runs; the development servers stop when it quits" >&2
    flock -x "$lock" true || true
  fi
  ZUNA_BUILD_DIR="$build" bash scripts/devservers.sh stop || true
  echo "run: the development servers have stopped" >&2
}
ZUNA_BUILD_DIR="$build" bash scripts/devservers.sh start
exec 9>"$lock"
flock -s 9
trap cleanup EXIT
{
  echo "run: the servers are up. Log in as the demo user \"zunademo\" by typing these lines:"
  login_lines zunademo "$state/demo-password"
  echo "run: to chat with yourself, start a second program as \"zunademo2\" in another terminal"
  echo "(its home is $second_home):"
  build_env=""
  [[ -z "${ZUNA_BUILD_DIR:-}" ]] || build_env="ZUNA_BUILD_DIR=$(printf %q "$build") "
  echo "  ${build_env}ZUNA_HOME=$(printf %q "$ZUNA_HOME") ZUNA_CONFIG=$(printf %q "$conf") $(printf %q "$root/scripts/run.sh") --second"
  echo "run: for a conference of three (\"conference zunademo2 zunademo3\" here), a third program for"
  echo "\"zunademo3\" the same way with --third (its home ${ZUNA_HOME%/}-3)."
  echo "run: the servers keep running until this program and the second one have quit."
} >&2
"$build/cli/zuna" "$@" 9>&-
