#!/usr/bin/env bash
# Runs Ostrel on hostile but valid inputs and prints, for each, the exit
# status, the wall time and peak resident set (/usr/bin/time "%e %M"), the
# report's size and whether its figures are the expected ones.
#   bash bench/hostile.sh [case ...]
# Cases: deep (two sequences of 10,000 itemsets (1): one chain of 10,000
# patterns, a report of about 150 MB), items (item count 50,000,000, a few
# items used), sidefiles (1,000,000 labels, 1,000,000 structure lines, labels
# of 100,000 characters), sequences (1,000,000 sequences), big (a 1.7 GB
# dataset, past the 1.5 GiB view; only when named).
# OSTREL=path runs another binary (e.g. build-asan/Ostrel). Inputs are made
# once in bench/work/hostile/.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
ostrel="${OSTREL:-$root/build/Ostrel}"
if [ ! -x "$ostrel" ]; then
  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build -j 2 --target Ostrel >/dev/null
fi
case "$ostrel" in /*) ;; *) ostrel="$root/$ostrel" ;; esac
work="$root/bench/work/hostile"
mkdir -p "$work"
cases=("$@")
[ ${#cases[@]} -gt 0 ] || cases=(deep items sidefiles sequences)

python3 - "$work" "${cases[@]}" <<'PY'
import os, struct, sys
work, cases = sys.argv[1], sys.argv[2:]

def ints_file(path, chunks):
    # chunks: iterable of lists of ints, written as they come
    if os.path.exists(path):
        return
    with open(path + ".part", "wb") as f:
        for c in chunks:
            f.write(struct.pack("<%di" % len(c), *c))
    os.rename(path + ".part", path)

def text_file(path, lines):
    if os.path.exists(path):
        return
    with open(path + ".part", "w") as f:
        for l in lines:
            f.write(l)
    os.rename(path + ".part", path)

if "deep" in cases:
    seq = [1, -1] * 10000 + [-2]
    ints_file(f"{work}/deep.bin", [seq, seq])
    text_file(f"{work}/deep.trans", ["1\ta\n"])

if "items" in cases:
    ints_file(f"{work}/items.bin",
              [[1, 2, -1, 50000000, -1, -2], [1, -1, 49999999, 50000000, -1, -2], [2, -1, 50000000, -1, -2]])

if "sidefiles" in cases:
    # Items 1..1,000,000 labelled in opposed pairs l<k>_W_x / l<k>_L_x; the
    # data uses items 1..6, where 5 and 6 carry labels of 100,000 characters.
    long_w = "A" * 99996 + "_W_x"
    long_l = "A" * 99996 + "_L_x"
    def labels():
        yield f"5\t{long_w}\n6\t{long_l}\n"
        for k in range(1, 1000001):
            if k in (5, 6):
                continue
            pair = (k + 1) // 2
            yield f"{k}\tl{pair}_{'W' if k % 2 else 'L'}_x\n"
    text_file(f"{work}/sidefiles.trans", labels())
    def structure():
        yield "sequence ids by item\n"
        for k in range(1, 1000001):
            yield " ".join(str(i) for i in range(k % 7, 200, 7)) + "\n"
    text_file(f"{work}/sidefiles.struct", structure())
    data = []
    for s in range(200):
        data.append([1 + s % 2, -1, 3 + s % 2, 5 + s % 2, -1, 1 + (s + 1) % 2, -1, 6 - s % 2, -1, -2])
    ints_file(f"{work}/sidefiles.bin", data)

if "sequences" in cases:
    # 1,000,000 sequences of 2 to 5 itemsets over items 0..19.
    def seqs():
        x = 12345
        for s in range(1000000):
            seq = []
            for j in range(2 + s % 4):
                x = (x * 1103515245 + 12345) & 0x7FFFFFFF
                a = x % 20
                b = (x >> 8) % 20
                seq += ([a, -1] if a == b else [min(a, b), max(a, b), -1])
            seq.append(-2)
            yield seq
    ints_file(f"{work}/sequences.bin", seqs())

if "big" in cases:
    # 1.7 GB of (1)(2) sequences: past the 0x60000000-byte (1.61 GB) view.
    block = [1, -1, 2, -1, -2] * 65536
    count = (1700 * 1000 * 1000) // (len(block) * 4)
    ints_file(f"{work}/big.bin", (block for _ in range(count)))
PY

# name, dataset, support, item count, translate file, structure file, check
run() {
  local name="$1" data="$2" support="$3" items="$4" trans="$5" struct="$6" check="$7"
  local dir="$work/run-$name"
  rm -rf "$dir"
  mkdir -p "$dir"
  local status=0
  (cd "$dir" && /usr/bin/time -o time.txt -f "%e %M" "$ostrel" "$work/$data" "$support" "$items" "$name" \
      "$work/$trans" "$work/$struct" >stdout.txt 2>stderr.txt) || status=$?
  read -r secs kb <"$dir/time.txt" || true
  local report="$dir/FrequentPatterns_$name.txt"
  local bytes=0
  [ -f "$report" ] && bytes=$(stat -c %s "$report")
  local verdict
  verdict="$(cd "$dir" && eval "$check" 2>&1)" || verdict="FAILED: $verdict"
  printf '%-10s status %-3s %8s s %9s MB %12s report bytes  %s\n' "$name" "$status" "$secs" \
    "$(awk -v k="$kb" 'BEGIN{printf "%.1f", k/1024}')" "$bytes" "$verdict"
}

# The report holds its header, one line per pattern and the summary line.
report_ok='r=FrequentPatterns_$name.txt; n=$(tail -n 1 $r | sed "s/.*Patterns:\([0-9]*\).*/\1/"); l=$(wc -l <$r); [ "$(head -1 $r)" = CLOSED ] && [ $((n + 1)) -eq "$l" ] && echo "report of $n patterns well formed"'

for c in "${cases[@]}"; do
  case "$c" in
    deep)
      name=deep run deep deep.bin 1.0 1 deep.trans none \
        'grep -q "^Total of 10000 large items.$" stdout.txt && grep -q "^Large 10000 : 1$" stdout.txt &&
         [ "$(wc -l <FrequentPatterns_deep.txt)" -eq 10001 ] &&
         [ "$(sed -n 2p FrequentPatterns_deep.txt | cut -f1 | wc -c)" -eq 30003 ] &&
         echo "10,000 patterns, deepest line of 30,002 characters"' ;;
    items)
      name=items run items items.bin 0.6 50000000 none none \
        'grep -q "^Total of 5 large items.$" stdout.txt && echo "5 patterns"' ;;
    sidefiles)
      name=sidefiles run sidefiles sidefiles.bin 0.5 1000000 sidefiles.trans sidefiles.struct \
        "name=sidefiles; $report_ok"' && [ ! -s stderr.txt ] && awk -F"\t" "/^<\\(AAAA/ && length(\$1) > 100000 {n++} END {exit !(n > 0)}" FrequentPatterns_sidefiles.txt &&
         echo "with 100,000-character labels, no side-file warning"' ;;
    sequences)
      name=sequences run sequences sequences.bin 0.01 19 none none "name=sequences; $report_ok" ;;
    big)
      name=big run big big.bin 1.0 2 none none \
        'grep -q "larger than the view limit" stderr.txt && grep -q "^Total of 3 large items.$" stdout.txt &&
         echo "trimmed to the view, 3 patterns"' ;;
    *) echo "unknown case $c" >&2; exit 2 ;;
  esac
done
