#!/usr/bin/env bash
# The simulator's parts depend one way: each part includes headers of itself and the parts below
# it only. Prints every include that breaks that, and fails if there is one.
set -euo pipefail
simulator=${1:?usage: simulator_layers.sh SIMULATOR_DIR}

# part: the parts it may include.
declare -A allowed=(
  [core]="core"
  [devices]="core devices"
  [peripherals]="core devices peripherals"
  [board]="core devices peripherals board"
  [debug]="core devices peripherals board debug"
  [cli]="core devices peripherals board debug cli"
)

status=0
checked=0
for dir in "$simulator"/*/; do
  part=$(basename "$dir")
  if [ -z "${allowed[$part]+set}" ]; then
    echo "simulator_layers: $part/ is not a known part; add it to the table in $0" >&2
    status=1
    continue
  fi
  for file in "$dir"*.h "$dir"*.cpp; do
    [ -e "$file" ] || continue
    checked=$((checked + 1))
    while IFS= read -r line; do
      used=${line%%/*}
      if [[ " ${allowed[$part]} " != *" $used "* ]]; then
        echo "simulator_layers: $part/$(basename "$file") includes \"$line\": $part may use only ${allowed[$part]}" >&2
        status=1
      fi
    done < <(sed -n 's/^#include "\([a-z_]*\/[^"]*\)".*/\1/p' "$file")
  done
done
# The engine stays behind the core's facade: no header that another part includes brings in
# Unicorn's headers, directly or through other core headers.
declare -A engine_seen=()
brings_engine() {  # core header path relative to the simulator: 0 when it reaches the engine
  local header=$1 included
  [ -n "${engine_seen[$header]+set}" ] && return "${engine_seen[$header]}"
  engine_seen[$header]=1
  [ -e "$simulator/$header" ] || return 1
  if grep -q '^#include <unicorn/' "$simulator/$header"; then
    engine_seen[$header]=0
    return 0
  fi
  while IFS= read -r included; do
    if brings_engine "$included"; then
      engine_seen[$header]=0
      return 0
    fi
  done < <(sed -n 's/^#include "\(core\/[^"]*\)".*/\1/p' "$simulator/$header")
  return 1
}
for dir in "$simulator"/*/; do
  part=$(basename "$dir")
  [ "$part" = core ] && continue
  for file in "$dir"*.h "$dir"*.cpp; do
    [ -e "$file" ] || continue
    while IFS= read -r header; do
      if brings_engine "$header"; then
        echo "simulator_layers: $part/$(basename "$file") includes \"$header\", which brings in the engine's headers: use the core's facade (core/cpu.h)" >&2
        status=1
      fi
    done < <(sed -n 's/^#include "\(core\/[^"]*\)".*/\1/p' "$file")
  done
done

echo "simulator_layers: $checked files checked"
exit "$status"
