#!/usr/bin/env bash
# Installs what is needed, builds a release, and runs the system's main job on its
# embedded default store.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

build=${ZEB_BUILD_DIR:-build/release}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEB_BUILD_TESTS=OFF \
  -DZEB_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"

"$build/bin/zebhost" "$@"
