#!/usr/bin/env bash
# Installs what is needed, builds a release, and runs the configuration manager on its
# embedded keyed store in ./data (or ZEB_DATA_DIR). On the first start the example
# configuration (examples/*.cdi) is put into the import folder, so that run imports it.
# Extra arguments go to `zebhost run` (e.g. --settings FILE).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

build=${ZEB_BUILD_DIR:-build/release}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEB_BUILD_TESTS=OFF \
  -DZEB_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"

export ZEB_DATA_DIR=${ZEB_DATA_DIR:-./data}
import_dir=${ZEB_IMPORT_DIR:-$ZEB_DATA_DIR/import}
if [ ! -e "$ZEB_DATA_DIR" ]; then
  mkdir -p "$import_dir"
  shopt -s nullglob
  for example in examples/*.cdi; do
    cp "$example" "$import_dir/"
    echo "first start: $(basename "$example") placed in $import_dir"
  done
fi

exec "$build/bin/zebhost" run "$@"
