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

# Every quoted include that names a folder, as "file:target", file by file.
while IFS= read -r line; do
  file="${line%%:*}"
  target="${line#*:}"
  rel="${file#"$src"/}"
  folder="${rel%%/*}"
  used="${target%%/*}"
  [ "$folder" != "$rel" ] || continue  # a file directly in src/
  [ -n "${rank[$folder]+x}" ] && [ -n "${rank[$used]+x}" ] || continue
  if (( rank[$used] > rank[$folder] )); then
    echo "src/$rel: #include \"$target\" ($folder may not use $used)"
    status=1
  fi
done < <(grep -rH '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]*/[^"]*"' "$src" |
           sed 's/^\([^:]*\):[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1:\2/' | sort)

if [ "$status" -ne 0 ]; then
  echo "layer check failed; the layers from the ground up: ${LAYERS[*]}"
fi
exit "$status"
