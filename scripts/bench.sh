#!/usr/bin/env bash
# Builds a release with every benchmark and runs each (or those whose name contains the
# first argument); every benchmark prints its ratio against a baseline measured in the
# same run, as the median of the repetitions (ZEB_BENCH_REPETITIONS, 3 by default) with
# their spread, and ends with one table of every figure against its goal (bench/goals.txt).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

build=${ZEB_BUILD_DIR:-build/bench}
repetitions=${ZEB_BENCH_REPETITIONS:-3}
# The test suites are configured because two benchmarks use their support library; only
# the benchmarks are built.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEB_BUILD_TESTS=ON -DZEB_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target benchmarks
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
for b in "$build"/bin/bench_*; do
  [ -x "$b" ] || continue
  [[ -z "${1:-}" || "$(basename "$b")" == *"$1"* ]] || continue
  echo "== $(basename "$b")"
  # The client-driven comparison with PostgreSQL is a program of its own, not a Google
  # Benchmark one: it takes the repetitions as its argument. A program whose goal is not
  # met says so in the table below; the run goes on.
  if [[ "$(basename "$b")" == bench_sqlfront_throughput ]]; then
    "$b" "$repetitions" | tee "$logs/$(basename "$b").out" || true
  else
    "$b" --benchmark_repetitions="$repetitions" | tee "$logs/$(basename "$b").out" || true
  fi
done

# One table of every figure that ran: its goal from bench/goals.txt, the median, the
# spread over the repetitions and whether the goal is met.
echo
echo "== goals"
printf '%-28s %-78s %-8s %-8s %-12s %s\n' program figure goal median spread met
awk -F'|' -v logs="$logs" '
  function trim(s) { gsub(/^[ \t]+|[ \t]+$/, "", s); return s }
  FNR == NR {
    if ($0 ~ /^#/ || NF < 3) next
    goals[++n] = trim($1) SUBSEP trim($2) SUBSEP trim($3)
    next
  }
  {
    program = FILENAME; sub(/.*\/bench_/, "", program); sub(/\.out$/, "", program)
    line = $0
    gsub(/\033\[[0-9;]*m/, "", line)
    # "NAME: goal >= X; ...; ratio Yx; met yes|no", where higher is better.
    if (line ~ /: goal >= [0-9.]+x?;/ && match(line, /ratio [0-9.]+x/)) {
      value = substr(line, RSTART + 6, RLENGTH - 7)
      name = line; sub(/: goal >= .*/, "", name)
      goal = line; sub(/.*: goal >= /, "", goal); sub(/x?;.*/, "", goal)
      printf "%-28s %-78s %-8s %-8s %-12s %s\n", program, name, ">= " goal, value, "-", (value + 0 >= goal + 0) ? "yes" : "NO"
      next
    }
    if (line ~ /: goal >= [0-9.]+x?; failed to run/) {
      name = line; sub(/: goal >= .*/, "", name)
      printf "%-28s %-78s %-8s %-8s %-12s %s\n", program, name, "-", "-", "-", "failed"
      next
    }
    if (line !~ /^(ratio|figure) /) next
    name = line; sub(/^(ratio|figure) /, "", name); sub(/ = .*/, "", name)
    value = line; sub(/.* = /, "", value); sub(/ .*/, "", value)
    spread = "-"
    if (match(line, /spread [0-9.]+-[0-9.]+/)) spread = substr(line, RSTART + 7, RLENGTH - 7)
    goal = "-"; met = "reported"
    for (i = 1; i <= n; i++) {
      split(goals[i], g, SUBSEP)
      if (g[1] == program && index(name, g[2]) == 1) {
        goal = "<= " g[3]; met = (value + 0 <= g[3] + 0) ? "yes" : "NO"
        break
      }
    }
    printf "%-28s %-78s %-8s %-8s %-12s %s\n", program, name, goal, value, spread, met
  }
' bench/goals.txt "$logs"/*.out
