"""zolt(close) OVER (PARTITION BY symbol ORDER BY day) beside row_number()
over the same window and an AVG-based formulation, on a throwaway server.

    bench_postgresql.py --library libzolt.so.0 --module zolt.so --script zolt--V.sql --control zolt.control
        [--rows 10000000] [--tickers 1000] [--repeat 3]

Prints each query's best time of --repeat runs and its ratio to
row_number()'s. Each query sums its window's values, so that every value
is computed and the result is one row; the table is sorted by
(symbol, day) in memory (work_mem 2GB).
"""

import argparse
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
import check_sql  # noqa: E402

WINDOW = "OVER (PARTITION BY symbol ORDER BY day)"
QUERIES = (
    ("row_number()", "SELECT sum(v) FROM (SELECT row_number() %s AS v FROM prices) s" % WINDOW),
    ("zolt(close)", "SELECT sum(v) FROM (SELECT zolt(close) %s AS v FROM prices) s" % WINDOW),
    ("avg(close) ROWS 14", "SELECT sum(v) FROM (SELECT avg(close) OVER (PARTITION BY symbol ORDER BY day "
                           "ROWS BETWEEN 14 PRECEDING AND CURRENT ROW) AS v FROM prices) s"),
)


def main():
    parser = argparse.ArgumentParser()
    for name in ("library", "module", "script", "control"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--rows", type=int, default=10_000_000)
    parser.add_argument("--tickers", type=int, default=1000)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="zolt-pg-bench-")
    pg = check_sql.Postgres(work, args)
    try:
        pg.start()
        setup = ("SET work_mem = '2GB'; CREATE EXTENSION zolt; "
                 "CREATE TABLE prices AS SELECT 'T' || (i %% %d) AS symbol, date '2000-01-01' + (i / %d) AS day, "
                 "(100 + 10 * sin(i / 7.0) + random())::real AS close FROM generate_series(0, %d) i;"
                 % (args.tickers, args.tickers, args.rows - 1))
        pg.psql(setup)
        pg.psql("VACUUM ANALYZE prices")
        times = {}
        for name, sql in QUERIES:
            best = None
            for _ in range(args.repeat):
                start = time.perf_counter()
                pg.psql("SET work_mem = '2GB'; SET max_parallel_workers_per_gather = 0; " + sql)
                elapsed = time.perf_counter() - start
                best = elapsed if best is None else min(best, elapsed)
            times[name] = best
        base = times["row_number()"]
        print("%d rows, %d tickers, best of %d:" % (args.rows, args.tickers, args.repeat))
        for name, _ in QUERIES:
            print("  %-20s %7.2f s  %.2fx row_number()" % (name, times[name], times[name] / base))
    finally:
        pg.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
