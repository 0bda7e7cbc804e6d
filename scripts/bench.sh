#!/usr/bin/env bash
# Builds a release with the benchmarks and runs each; every benchmark prints its
# ratio against a baseline measured in the same run.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

build=${ZEB_BUILD_DIR:-build/bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEB_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"
for b in "$build"/bin/bench_*; do
  [ -x "$b" ] || continue
  [[ -z "${1:-}" || "$(basename "$b")" == *"$1"* ]] || continue
  echo "== $(basename "$b")"
  "$b"
done
