#!/usr/bin/env bash
# Mines generated binary datasets of 1, 2 and 4 GiB (bench/gen_large.cpp, one
# seed, one relative support) with ostrel-mine, on one thread and on the
# default threads, and prints a table: size, sequences, patterns, wall, peak
# resident memory, and the dataset's bytes plus the tree's (64 bytes a
# pattern, the tree's bound per pattern). Ostrel's own view limit is 1.5 GiB:
# the 2 and 4 GiB files are past it.
#
# usage: bench/past_view_limit.sh [BUILD_DIR] [SIZES_GIB...]
# Env: SUPPORT (default 0.01), CAP_KB (ulimit -v, default 12 GB), CORE (the
# one-thread runs' core, default 7), CORES (the default-thread runs', 0-7),
# LOCK (default /work/wt/bench.lock; none: no lock).
# The generated files go under bench/work and are deleted when done.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
shift || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1 2 4)
support=${SUPPORT:-0.01}
cap=${CAP_KB:-12000000}
core=${CORE:-7}
cores=${CORES:-0-7}
lock=${LOCK:-/work/wt/bench.lock}
mine=$build/tools/ostrel-mine
work=$here/work/past_view_limit
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
c++ -O2 -std=c++20 "$here/gen_large.cpp" -o "$work/gen_large"

# run SHARED|EXCLUSIVE CPUS OUT ARGS...: ostrel-mine under /usr/bin/time -v,
# the address space capped; prints "wall_s peak_kib status".
run() {
  local mode=$1 cpus=$2 out=$3
  shift 3
  local -a locked=()
  if [ "$lock" != none ]; then
    if [ "$mode" = shared ]; then locked=(flock -s "$lock"); else locked=(flock -x "$lock"); fi
  fi
  "${locked[@]}" taskset -c "$cpus" bash -c 'ulimit -v '"$cap"'; exec /usr/bin/time -v "$@"' _ \
    "$mine" -q -s "$support" -o "$out" "$@" 2>"$out.time" || true
  local wall rss status
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, t, ":"); s = 0; for (i = 1; i <= n; ++i) s = s * 60 + t[i]; print s}' "$out.time")
  rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$out.time")
  status=$(awk -F': ' '/Exit status/ {print $2}' "$out.time")
  echo "$wall $rss $status"
}

echo "uptime: $(uptime)"
echo "support $support, ostrel-mine $(git -C "$here" rev-parse --short HEAD)"
echo
echo "| size | sequences | patterns | threads | wall s | peak RSS MiB | dataset + tree MiB | peak / (dataset + tree) |"
echo "|---|---|---|---|---|---|---|---|"
for g in "${sizes[@]}"; do
  data=$work/large-$g.bin
  read -r sequences bytes < <("$work/gen_large" "$data" $((g << 30)))
  for threads in 1 default; do
    out=$work/out-$g-$threads.txt
    if [ "$threads" = 1 ]; then
      read -r wall rss status < <(run shared "$core" "$out" -t 1 "$data")
    else
      read -r wall rss status < <(run exclusive "$cores" "$out" "$data")
    fi
    if [ "$status" != 0 ]; then
      echo "| $g GiB | $sequences | failed: status $status, $(grep -v '^\s' "$out.time" | head -1) | $threads | $wall | $((rss / 1024)) | | |"
      rm -f "$out" "$out.time"
      continue
    fi
    patterns=$(wc -l <"$out")
    [ "$threads" = 1 ] && cp "$out" "$work/one-thread.txt"
    # The threads must find what one thread found, byte for byte.
    [ "$threads" = 1 ] || cmp -s "$out" "$work/one-thread.txt" || echo "MISMATCH: $g GiB, $threads threads" >&2
    awk -v g="$g" -v seqs="$sequences" -v pats="$patterns" -v t="$threads" -v wall="$wall" -v rss="$rss" -v bytes="$bytes" \
      'BEGIN { bound = (bytes + 64 * pats) / 1048576; peak = rss / 1024;
               printf "| %d GiB | %d | %d | %s | %.2f | %.0f | %.0f | %.2f |\n", g, seqs, pats, t, wall, peak, bound, peak / bound }'
    rm -f "$out" "$out.time"
  done
  rm -f "$data" "$work/one-thread.txt"
done
