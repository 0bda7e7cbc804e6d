#!/usr/bin/env bash
# Installs what is needed, builds a release, and runs the configuration manager on its
# embedded keyed store in ./data (or ZEB_DATA_DIR) with the queue-manager plug-in and the
# example's simulated agents and queue managers, until SIGINT, SIGTERM or SIGHUP (exit
# status 0). On the first start (no data folder yet) scripts/place_examples.sh copies the
# example configuration (examples/*.cdi) and the plug-in's import file (vzapp/import/*.cdi)
# into the import folder (ZEB_IMPORT_DIR, default "import" in the data folder), so that
# start installs the plug-in's application and imports the example.
#
# The simulated agents (examples/queue-managers.sim) run inside the manager unless
# ZEB_AGENT_ADDRESSES names agent processes of their own (`zebhost agentsim FILE --listen
# FOLDER`), or ZEB_AGENTS names another simulation file. Extra arguments go to
# `zebhost run` (e.g. --settings FILE). ZEB_NO_BUILD=1 runs the build in ZEB_BUILD_DIR as
# it is, without installing or building.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${ZEB_BUILD_DIR:-build/release}
if [ "${ZEB_NO_BUILD:-0}" != 1 ]; then
  bash scripts/install-deps.sh run
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEB_BUILD_TESTS=OFF \
    -DZEB_BUILD_BENCH=OFF >/dev/null
  cmake --build "$build" -j "$(nproc)"
fi

bash scripts/place_examples.sh "$@"
agents=()
if [ -z "${ZEB_AGENT_ADDRESSES:-}" ]; then
  agents=(--agents "${ZEB_AGENTS:-examples/queue-managers.sim}")
fi
# Settings of this script, not of the host program.
unset ZEB_NO_BUILD ZEB_AGENTS
exec "$build/bin/zebhost" run "${agents[@]}" "$@"
