#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) and runs each for a while.
#   scripts/fuzz.sh [seconds-per-target] [target-name-filter]
#       (ZEB_JOBS: build jobs, default all cores; ZEB_BUILD_FUZZ_DIR: the build folder)
#   scripts/fuzz.sh --replay [target-name-filter]
#       runs every target once over each input of its stored corpus (tests/fuzz/corpus/)
#       and fails when a target does not build or an input makes it fail; scripts/test.sh
#       runs this.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

replay=no
if [[ ${1:-} == --replay ]]; then
  replay=yes
  shift
else
  seconds=${1:-60}
  shift $(($# > 0 ? 1 : 0))
fi
filter=${1:-}
# Line tables are all a report needs. Fuzzing builds with -O1, so that a run tries more
# inputs, and with both sanitizers. A replay runs each stored input once, in a build that
# takes half the time: -O0, and AddressSanitizer alone (the undefined-behaviour checks
# of the parsers run in the unit tests of scripts/test.sh and in every fuzzing run).
if [[ $replay == yes ]]; then
  build=${ZEB_BUILD_FUZZ_DIR:-build/fuzz-replay}
  flags="-O0 -gline-tables-only"
  sanitizers=address
else
  build=${ZEB_BUILD_FUZZ_DIR:-build/fuzz}
  flags="-O1 -gline-tables-only"
  sanitizers=address,undefined
fi
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_FLAGS_DEBUG="$flags" -DCMAKE_CXX_FLAGS_DEBUG="$flags" \
  -DZEB_SANITIZE="$sanitizers" -DZEB_FUZZ=ON -DZEB_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "${ZEB_JOBS:-$(nproc)}" --target fuzz_targets

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:halt_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# A failing input is written here (libFuzzer's -artifact_prefix), not into the source tree.
artifacts="$build/artifacts/"
mkdir -p "$artifacts"
status=0
ran=0
for target in "$build"/bin/*_fuzz; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  [[ -z "$filter" || "$name" == *"$filter"* ]] || continue
  corpus="tests/fuzz/corpus/${name%_fuzz}"
  if [[ $replay == yes ]]; then
    mapfile -t inputs < <(find "$corpus" -type f 2>/dev/null | sort)
    if [ ${#inputs[@]} -eq 0 ]; then
      echo "== $name: no stored inputs in $corpus" >&2
      status=1
      continue
    fi
    echo "== $name: ${#inputs[@]} stored inputs"
    if ! "$target" -artifact_prefix="$artifacts" "${inputs[@]}" >"$build/artifacts/$name.log" 2>&1; then
      cat "$build/artifacts/$name.log" >&2
      echo "== $name failed on a stored input (output above)" >&2
      status=1
    fi
    ran=$((ran + 1))
    continue
  fi
  work="$build/corpus/${name%_fuzz}"
  mkdir -p "$work"
  # A target's own options: the lines of tests/fuzz/<name>.options that are not comments.
  options=()
  if [ -f "tests/fuzz/${name%_fuzz}.options" ]; then
    mapfile -t options < <(grep -v '^#' "tests/fuzz/${name%_fuzz}.options")
  fi
  echo "== $name for ${seconds}s"
  "$target" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$artifacts" "${options[@]}" \
    "$work" $( [ -d "$corpus" ] && echo "$corpus" )
  ran=$((ran + 1))
done
if [ "$ran" -eq 0 ]; then
  echo "no fuzz target matched '${filter}'" >&2
  exit 1
fi
exit $status
