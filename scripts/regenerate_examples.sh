#!/usr/bin/env bash
# Writes examples/VZEQJEXAMPLE.cdi anew: builds the examples' test program in the ASan
# build (build/asan, or the folder ZEB_BUILD_DIR names, configured by scripts/test.sh) and
# runs the test that makes the example through the plug-in and our export, telling it to
# copy its fresh file over the committed one. Run it after changing the example on purpose,
# and commit the file with the change.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${ZEB_BUILD_DIR:-build/asan}
cmake --build "$build" --target examples_test quillet
mkdir -p "$build/testtmp"
tmp=$(cd "$build/testtmp" && pwd)
ZEB_REGENERATE_EXAMPLES=1 TZ=UTC ZEB_TEST_TMP="$tmp" \
  "$build/bin/examples_test" --gtest_filter='QueueManagerExample.*'
git --no-pager diff --stat -- examples/VZEQJEXAMPLE.cdi || true
