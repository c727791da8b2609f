#!/usr/bin/env bash
# Builds the fuzz targets with clang in build-fuzz and runs each of them for
# the given number of seconds on a scratch copy of its seed corpus.
#   bash fuzz/run.sh [seconds-per-target] [target ...]
# FUZZ_WORKERS=N runs N processes per target (default 1). New corpus entries
# stay in the scratch copy (FUZZ_KEEP=DIR keeps the scratch directories under
# DIR). Fails when any target reports a crash, a timeout (a unit running past
# 25 s), a leak or memory exhaustion; the reproducing inputs are left in the
# printed directory. Slow units (past 10 s, which a loaded machine can produce
# on a sanitizer build) are listed but do not fail the run.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_mining fuzz_sidefiles fuzz_labels fuzz_report fuzz_mine_input fuzz_totext)
workers="${FUZZ_WORKERS:-1}"

command -v clang++ >/dev/null || { echo "fuzz/run.sh needs clang++" >&2; exit 1; }
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTREL_TESTS=OFF >/dev/null
cmake --build build-fuzz -j 2 --target "${targets[@]}"

declare -A max_len=([fuzz_mining]=4096 [fuzz_sidefiles]=8192 [fuzz_labels]=4096 [fuzz_report]=8192 [fuzz_mine_input]=4096 [fuzz_totext]=4096)
base="${FUZZ_KEEP:-}"
if [ -z "$base" ]; then
  base="$(mktemp -d "${TMPDIR:-/tmp}/ostrel-fuzz-run-XXXXXX")"
fi
mkdir -p "$base"
base="$(cd "$base" && pwd)"
failed=0
for t in "${targets[@]}"; do
  work="$base/$t"
  mkdir -p "$work/corpus" "$work/artifacts"
  cp -n fuzz/corpus/"$t"/* "$work/corpus/" 2>/dev/null || true
  dict=()
  [ -f "fuzz/$t.dict" ] && dict=(-dict="$PWD/fuzz/$t.dict")
  echo "== $t: ${seconds}s x $workers process(es), corpus $work/corpus"
  status=0
  (
    cd "$work"
    if [ "$workers" -gt 1 ]; then
      "$OLDPWD/build-fuzz/fuzz/$t" -jobs="$workers" -workers="$workers" -max_total_time="$seconds" \
        -timeout=25 -report_slow_units=10 -rss_limit_mb=2048 -max_len="${max_len[$t]}" -print_final_stats=1 \
        -artifact_prefix="$work/artifacts/" "${dict[@]}" "$work/corpus" >"$work/log" 2>&1
    else
      "$OLDPWD/build-fuzz/fuzz/$t" -max_total_time="$seconds" \
        -timeout=25 -report_slow_units=10 -rss_limit_mb=2048 -max_len="${max_len[$t]}" -print_final_stats=1 \
        -artifact_prefix="$work/artifacts/" "${dict[@]}" "$work/corpus" >"$work/log" 2>&1
    fi
  ) || status=$?
  cat "$work"/log "$work"/fuzz-*.log 2>/dev/null | grep -E "^(stat::|Done|INFO: -max_total_time)|^#[0-9]+.*DONE" | sort -u | head -20 || true
  found="$(ls "$work/artifacts" 2>/dev/null | grep -E '^(crash|timeout|leak|oom)-' || true)"
  slow="$(ls "$work/artifacts" 2>/dev/null | grep -E '^slow-unit-' || true)"
  [ -z "$slow" ] || echo "-- $t: slow units (not failures) in $work/artifacts: $(echo $slow)"
  if [ "$status" -ne 0 ] || [ -n "$found" ]; then
    echo "!! $t failed (status $status); inputs in $work/artifacts, log in $work/log" >&2
    tail -n 60 "$work/log" "$work"/fuzz-*.log 2>/dev/null >&2 || true
    failed=1
  fi
done
[ -n "${FUZZ_KEEP:-}" ] || { [ "$failed" -ne 0 ] || rm -rf "$base"; }
exit "$failed"
