#!/usr/bin/env bash
# Installs what is needed, builds a release, and runs the configuration manager on its
# embedded keyed store in ./data (or ZEB_DATA_DIR). On the first start (no data folder
# yet) scripts/place_examples.sh copies the example configuration (examples/*.cdi) and the
# queue-manager plug-in's import file (vzapp/import/*.cdi) into the import folder
# (ZEB_IMPORT_DIR, default "import" in the data folder), so that start imports them and
# installs the plug-in's application. Extra arguments go to `zebhost run` (e.g. --settings
# FILE).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh run

build=${ZEB_BUILD_DIR:-build/release}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEB_BUILD_TESTS=OFF \
  -DZEB_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"

bash scripts/place_examples.sh "$@"
exec "$build/bin/zebhost" run "$@"
