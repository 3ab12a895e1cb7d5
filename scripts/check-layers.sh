#!/usr/bin/env bash
# Keeps the folders of src/ in layers, and the rooms inside a layer in their
# order: a file may include files of its own room, of the rooms below it in
# its layer and of the layers below its own, never of a room or layer above.
#   bash scripts/check-layers.sh [SRC_DIR]      (default: src/ of this tree)
# Every spelling of an include is followed: "layer/room/file.hpp", a path
# relative to the including file ("../room/file.hpp", "file.hpp") and
# <layer/room/file.hpp>.  Each include that reaches up is printed as
#   src/FILE: #include "TARGET" (A may not use B)
# and the check exits 1; a folder that has no place in the orders below is an
# error too, so that a new layer or room is given its place.
set -euo pipefail

# The layers from the ground up; this is the only place the order is written.
LAYERS=(core json output store numeric run job data relmat model engine results drivers api)

# The rooms of a layer from the ground up, for the layers that are ordered
# inside.  The rooms of core/ use each other both ways and have no order; a
# layer without an entry here keeps its files directly in its folder.
declare -A ROOMS=(
  [output]="tables forms registry"
  [numeric]="sorting special_functions packed sparse"
  [job]="vocabulary model_functions formula statements definitions terms standardise predict options"
  [data]="identifiers transformations reading bases summary"
  [relmat]="dense ainverse pedigree_file pedigree user_matrices genomic"
  [model]="parameters structure_evaluation structures parameter_files variance_model terms design"
  [engine]="equations ordering structure_derivatives pass absorption working_variables scores update outliers prediction_rows glm fit imputation"
  [results]="diagnostics components solutions wald genomic selection prediction vpredict report"
)

src="${1:-$(cd "$(dirname "$0")/.." && pwd)/src}"
[ -d "$src" ] || { echo "no such folder: $src" >&2; exit 2; }
src="$(cd "$src" && pwd)"

status=0
declare -A rank room_rank
for i in "${!LAYERS[@]}"; do rank[${LAYERS[$i]}]=$i; done
for layer in "${!ROOMS[@]}"; do
  i=0
  for room in ${ROOMS[$layer]}; do room_rank[$layer/$room]=$i; i=$((i + 1)); done
done

for dir in "$src"/*/; do
  folder="$(basename "$dir")"
  if [ -z "${rank[$folder]+x}" ]; then
    echo "src/$folder/ has no place in the order of the layers (scripts/check-layers.sh)"
    status=1
  elif [ -n "${ROOMS[$folder]+x}" ]; then
    for sub in "$dir"*/; do
      [ -d "$sub" ] || continue
      room="$(basename "$sub")"
      if [ -z "${room_rank[$folder/$room]+x}" ]; then
        echo "src/$folder/$room/ has no place in the order of the rooms of $folder (scripts/check-layers.sh)"
        status=1
      fi
    done
  fi
done

# The layer and room of a path below src/ into the named variables (room "-"
# for a file directly in a layer folder or in a layer without ordered rooms).
place() {
  local -n layer_out="$2" room_out="$3"
  local rest="${1#*/}"
  layer_out="${1%%/*}"
  room_out="-"
  if [ -n "${ROOMS[$layer_out]+x}" ] && [ "$rest" != "${rest#*/}" ]; then room_out="${rest%%/*}"; fi
}

# Every include, as "file<TAB>spelling<TAB>target", file by file.
while IFS=$'\t' read -r file spelled target; do
  rel="${file#"$src"/}"
  [ "$rel" != "${rel#*/}" ] || continue  # a file directly in src/
  case "$spelled" in
    '<'*) path="$target"; [ -n "${rank[${target%%/*}]+x}" ] || continue ;;
    *)
      first="${target%%/*}"
      if [ "$first" != "$target" ] && [ -n "${rank[$first]+x}" ] && [ "${target#./}" = "$target" ]; then
        path="$target"
      else
        # relative to the including file; outside src/ (or not found) is not ours
        path="$(realpath -m --relative-to="$src" "$(dirname "$file")/$target")"
        case "$path" in ../*) continue ;; esac
        [ -e "$src/$path" ] || [ "${target#../}" != "$target" ] || continue
      fi
      ;;
  esac
  place "$rel" folder from_room
  place "$path" used to_room
  [ -n "${rank[$folder]+x}" ] && [ -n "${rank[$used]+x}" ] || continue
  if (( rank[$used] > rank[$folder] )); then
    echo "src/$rel: #include $spelled ($folder may not use $used)"
    status=1
  elif [ "$used" = "$folder" ] && [ "$from_room" != "-" ] && [ "$to_room" != "-" ] &&
       [ -n "${room_rank[$folder/$from_room]+x}" ] && [ -n "${room_rank[$used/$to_room]+x}" ] &&
       (( room_rank[$used/$to_room] > room_rank[$folder/$from_room] )); then
    echo "src/$rel: #include $spelled ($folder/$from_room may not use $used/$to_room)"
    status=1
  fi
done < <(grep -rH --include='*.cpp' --include='*.hpp' --include='*.h' --include='*.c' \
           -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*("[^"]*"|<[^>]*/[^>]*>)' "$src" |
         sed -E 's/^([^:]*):[[:space:]]*#[[:space:]]*include[[:space:]]*(("([^"]*)")|(<([^>]*)>)).*/\1\t\2\t\4\6/' | sort)

if [ "$status" -ne 0 ]; then
  echo "layer check failed; the layers from the ground up: ${LAYERS[*]}"
fi
exit "$status"
