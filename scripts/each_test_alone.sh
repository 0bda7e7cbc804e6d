#!/usr/bin/env bash
# Runs every GoogleTest test of the built test programs in a process of its own, so that a
# test that passes only after others ran (a cache or a count they left behind) fails here.
#
#   scripts/each_test_alone.sh [--filter PATTERN] [--jobs N] [PROGRAM...]
#
# PROGRAM is a test program's name in the build's bin folder (default: every program of
# the test folders, without the families that start the host program or need a process
# of their own); PATTERN a --gtest_filter pattern (default: every test). The build folder
# is ZEB_BUILD_DIR (default build/asan); it must hold the programs already. Prints each
# failing test with the end of its output and exits 1 when any failed.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${ZEB_BUILD_DIR:-build/asan}
filter='*'
jobs=2
programs=()
while (($#)); do
  case "$1" in
    --filter) filter=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    -h|--help) sed -n '2,11p' "$0"; exit 0 ;;
    *) programs+=("$1"); shift ;;
  esac
done
if ((${#programs[@]} == 0)); then
  for folder in tests/*/; do
    name=$(basename "$folder")_test
    [[ -x "$build/bin/$name" ]] && programs+=("$name")
  done
fi

bin=$(cd "$build/bin" && pwd)
export TZ=UTC ZEB_TEST_TMP=${ZEB_TEST_TMP:-$(cd "$build" && pwd)/testtmp}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:halt_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# An order given from outside would not be "alone".
unset GTEST_SHUFFLE GTEST_RANDOM_SEED GTEST_TOTAL_SHARDS GTEST_SHARD_INDEX
mkdir -p "$ZEB_TEST_TMP"
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

# The full names of a program's tests that the filter selects (disabled ones left out).
list_tests() {
  "$bin/$1" --gtest_list_tests --gtest_filter="$filter" | awk '
    /^[^ ]/ { suite = $1; next }
    /^  / { name = $1; if (suite !~ /^DISABLED_/ && name !~ /^DISABLED_/) print suite name }'
}

# One test in a process of its own; its output is kept only when it fails.
run_one() {
  local program=$1 test=$2 log
  log="$logs/$program.$(printf '%s' "$test" | tr -c 'A-Za-z0-9._-' '_').log"
  if "$bin/$program" --gtest_filter="$test" >"$log" 2>&1; then
    rm -f "$log"
  else
    echo "FAILED ALONE: $program $test"
  fi
}
export -f run_one
export bin logs

total=0
for program in "${programs[@]}"; do
  [[ -x "$bin/$program" ]] || { echo "each_test_alone: no program $bin/$program" >&2; exit 2; }
  mapfile -t tests < <(list_tests "$program")
  total=$((total + ${#tests[@]}))
  echo "$program: ${#tests[@]} tests, each alone"
  printf '%s\n' "${tests[@]}" | xargs -r -P "$jobs" -I{} bash -c 'run_one "$0" "$1"' "$program" {}
done

failed=$(find "$logs" -name '*.log' | wc -l)
for log in "$logs"/*.log; do
  [[ -e "$log" ]] || continue
  echo "---- $(basename "$log" .log)"
  tail -n 30 "$log"
done
echo "each test alone: $((total - failed)) passed, $failed failed, of $total"
((failed == 0))
