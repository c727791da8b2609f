#!/usr/bin/env bash
# The event-log reader on a large log: wall time and peak resident memory of
# ostrel-mine --events, reading only (a threshold nothing reaches) and
# mining at 1 %, on the log of bench/gen_event_log.py (ROWS rows, seed 1).
# usage: bench/event_log_bench.sh [BUILD_DIR]   (ROWS=3000000 by default)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
rows="${ROWS:-3000000}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
python3 bench/gen_event_log.py "$work/log.csv" --rows "$rows" --seed 1
echo "log: $rows rows, $(stat -c %s "$work/log.csv") bytes"
cols=(--events --sequence customer --time order_time --item product)
for run in 1 2 3; do
  /usr/bin/time -f "read only: %e s, %M KB resident" "$build/tools/ostrel-mine" "${cols[@]}" -c 2147483647 \
    -o "$work/none" "$work/log.csv"
  /usr/bin/time -f "mined at 1 %%: %e s, %M KB resident" "$build/tools/ostrel-mine" "${cols[@]}" -s 1% \
    -o "$work/out" "$work/log.csv"
done
echo "patterns at 1 %: $(wc -l < "$work/out")"
