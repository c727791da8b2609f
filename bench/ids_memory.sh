#!/usr/bin/env bash
# The cost of ostrel-mine --show-ids: median wall time and peak RSS of each
# point with and without it, interleaved (without, with, without, ...), at
# 1 and 8 threads, writing to a file in bench/work. The README's table of
# --show-ids comes from this.
#
#   bench/ids_memory.sh [RUNS] [DATASET:SUPPORT ...]   (default 3 runs, SIGN:0.1 BMS1:0.0006)
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${1:-3}"
shift || true
points=("$@")
[ ${#points[@]} -gt 0 ] || points=(SIGN:0.1 BMS1:0.0006)
mine="${OSTREL_MINE:-build/tools/ostrel-mine}"
data="${OSTREL_DATASETS:-../shared/datasets}"
work=bench/work
mkdir -p "$work"
median() { sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
echo "| point | threads | patterns | wall s | with --show-ids | peak RSS MiB | with --show-ids | output MiB | with --show-ids |"
echo "|---|---|---:|---:|---:|---:|---:|---:|---:|"
for point in "${points[@]}"; do
  name="${point%%:*}" support="${point#*:}"
  for threads in 1 8; do
    : > "$work/ids.plain" ; : > "$work/ids.with"
    for ((r = 0; r < runs; r++)); do
      for mode in plain with; do
        flag=(); [ "$mode" = with ] && flag=(--show-ids)
        /usr/bin/time -f "%e %M" -o "$work/ids.time" "$mine" "${flag[@]}" -t "$threads" -s "$support" \
          "$data/$name.txt" -o "$work/ids.out.$mode"
        cat "$work/ids.time" >> "$work/ids.$mode"
      done
    done
    patterns=$(wc -l < "$work/ids.out.plain")
    row="| $name:$support | $threads | $patterns"
    for field in 1 2; do
      for mode in plain with; do
        v=$(cut -d' ' -f$field "$work/ids.$mode" | median)
        [ $field = 2 ] && v=$(awk -v k="$v" 'BEGIN {printf "%.1f", k / 1024}')
        row="$row | $v"
      done
    done
    for mode in plain with; do
      row="$row | $(awk -v b="$(stat -c %s "$work/ids.out.$mode")" 'BEGIN {printf "%.1f", b / 1048576}')"
    done
    echo "$row |"
  done
done
rm -f "$work"/ids.*
