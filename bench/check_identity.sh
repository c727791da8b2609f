#!/usr/bin/env bash
# Compares Ostrel's outputs (time figures masked) with bench/digests.txt.
#   bench/check_identity.sh [--record] [DATASET:SUPPORT ...] [--threads 1,3,8] [--ostrel PATH] [--no-build]
# Exits 1 listing the points that differ; --record writes bench/digests.txt.
# --threads runs each point with each of the thread counts given.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
exec python3 "$here/bench.py" identity "$@"
