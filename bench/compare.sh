#!/usr/bin/env bash
# Builds the current tree and a baseline commit (default 801193d) side by side
# and runs both, interleaved, on every benchmark point; writes the comparison.
#   bench/compare.sh [N] [DATASET:SUPPORT ...] [--baseline COMMIT] [--threads LIST]
#                    [--no-scaling] [--scaling-threads LIST] [--out FILE]
# See bench/bench.py for details.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
exec python3 "$here/bench.py" compare "$@"
