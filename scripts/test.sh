#!/usr/bin/env bash
# Installs what is missing, builds the asan preset and runs every test.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/bootstrap.sh
jobs="$(nproc)"
# The benchmarks build with scripts/bench.sh (release): the sanitizer build leaves them out.
cmake --preset asan -D ZUNA_BUILD_BENCH=OFF >/dev/null
cmake --build --preset asan -j "$jobs"
# Many tests wait on sockets and peers rather than the CPU: run more of them than cores.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
# A fresh build folder has no record of how long each test takes: start from the repository's,
# so the long two-process and peer tests start first instead of last.
costs=build/asan/Testing/Temporary/CTestCostData.txt
if [[ ! -f "$costs" ]]; then
  mkdir -p "$(dirname "$costs")"
  cp cmake/ctest_costs.txt "$costs"
fi
# The sessions of two or three programs take four slots each and mostly wait on real time: on a
# machine of fewer than four cores, let two of them run side by side.
slots=$((jobs * 2))
((slots >= 8)) || slots=8
ctest --test-dir build/asan --output-on-failure -j "$slots" "$@"
