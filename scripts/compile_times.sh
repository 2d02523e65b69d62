#!/usr/bin/env bash
# The slowest files of the last build of a preset, from ninja's log (wall seconds per file, so
# they grow with the machine's load), and the sum of all of them.
#   scripts/compile_times.sh [preset=asan] [count=10]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
log="$root/build/${1:-asan}/.ninja_log"
count="${2:-10}"
[[ -f "$log" ]] || { echo "no $log: build the preset first" >&2; exit 1; }
# Later lines of the same output replace earlier ones (rebuilds).
times="$(awk -F'\t' 'NR > 1 { t[$4] = ($2 - $1) / 1000 } END { for (o in t) printf "%8.1f s  %s\n", t[o], o }' "$log" | sort -rn)"
head -n "$count" <<<"$times"
awk '{ s += $1 } END { printf "%8.1f s  summed over %d outputs\n", s, NR }' <<<"$times"
