"""What bench_postgresql.py and bench_sqlite.py share: the table, the
queries, how each is consumed and timed, and the printed table.

The table is prices(symbol, day, close) with PRIMARY KEY (symbol, day),
filled day by day as a daily load would (every ticker's row of one day,
then the next day's): row i is ticker i % tickers on day i / tickers, its
close 100 + 10 sin(i / 7) plus a random part below 1.

Each query gives one value v per row of prices; it is consumed as
SELECT count(*), count(v), sum(v) FROM (...), so that the database
computes every value but hands one row to the client, and the counts
show that every row was computed (a window the database optimised away
would not give zolt's NULLs).
"""

import argparse
import signal
import sys
import time

WINDOW = "PARTITION BY symbol ORDER BY day"

# (name, SQL giving v for each row of prices), row_number() first: the
# ratios are to it.
QUERIES = (
    ("row_number()", "SELECT row_number() OVER (%s) AS v FROM prices" % WINDOW),
    ("row_number() ROWS", "SELECT row_number() OVER (%s ROWS UNBOUNDED PRECEDING) AS v FROM prices" % WINDOW),
    ("zolt(close)", "SELECT zolt(close) OVER (%s) AS v FROM prices" % WINDOW),
    ("zolt(close) ROWS", "SELECT zolt(close) OVER (%s ROWS UNBOUNDED PRECEDING) AS v FROM prices" % WINDOW),
    ("sum(close)", "SELECT sum(close) OVER (%s) AS v FROM prices" % WINDOW),
    # The approximation data teams write: the average gain of the last 14
    # rows, each gain taken from LAG.
    ("AVG(gain) 14 rows",
     "WITH changes AS ("
     "SELECT symbol, day, close - LAG(close) OVER (PARTITION BY symbol ORDER BY day) AS change FROM prices), "
     "gains AS (SELECT symbol, day, CASE WHEN change > 0 THEN change ELSE 0 END AS gain FROM changes) "
     "SELECT AVG(gain) OVER (PARTITION BY symbol ORDER BY day ROWS BETWEEN 13 PRECEDING AND CURRENT ROW) AS v "
     "FROM gains"),
)

# How each query reads in the printed table.
SHOWN = {
    "row_number()": "row_number() OVER (%s)" % WINDOW,
    "row_number() ROWS": "row_number() OVER (... ROWS UNBOUNDED PRECEDING)",
    "zolt(close)": "zolt(close) OVER (%s)" % WINDOW,
    "zolt(close) ROWS": "zolt(close) OVER (... ROWS UNBOUNDED PRECEDING)",
    "sum(close)": "sum(close) OVER (%s)" % WINDOW,
    "AVG(gain) 14 rows": "AVG(gain) OVER (... ROWS BETWEEN 13 PRECEDING AND CURRENT ROW), gain from LAG",
}


def consumed(sql):
    return "SELECT count(*), count(v), sum(v) FROM (%s) s" % sql


def arguments(description, *required):
    """The options every benchmark takes, and its own required paths."""
    parser = argparse.ArgumentParser(description=description, formatter_class=argparse.RawDescriptionHelpFormatter)
    for name in required:
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--rows", type=int, default=10_000_000)
    parser.add_argument("--tickers", type=int, default=1000)
    parser.add_argument("--repeat", type=int, default=3)
    return parser


def stop_cleanly():
    """^C and kill end the run through the caller's clean-up (finally)."""
    for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(number, lambda *_: sys.exit("stopped by a signal"))


def run(args, execute, title):
    """Times every query: execute(sql) runs one and returns its one row
    (count, count of non-NULL values, sum). Prints the table; returns
    {name: best seconds}."""
    times, results = {}, {}
    # Round by round, every query once a round: a change in the machine's
    # load reaches them all alike.
    for _ in range(args.repeat):
        for name, sql in QUERIES:
            start = time.perf_counter()
            results[name] = execute(consumed(sql))
            elapsed = time.perf_counter() - start
            times[name] = min(times.get(name, elapsed), elapsed)
    failures = []
    # Every row computed: zolt leaves each ticker's first 14 rows NULL,
    # and row_number() sums to 1 + 2 + ... + n over each ticker's n rows.
    sizes = [len(range(t, args.rows, args.tickers)) for t in range(args.tickers)]
    for name, (count, values, _) in results.items():
        want = args.rows - sum(min(n, 14) for n in sizes) if name.startswith("zolt") else args.rows
        if int(count) != args.rows or int(values) != want:
            failures.append("%s gave %s rows and %s values, not %d and %d" % (name, count, values, args.rows, want))
    for name in ("row_number()", "row_number() ROWS"):
        if int(results[name][2]) != sum(n * (n + 1) // 2 for n in sizes):
            failures.append("%s summed to %s" % (name, results[name][2]))
    if results["zolt(close)"] != results["zolt(close) ROWS"]:
        failures.append("the two zolt queries differ: %s, %s" % (results["zolt(close)"], results["zolt(close) ROWS"]))
    base = times["row_number()"]
    print("%s: %d rows, %d tickers, best of %d" % (title, args.rows, args.tickers, args.repeat))
    for name, _ in QUERIES:
        print("  %-78s %7.2f s  %5.2fx" % (SHOWN[name], times[name], times[name] / base))
    for failure in failures:
        print("FAIL:", failure, file=sys.stderr)
    if failures:
        sys.exit(1)
    return times
