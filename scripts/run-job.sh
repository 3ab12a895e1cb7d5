#!/usr/bin/env bash
# Builds the library and the mivern host when needed, then runs a job with it.
#   bash scripts/run-job.sh examples/variety_trial/job.json
#   bash scripts/run-job.sh --type AINV my_pedigree.json
# Every argument goes to mivern (bash scripts/run-job.sh --help lists them).
# The build goes to build/ (or to $MIVERN_BUILD_DIR).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${MIVERN_BUILD_DIR:-$root/build}"
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
if [ ! -f "$build/CMakeCache.txt" ]; then
  bash "$root/scripts/setup.sh"
  echo "Configuring the build in $build" >&2
fi
# Configure every time: it is quick on a configured tree and picks up folders
# added since the tree was first configured.
cmake -S "$root" -B "$build" >"$log" 2>&1 || { cat "$log" >&2; exit 2; }
if ! cmake --build "$build" --target mivern -j "$(nproc)" >"$log" 2>&1; then
  cat "$log" >&2
  exit 2
fi
exec "$build/tools/mivern" "$@"
