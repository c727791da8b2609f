#!/usr/bin/env bash
# ostrel-mine under time constraints against the same run without them, on
# the benchmark points of SIGN, FIFA and MSNBC, timed in pairs by farm-bench
# (constrained, unconstrained, constrained, ...): pattern counts, median wall
# seconds of each and the median of the pairs' ratios, on one thread and on
# the default threads. A maximum gap of 1e9 rules nothing out (the run is
# the plain mining's); one of the longest sequence's span less 1 rules out
# almost nothing and is mined under the bound.
#   bench/constraints.sh [RUNS] [--out FILE]
# With --out, the table replaces the section between the markers
# "<!-- constraints -->" and "<!-- /constraints -->" in FILE (appended when
# absent); otherwise it goes to standard output.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
runs=5
out=""
while [ $# -gt 0 ]; do
  case "$1" in
    --out) out="$2"; shift 2 ;;
    *) runs="$1"; shift ;;
  esac
done
mine="$root/build/tools/ostrel-mine"
data="${OSTREL_DATASETS:-$root/../shared/datasets}"
[ -x "$mine" ] || { echo "bench/constraints.sh: build ostrel-mine first ($mine)" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The median of a row of farm-bench's report ("A wall s", "A/B wall").
median() { awk -v row="$1" 'index($0, row) == 1 { n = split($0, f, " "); print f[n - 1] }' "$2"; }

table="$work/table.md"
{
  echo "## Time constraints: ostrel-mine with --max-gap against none"
  echo
  echo "- date: $(date -u '+%Y-%m-%d %H:%M UTC'); $(nproc) cores; built from $(git -C "$root" rev-parse --short HEAD)"
  echo "- runs: $runs pairs per row after one uncounted run of each, interleaved by farm-bench; wall figures are medians, the ratio is the median of the pairs' ratios"
  echo "- threads: \`1\` is -t 1, \`default\` leaves it to ostrel-mine; a gap of 1e9 rules nothing out (the run is the unconstrained mining's); a gap of the longest sequence's span less 1 (92 on SIGN, 98 on FIFA and MSNBC) rules out almost nothing, and is mined under the bound"
  echo "- command: \`bench/constraints.sh $runs --out bench/RESULTS.md\`"
  echo
  echo "| point | threads | bound | patterns | unconstrained patterns | constrained wall s | unconstrained wall s | ratio |"
  echo "|---|---|---|---:|---:|---:|---:|---:|"
} >"$table"
for point in SIGN:0.1 FIFA:0.1 MSNBC:0.01; do
  name="${point%%:*}"
  support="${point##*:}"
  file="$data/$name.txt"
  [ -f "$file" ] || { echo "bench/constraints.sh: no $file" >&2; exit 1; }
  "$mine" -s "$support" -o "$work/plain.txt" "$file"
  plain=$(wc -l <"$work/plain.txt")
  # Positions: the longest sequence's span is its itemsets less one.
  span=$(awk '{ n = 0; for (i = 1; i <= NF; i++) if ($i == -1) n++; if (n > m) m = n } END { print m - 1 }' "$file")
  for threads in 1 default; do
    t=()
    [ "$threads" = default ] || t=(-t "$threads")
    for gap in 1 2 $((span - 1)) 1e9; do
      "$mine" -s "$support" "${t[@]}" --max-gap "$gap" -o "$work/bound.txt" "$file"
      found=$(wc -l <"$work/bound.txt")
      farm-bench -n "$runs" --timeout 600 \
        --vs "$mine -s $support ${t[*]} -o $work/b.txt $file" \
        -- "$mine" -s "$support" "${t[@]}" --max-gap "$gap" -o "$work/a.txt" "$file" >"$work/fb.txt" 2>&1
      printf '| %s | %s | --max-gap %s | %s | %s | %s | %s | %s |\n' "$point" "$threads" "$gap" \
        "$(printf "%'d" "$found")" "$(printf "%'d" "$plain")" "$(median "A wall s" "$work/fb.txt")" \
        "$(median "B wall s" "$work/fb.txt")" "$(median "A/B wall" "$work/fb.txt")" >>"$table"
    done
  done
done

if [ -z "$out" ]; then
  cat "$table"
  exit 0
fi
python3 - "$out" "$table" <<'EOF'
import sys
path, table = sys.argv[1], open(sys.argv[2]).read()
block = "<!-- constraints -->\n" + table + "<!-- /constraints -->\n"
try:
    text = open(path).read()
except FileNotFoundError:
    text = ""
start, end = text.find("<!-- constraints -->"), text.find("<!-- /constraints -->")
if start >= 0 and end > start:
    text = text[:start] + block + text[end + len("<!-- /constraints -->\n"):]
else:
    text = text.rstrip("\n") + "\n\n" + block
open(path, "w").write(text)
EOF
