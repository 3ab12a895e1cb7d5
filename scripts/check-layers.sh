#!/usr/bin/env bash
# Keeps the folders of src/ in layers: a file may include files of its own
# folder and of the folders below it, never of a folder above it.
#   bash scripts/check-layers.sh [SRC_DIR]      (default: src/ of this tree)
# Prints every include that reaches up, as "file: #include "folder/..."
# (folder may not use folder)", and exits 1 when there is one; a folder of
# SRC_DIR that is not in the order below is an error too, so that a new folder
# is given its place.
set -euo pipefail

# The layers from the ground up; this is the only place the order is written.
LAYERS=(core json output store numeric run job data relmat model engine results drivers api)

src="${1:-$(cd "$(dirname "$0")/.." && pwd)/src}"
[ -d "$src" ] || { echo "no such folder: $src" >&2; exit 2; }

status=0
declare -A rank
for i in "${!LAYERS[@]}"; do rank[${LAYERS[$i]}]=$i; done

for dir in "$src"/*/; do
  folder="$(basename "$dir")"
  if [ -z "${rank[$folder]+x}" ]; then
    echo "src/$folder/ has no place in the order of the layers (scripts/check-layers.sh)"
    status=1
  fi
done

while IFS= read -r -d '' file; do
  rel="${file#"$src"/}"
  folder="${rel%%/*}"
  [ "$folder" != "$rel" ] || continue  # a file directly in src/
  [ -n "${rank[$folder]+x}" ] || continue
  while IFS= read -r target; do
    used="${target%%/*}"
    [ -n "${rank[$used]+x}" ] || continue
    if (( rank[$used] > rank[$folder] )); then
      echo "src/$rel: #include \"$target\" ($folder may not use $used)"
      status=1
    fi
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\/[^"]*\)".*/\1/p' "$file")
done < <(find "$src" -type f -print0 | sort -z)

if [ "$status" -ne 0 ]; then
  echo "layer check failed; the layers from the ground up: ${LAYERS[*]}"
fi
exit "$status"
