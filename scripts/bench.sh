#!/usr/bin/env bash
# Builds a release with every benchmark and runs each (or those whose name contains the
# first argument); every benchmark prints its ratio against a baseline measured in the
# same run, as the median of the repetitions (ZEB_BENCH_REPETITIONS, 3 by default).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

build=${ZEB_BUILD_DIR:-build/bench}
repetitions=${ZEB_BENCH_REPETITIONS:-3}
# The test suites are configured because two benchmarks use their support library; only
# the benchmarks are built.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEB_BUILD_TESTS=ON -DZEB_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target benchmarks
for b in "$build"/bin/bench_*; do
  [ -x "$b" ] || continue
  [[ -z "${1:-}" || "$(basename "$b")" == *"$1"* ]] || continue
  echo "== $(basename "$b")"
  "$b" --benchmark_repetitions="$repetitions"
done
