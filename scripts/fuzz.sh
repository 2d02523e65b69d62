#!/usr/bin/env bash
# Builds the `fuzz` preset (clang, libFuzzer) and runs every fuzz target for the given time.
#   scripts/fuzz.sh [seconds-per-target] [target-name-word...]
# Each target starts from fuzz/corpus/<target>/; the inputs that reach new code are merged into it,
# and a crashing input is saved there too (named crash-*, leak-*, timeout-*, slow-unit-* by
# libFuzzer), so the asan test run replays them from then on. Commit the inputs worth keeping.
# JOBS sets the build's parallelism (default 4).
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
seconds="${1:-60}"
shift || true
cmake --preset fuzz >/dev/null || exit 1
cmake --build --preset fuzz -j "${JOBS:-4}" || exit 1

failed=()
ran=0
for frag in fuzz/*.cmake; do
  for name in $(sed -n 's/^[[:space:]]*zuna_fuzzer([[:space:]]*\([A-Za-z0-9_]*\).*/\1/p' "$frag"); do
    if (($#)); then
      hit=""
      for w in "$@"; do [[ "$name" == *"$w"* ]] && hit=1; done
      [[ -n "$hit" ]] || continue
    fi
    bin="build/fuzz/fuzz/$name"
    [[ -x "$bin" ]] || { echo "fuzz: $name was not built" >&2; failed+=("$name"); continue; }
    corpus="fuzz/corpus/$name"
    work="build/fuzz/corpus/$name"
    mkdir -p "$corpus" "$work"
    echo "=== $name for ${seconds}s"
    ran=$((ran + 1))
    # The run writes what it finds to a scratch corpus (a crash input goes straight to the kept
    # corpus, through -artifact_prefix); then only the inputs that reach code the kept corpus
    # does not are merged into it.
    "$bin" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$corpus/" "$work" "$corpus" ||
      failed+=("$name")
    "$bin" -merge=1 -artifact_prefix="$corpus/" "$corpus" "$work" >/dev/null 2>&1 ||
      echo "fuzz: merging the new inputs of $name failed" >&2
  done
done
((ran)) || { echo "fuzz: no target matched" >&2; exit 1; }
if ((${#failed[@]})); then
  echo "fuzz: failed: ${failed[*]} (inputs kept under fuzz/corpus/)" >&2
  exit 1
fi
