#!/usr/bin/env bash
# Builds Mivern and runs every test.
#   scripts/test.sh              normal build in build/
#   scripts/test.sh --sanitize   AddressSanitizer + UndefinedBehaviorSanitizer build in build-sanitize/
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

build=build
flags=()
if [ "${1:-}" = "--sanitize" ]; then
  build=build-sanitize
  flags+=(-DMIVERN_SANITIZE=ON -DMIVERN_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug)
fi
jobs=$(nproc)
cmake -S . -B "$build" "${flags[@]}" >/dev/null
cmake --build "$build" -j "$jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The tests run side by side, two threads each: idle threads sleep instead of
# spinning so that they do not starve the tests running next to them.
export OMP_WAIT_POLICY=PASSIVE
cd "$build"
ctest --output-on-failure -j "$jobs"
