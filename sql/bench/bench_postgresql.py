"""zolt(close) OVER (PARTITION BY symbol ORDER BY day) beside row_number()
over the same window, a built-in aggregate on it and the AVG-based
formulation, on a throwaway server.

    bench_postgresql.py --library libzolt.so.0 --module zolt.so --script zolt--V.sql --control zolt.control
        [--rows 10000000] [--tickers 1000] [--repeat 3]

The server is the tests' (sql/tests/throwaway_postgres.py): a private
installation in a temporary folder, listening only on a Unix socket
there, stopped and removed at the end whatever happens. The table is
window_bench.py's, made by the server (generate_series); its primary key
includes close, so that every query reads the index alone, in window
order, without a sort. The queries run in one process (no parallel
workers) with work_mem 2GB: pin the run to a core (taskset -c N; the
server inherits it). Prints each query's best time of --repeat runs and
its ratio to row_number()'s.
"""

import os
import shutil
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests"))
import throwaway_postgres  # noqa: E402
import window_bench  # noqa: E402

SETTINGS = "SET work_mem = '2GB'; SET max_parallel_workers_per_gather = 0; "


def main():
    args = window_bench.arguments(__doc__, "library", "module", "script", "control").parse_args()
    window_bench.stop_cleanly()
    work = tempfile.mkdtemp(prefix="zolt-pg-bench-")
    pg = throwaway_postgres.Postgres(work, args)
    try:
        pg.start()
        start = time.perf_counter()
        pg.psql(SETTINGS + "CREATE EXTENSION zolt; "
                "CREATE TABLE prices (symbol text NOT NULL, day date NOT NULL, close real, "
                "PRIMARY KEY (symbol, day) INCLUDE (close)); "
                "INSERT INTO prices SELECT 'T' || (i %% %d), date '2000-01-01' + (i / %d), "
                "100 + 10 * sin(i / 7.0) + random() FROM generate_series(0, %d) i;"
                % (args.tickers, args.tickers, args.rows - 1))
        pg.psql("VACUUM ANALYZE prices")
        version = pg.psql("SHOW server_version")[0][0]
        print("loaded in %.1f s, PostgreSQL %s" % (time.perf_counter() - start, version))
        for name, sql in window_bench.QUERIES:
            plan = pg.psql(SETTINGS + "EXPLAIN (COSTS OFF) " + window_bench.consumed(sql))
            print("  plan of %s: %s" % (name, "; ".join(",".join(line).strip() for line in plan)))
        window_bench.run(args, lambda sql: pg.psql(SETTINGS + sql)[0], "PostgreSQL %s" % version)
    finally:
        pg.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
