#!/usr/bin/env bash
# Benchmarks Ostrel on the shared datasets and writes bench/RESULTS.md.
#   bench/run.sh [N] [DATASET:SUPPORT ...] [--no-scaling] [--scaling] [--scaling-only]
#                [--ostrel PATH] [--no-build] [--timeout SEC] [--python-timer] [--out FILE]
# N runs per point (default 5), one at a time. See bench/bench.py for details.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
exec python3 "$here/bench.py" run "$@"
