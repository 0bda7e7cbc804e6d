#!/usr/bin/env bash
# Installs what is needed, builds with AddressSanitizer and UndefinedBehaviorSanitizer,
# and runs every test; then builds the fuzz targets with clang and runs each over its
# stored inputs. Exits non-zero on any failure.
# CTest runs each test program whole (slow ones in shards); the line "N passed, ..."
# counts the GoogleTest tests themselves, from the results each program writes.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

# Dependencies point downwards; the check must also still refuse planted faults.
bash scripts/check_includes.sh
bash scripts/check_includes.sh --self-test

build=${ZEB_BUILD_DIR:-build/asan}
jobs=$(nproc)
# The benchmarks are built and run by scripts/bench.sh, on a release build.
# Line tables (-g1) give every report its files and lines, for a tenth less build than
# full debug information.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
  -DZEB_SANITIZE=address,undefined -DZEB_BUILD_BENCH=OFF -DZEB_CTEST_UNIT=program >/dev/null
cmake --build "$build" -j "$jobs"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:halt_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# Every program runs its tests in an order of its own each run: a test that passes only
# after another one fails sooner or later. The order's number is printed, and
# ZEB_TEST_ORDER=N runs that order again.
order=${ZEB_TEST_ORDER:-$((RANDOM % 99999 + 1))}
export GTEST_SHUFFLE=1 GTEST_RANDOM_SEED=$order
echo "test order $order (ZEB_TEST_ORDER=$order runs it again)"
cd "$build"
rm -rf test-results
status=0
ctest --output-on-failure -j "$jobs" --timeout 900 || status=$?
cd - >/dev/null

# Each test of a fixed slice in a process of its own (scripts/each_test_alone.sh runs
# them all, or the programs and filter given).
ZEB_BUILD_DIR=$build bash scripts/each_test_alone.sh --jobs "$jobs" ${ZEB_ALONE_SLICE:-objectmodel_test} || status=$?

# The fuzz targets' own build, and every input their corpora keep.
bash scripts/fuzz.sh --replay || status=$?

# The count comes last, so that it closes the run's output.
# Each <testsuite> element of a result file counts its tests, failures and skips.
awk '
  /<testsuite / {
    for (i = 1; i <= NF; i++) {
      if (split($i, kv, "=") != 2) continue
      gsub(/"/, "", kv[2])
      if (kv[1] == "tests") tests += kv[2]
      else if (kv[1] == "failures" || kv[1] == "errors") failed += kv[2]
      else if (kv[1] == "skipped") skipped += kv[2]
    }
  }
  END { printf "%d passed, %d failed, %d skipped\n", tests - failed - skipped, failed, skipped }
' "$build"/test-results/*.xml
exit $status
