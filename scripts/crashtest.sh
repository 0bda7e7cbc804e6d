#!/usr/bin/env bash
# The crash test: N kill-restarts per kill-point family (named crash points and kills
# after a random delay) of a child running work units on the keyed store; every restart
# checks what the killed run left. Builds a debug build (the crash points exist there
# only) without sanitizers, for speed. Usage: scripts/crashtest.sh N [gtest filter]
# ZEB_CRASH_SYNC=YES makes the child sync as in production (slower); ZEB_CRASH_SEED
# repeats a run.
set -euo pipefail
cd "$(dirname "$0")/.."

iterations=${1:-50}
filter=${2:-*}
build=${ZEB_BUILD_DIR:-build/crash}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZEB_TEST_CRASHPOINTS=ON -DZEB_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "${ZEB_JOBS:-4}" --target database_crash_test zeb_crash_child zeb_crash_config_child

mkdir -p "$build/testtmp"
TZ=UTC ZEB_TEST_TMP="$PWD/$build/testtmp" ZEB_CRASH_ITERATIONS="$iterations" \
  "$build/bin/database_crash_test" --gtest_filter="$filter"
