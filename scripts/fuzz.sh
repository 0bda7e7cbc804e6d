#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) and runs each for a while.
#   scripts/fuzz.sh [seconds-per-target] [target-name-filter]   (ZEB_JOBS: build jobs, default all cores)
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

seconds=${1:-60}
filter=${2:-}
build=${ZEB_BUILD_DIR:-build/fuzz}
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DZEB_SANITIZE=address,undefined -DZEB_FUZZ=ON -DZEB_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "${ZEB_JOBS:-$(nproc)}"

for target in "$build"/bin/*_fuzz; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  [[ -z "$filter" || "$name" == *"$filter"* ]] || continue
  corpus="tests/fuzz/corpus/${name%_fuzz}"
  work="$build/corpus/${name%_fuzz}"
  mkdir -p "$work"
  # A target's own options: the lines of tests/fuzz/<name>.options that are not comments.
  options=()
  if [ -f "tests/fuzz/${name%_fuzz}.options" ]; then
    mapfile -t options < <(grep -v '^#' "tests/fuzz/${name%_fuzz}.options")
  fi
  echo "== $name for ${seconds}s"
  "$target" -max_total_time="$seconds" -print_final_stats=1 "${options[@]}" "$work" $( [ -d "$corpus" ] && echo "$corpus" )
done
