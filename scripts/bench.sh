#!/usr/bin/env bash
# Builds the release preset and runs every benchmark, so figures can be re-run with one command.
#   scripts/bench.sh                    every benchmark
#   scripts/bench.sh rtp_bench ice      only benchmarks whose name contains one of the words
#   scripts/bench.sh -- --benchmark_filter=Pool   extra arguments for every benchmark
# JOBS sets the build's parallelism (default: all cores).
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
words=()
while (($#)) && [[ "$1" != "--" ]]; do
  words+=("$1")
  shift
done
[[ "${1:-}" == "--" ]] && shift
jobs="${JOBS:-$(nproc)}"
cmake --preset release >/dev/null || exit 1
cmake --build --preset release -j "$jobs" || exit 1

failed=()
ran=0
for bin in build/release/bench/*; do
  [[ -f "$bin" && -x "$bin" ]] || continue
  name="$(basename "$bin")"
  if ((${#words[@]})); then
    hit=""
    for w in "${words[@]}"; do [[ "$name" == *"$w"* ]] && hit=1; done
    [[ -n "$hit" ]] || continue
  fi
  echo "=== $name"
  ran=$((ran + 1))
  "$bin" "$@" || failed+=("$name")
done
if ((ran == 0)); then
  echo "bench: no benchmark matched" >&2
  exit 1
fi
if ((${#failed[@]})); then
  echo "bench: failed: ${failed[*]}" >&2
  exit 1
fi
