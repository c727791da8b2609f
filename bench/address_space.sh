#!/usr/bin/env bash
# The smallest `ulimit -v` at which Ostrel completes each point, by bisection,
# and the time at 1.2 times it, for one or more binaries.
#   bench/address_space.sh [--ostrel PATH[=LABEL] ...] [--baseline COMMIT] [--build]
#                          [--points SIGN:0.05,FIFA:0.1] [--threads 1,8] [--runs N]
#                          [--timeout SEC] [--resolution KB] [--out FILE]
# See bench/address_space.py for details.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
exec python3 "$here/address_space.py" "$@"
