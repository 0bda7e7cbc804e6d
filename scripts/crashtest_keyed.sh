#!/usr/bin/env bash
# Kill test of the keyed-file service with more kills than the test run makes:
#   bash scripts/crashtest_keyed.sh [KILLS]   (default 1000)
# A child writes batches and is killed with SIGKILL at random points; after each kill
# every batch must be wholly present or wholly absent and the file must open as it is.
set -euo pipefail
cd "$(dirname "$0")/.."

kills=${1:-1000}
build=${ZEB_BUILD_DIR:-build/asan}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZEB_SANITIZE=address,undefined >/dev/null
cmake --build "$build" --target host_keyed_file_crash_test -j 4
mkdir -p "$build/testtmp"
TZ=UTC ZEB_TEST_TMP="$PWD/$build/testtmp" ZEB_KEYED_CRASH_KILLS="$kills" \
  "$build/bin/host_keyed_file_crash_test"
