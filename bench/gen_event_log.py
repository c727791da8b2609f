#!/usr/bin/env python3
"""Writes a large event log (CSV with a header) for the event-log reader's
benchmark.

usage: gen_event_log.py OUT.csv [--rows N] [--seed S]

The shape of an export of orders: rows sorted by time over one year (so the
rows of a customer are spread over the whole file), 1 row in 50 out of
order, customer ids "C<number>" (N / 25 customers, a Zipf-like few of them
frequent), product names "product <number>" over 5,000 products (some with a
comma, so quoted), ISO 8601 date-times to the second with an offset, a
quantity column the miner ignores, and ties (several products in one
order). The output depends only on the seed (Python's Mersenne Twister).
"""
import datetime
import random
import sys


def main(argv):
    out = argv[1]
    rows = 3_000_000
    seed = 1
    args = argv[2:]
    while args:
        if args[0] == "--rows":
            rows = int(args[1])
        elif args[0] == "--seed":
            seed = int(args[1])
        else:
            sys.exit(f"unknown argument {args[0]}")
        args = args[2:]
    rng = random.Random(seed)
    customers = max(1, rows // 25)
    products = [f"product {k}" if k % 7 else f'"product {k}, large"' for k in range(5000)]
    start = 1704067200  # 2024-01-01T00:00:00Z
    step = 365 * 86400 / rows
    with open(out, "w", newline="") as f:
        f.write("order_time,customer,product,quantity\r\n")
        t = 0.0
        written = 0
        lines = []
        while written < rows:
            t += step * rng.randint(1, 3)
            who = f"C{int(customers * rng.random() ** 2)}"
            stamp = start + int(t)
            if rng.randint(0, 49) == 0:
                stamp -= rng.randint(1, 86400)
            when = _iso(stamp)
            for _ in range(min(rng.randint(1, 3), rows - written)):
                lines.append(f"{when},{who},{products[int(5000 * rng.random() ** 3)]},{rng.randint(1, 9)}\r\n")
                written += 1
            if len(lines) >= 10000:
                f.writelines(lines)
                lines = []
        f.writelines(lines)


_PLUS_ONE = datetime.timezone(datetime.timedelta(hours=1))


def _iso(seconds):
    """The instant as an ISO 8601 date-time at +01:00."""
    return datetime.datetime.fromtimestamp(seconds, _PLUS_ONE).isoformat()


if __name__ == "__main__":
    main(sys.argv)
