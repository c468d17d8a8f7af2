"""zolt(close) OVER (PARTITION BY symbol ORDER BY day) beside row_number()
over the same window, a built-in aggregate on it and the AVG-based
formulation, in one SQLite database file in a temporary folder.

    bench_sqlite.py --extension zolt.so [--rows 10000000] [--tickers 1000] [--repeat 3] [--rowid]

Run it with Debian's python3 (/usr/bin/python3), whose sqlite3 module
loads extensions. The table is window_bench.py's, made by SQLite itself
(a recursive CTE), a WITHOUT ROWID table whose primary key (symbol, day)
holds the rows in window order; --rowid makes it an ordinary table with
the primary key's index beside it. The queries run with SQLite's
defaults (a 2 MB page cache, no worker threads): one thread, so pin the
run to a core (taskset -c N). Prints each query's best time of --repeat
runs and its ratio to row_number()'s.
"""

import os
import shutil
import sqlite3
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import window_bench  # noqa: E402


def main():
    parser = window_bench.arguments(__doc__, "extension")
    parser.add_argument("--rowid", action="store_true",
                        help="an ordinary table with an index on (symbol, day), not WITHOUT ROWID")
    args = parser.parse_args()
    window_bench.stop_cleanly()
    work = tempfile.mkdtemp(prefix="zolt-sqlite-bench-")
    db = None
    try:
        db = sqlite3.connect(os.path.join(work, "prices.db"))
        db.enable_load_extension(True)
        db.load_extension(os.path.splitext(args.extension)[0])
        db.enable_load_extension(False)
        start = time.perf_counter()
        # Loading alone: no journal, no sync, a 1 GB cache.
        db.executescript("PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; PRAGMA cache_size = -1000000;")
        db.execute("CREATE TABLE prices (symbol TEXT NOT NULL, day TEXT NOT NULL, close REAL, "
                   "PRIMARY KEY (symbol, day))%s" % ("" if args.rowid else " WITHOUT ROWID"))
        db.execute("INSERT INTO prices WITH RECURSIVE i(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM i WHERE n < ?) "
                   "SELECT 'T' || (n %% %d), date('2000-01-01', '+' || (n / %d) || ' days'), "
                   "100 + 10 * sin(n / 7.0) + abs(random() %% 1000000) / 1e6 FROM i" % (args.tickers, args.tickers),
                   (args.rows - 1,))
        db.commit()
        db.execute("ANALYZE")
        db.executescript("PRAGMA cache_size = -2000;")  # SQLite's default again
        print("loaded in %.1f s: %.0f MB, SQLite %s" % (time.perf_counter() - start,
                                                        os.path.getsize(os.path.join(work, "prices.db")) / 1e6,
                                                        sqlite3.sqlite_version))
        for name, sql in window_bench.QUERIES:
            plan = "; ".join(row[3] for row in db.execute("EXPLAIN QUERY PLAN " + window_bench.consumed(sql)))
            print("  plan of %s: %s" % (name, plan))
        window_bench.run(args, lambda sql: db.execute(sql).fetchone(),
                         "SQLite %s%s" % (sqlite3.sqlite_version, ", rowid table" if args.rowid else ""))
    finally:
        if db is not None:
            db.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
