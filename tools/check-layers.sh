#!/usr/bin/env bash
# Fails when a source file of a layer includes a project header of a layer above it.
# Layers, bottom first: base, model/primitives, model, coder, driver, frame, lib, programs. A file
# may include headers of its own layer and of the layers below; a layer never includes tests/ or
# bench/.
# An include without a folder names a header of the file's own layer: one beside it, or one the
# build writes for that layer (lib/zarvo.h includes "zarvo_version.h", as it is installed).
# Usage: tools/check-layers.sh [SOURCE_ROOT]   (default: the repository this script is in)
set -euo pipefail
root=${1:-"$(cd "$(dirname "$0")/.." && pwd)"}
cd "$root"

layers=(base model/primitives model coder driver frame lib programs)

# Rank of the layer a path belongs to (longest matching folder), or -1 for a path outside them.
rank_of() {
  local path=$1 best=-1 best_len=0 i
  for i in "${!layers[@]}"; do
    local dir=${layers[$i]}
    if [[ $path == "$dir"/* && ${#dir} -gt $best_len ]]; then
      best=$i
      best_len=${#dir}
    fi
  done
  echo "$best"
}

violations=0
while IFS= read -r file; do
  own=$(rank_of "$file")
  [ "$own" -ge 0 ] || continue
  while IFS=: read -r line directive; do
    target=$(sed 's/.*"\(.*\)".*/\1/' <<<"$directive")
    if [[ $target == */* ]]; then included=$(rank_of "$target"); else included=$own; fi
    if [ "$included" -lt 0 ] || [ "$included" -gt "$own" ]; then
      echo "$file:$line: includes \"$target\", which is not in ${layers[$own]} or a layer below it"
      violations=$((violations + 1))
    fi
  done < <(grep -n -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" || true)
done < <(find "${layers[@]}" -type f \( -name '*.h' -o -name '*.cpp' \) | sort -u)

if [ "$violations" -gt 0 ]; then
  echo "$violations upward include(s): a layer may include only its own headers and those of the layers below"
  exit 1
fi
echo "includes point downward: ${layers[*]}"
