#!/bin/sh
# Speed of the virtual board: virtual time per wall time over the learning phase and about eight
# detection cycles of the real image (about 14 s of learning, 1.3 s per cycle under the cycle
# model), a few runs; with the instructions each acceleration accounted for (polling loops
# fast-forwarded, counting-loop turns skipped) and the blocks really run per wall second.
# Extra arguments go to the board (--no-loop-skip, --no-fast-forward, --timing instructions).
# Prints figures only; it passes or fails on nothing but a missing build.
#   usage: bench/board_ratio.sh [RUNS [BOARD OPTION...]]   (from the repository root, after
#          'make host')
set -eu
board=build/host/quarvel-board
image=build/target/quarvel.elf
runs=${1:-3}
[ "$#" -gt 0 ] && shift
for f in "$board" "$image"; do
  [ -x "$f" ] || [ -f "$f" ] || { echo "board_ratio: $f is missing; run 'make host' first" >&2; exit 2; }
done
seconds=25
echo "quarvel-board, $seconds s of virtual time (learning + about 8 detection cycles), $runs runs"
i=1
while [ "$i" -le "$runs" ]; do
  "$board" "$image" --seconds "$seconds" --uart /dev/null --stats "$@" 2>&1 >/dev/null |
    awk -v run="$i" -F': ' '
      /^(wall time|ratio|instructions|blocks run|instructions fast-forwarded \(polling loops\)|instructions skipped \(counting loops\)):/ { v[$1] = $2 }
      END {
        w = v["wall time"]
        printf "run %d: ratio %s, wall %s, %s instructions (%.0f million per second); " \
               "fast-forwarded %s, skipped %s; %s blocks run (%.1f million per second)\n",
               run, v["ratio"], w, v["instructions"], v["instructions"] / w / 1e6,
               v["instructions fast-forwarded (polling loops)"],
               v["instructions skipped (counting loops)"], v["blocks run"], v["blocks run"] / w / 1e6
      }'
  i=$((i + 1))
done
