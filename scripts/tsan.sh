#!/usr/bin/env bash
# ThreadSanitizer build running the thread, lock and concurrency suites.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

build=${ZEB_BUILD_DIR:-build/tsan}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZEB_SANITIZE=thread \
  -DZEB_BUILD_BENCH=OFF -DZEB_CTEST_UNIT=test >/dev/null
cmake --build "$build" -j "$(nproc)"

export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
cd "$build"
ctest --output-on-failure -j "$(nproc)" -R "${ZEB_TSAN_FILTER:-Mutex|Event|Counter|Thread|Lock|Concurren|Memory|VirtualObject|NameService|ResourceModel|WorkUnit|PlainAuditFile|DataBaseLog|SetAttribute|BackgroundError|QuiesceControl|Diagnostics|DataBaseQueue|DataBaseRecovery|GlobalVariables|UserSession|SessionManager|ConfigOwnershipTable|BackgroundLoop|NodeTable|RequestTracker|Console|DataBaseBackup|ConfigurationBackup|AgentDiscovery|UpdateLauncherTest|SqlPool|SqlPath|SqlRequest|SqlNodeStatus|SelectionGroup|HandleReferences|ConfigurationReferences|ConcurrentItemTables|VZCommandIndexes|QueueManagerCaches|ResourceBase|Clusters|Generation|ChannelValidation|ChannelKinds}"
