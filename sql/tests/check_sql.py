"""The SQL front doors against the library, bit for bit.

    check_sql.py postgresql --module zolt.so --script zolt--V.sql --control zolt.control --library libzolt.so.0
    check_sql.py sqlite-shell --extension zolt.so --library libzolt.so.0
    check_sql.py sqlite-python --extension zolt.so --library libzolt.so.0

Each mode loads the same tables into a fresh database:
- the bundled sample (data/sp500-2000.csv), one symbol;
- a multi-ticker table, rows inserted out of order, with NULL gaps at the
  start, middle and end of a series, NaN and infinite prices, changes that
  overflow, a ticker shorter than 15 prices and a flat start;
- every case of the front doors' table (tests/data/front-doors/), one
  symbol per case and ticker; its refusals are about input whose times run
  both ways, which SQL's ORDER BY never gives, and are left out.
Every row's zolt(close) OVER (PARTITION BY symbol ORDER BY day) is compared
with what ZOLT gives (through ctypes) on the symbol's series in day order
with its gaps removed, and with the case's expected file; then the frame
clauses, the aggregate zolt_last and the errors of misuse.

postgresql runs a throwaway server: a private installation (PostgreSQL's
own binaries copied, its share and lib folders linked, the extension's
files added) in a temporary folder, initdb and pg_ctl as an unprivileged
user (nobody when run as root), listening only on a Unix socket in that
folder; the server is stopped and the folder removed whatever happens.
"""

import argparse
import csv
import math
import os
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile

from sql_cases import (any_nan, bits, check, compare, expected_in_order, expected_values, f32, failures,
                       from_bits, front_door_cases, Library, sample_rows, ticker_rows)
from throwaway_postgres import Postgres


# ---- PostgreSQL.

WINDOW = "OVER (PARTITION BY symbol ORDER BY day, n)"


def pg_literal(value):
    if value is None:
        return "\\N"
    if math.isnan(value):
        return "NaN"
    if math.isinf(value):
        return "Infinity" if value > 0 else "-Infinity"
    return repr(value)


def run_postgresql(args, library, tables):
    work = tempfile.mkdtemp(prefix="zolt-pg-")
    pg = Postgres(work, args)
    try:
        pg.start()
        load = ["CREATE EXTENSION zolt;",
                "CREATE TABLE prices (symbol text, day date, n int, close real, close8 double precision);",
                "COPY prices FROM STDIN;"]
        for rows, _ in tables.values():
            for s, d, n, c in rows:
                load.append("\t".join([s, d, str(n), pg_literal(None if c is None else f32(c)), pg_literal(c)]))
        load.append("\\.")
        pg.psql(None, stdin="\n".join(load) + "\n")
        # The prices as the server holds them: real's own bits.
        stored = {(s, int(n)): (None if b == "" else from_bits(int(b, 16)))
                  for s, n, b in pg.psql("SELECT symbol, n, encode(float4send(close), 'hex') FROM prices")}
        for label, (rows, front_expected) in tables.items():
            want = expected_values(library, rows, lambda r: stored[(r[0], r[2])])
            want8 = expected_values(library, rows, lambda r: None if r[3] is None else f32(r[3]))
            symbols = sorted({r[0] for r in rows})
            where = "symbol IN (%s)" % ",".join("'%s'" % s for s in symbols)

            def query(expression, window=WINDOW, table="prices"):
                got = {}
                for s, n, b in pg.psql("SELECT symbol, n, encode(float4send(%s %s), 'hex') FROM %s WHERE %s" %
                                       (expression, window, table, where)):
                    got[(s, int(n))] = None if b == "" else int(b, 16)
                return got

            compare("postgresql %s: zolt(real)" % label, query("zolt(close)"), want)
            compare("postgresql %s: zolt(double precision)" % label, query("zolt(close8)"), want8)
            for frame in ("ROWS BETWEEN 2 PRECEDING AND CURRENT ROW", "ROWS BETWEEN CURRENT ROW AND 3 FOLLOWING",
                          "RANGE BETWEEN UNBOUNDED PRECEDING AND UNBOUNDED FOLLOWING"):
                compare("postgresql %s: zolt(real) with %s" % (label, frame),
                        query("zolt(close)", "OVER (PARTITION BY symbol ORDER BY day, n %s)" % frame), want)
            # Equal days: ORDER BY day alone, in the order row_number() saw.
            got, ranked = {}, []
            for sym, n, position, b in pg.psql(
                    "SELECT symbol, n, row_number() OVER w, encode(float4send(zolt(close) OVER w), 'hex') "
                    "FROM prices WHERE %s WINDOW w AS (PARTITION BY symbol ORDER BY day)" % where):
                got[(sym, int(n))] = None if b == "" else int(b, 16)
                ranked.append((sym, int(n), int(position)))
            compare("postgresql %s: zolt(real) with equal days" % label, got,
                    expected_in_order(library, ranked, lambda sym, n: stored[(sym, n)]))
            if front_expected:
                compare("postgresql %s: the table's expected values" % label, any_nan(query("zolt(close)")),
                        any_nan({(s, n): v for s, d in front_expected.items() for n, v in d.items()}))
            # zolt_last: the value of each group's last priced row.
            for column, price_of, values in (("close", lambda r: stored[(r[0], r[2])], want),
                                             ("close8", lambda r: None if r[3] is None else f32(r[3]), want8)):
                got = {(s, 0): None if b == "" else int(b, 16) for s, b in pg.psql(
                    "SELECT symbol, encode(float4send(zolt_last(%s ORDER BY day, n)), 'hex') FROM prices WHERE %s "
                    "GROUP BY symbol" % (column, where))}
                compare("postgresql %s: zolt_last(%s)" % (label, column), got, last_of(rows, values, price_of))
        types = pg.psql("SELECT DISTINCT pg_typeof(zolt(close) %s), pg_typeof(zolt(close8) %s), "
                        "pg_typeof(zolt_last(close)) FROM prices GROUP BY symbol, day, n, close, close8" %
                        (WINDOW, WINDOW))
        check(types == [["real", "real", "real"]], "postgresql: the results are real: %s" % types)
        # Misuse: (SQL, a phrase of the error).
        for sql, phrase in (
                ("SELECT zolt(symbol) %s FROM prices" % WINDOW, "function zolt(text) does not exist"),
                ("SELECT zolt(close) FROM prices", "requires an OVER clause"),
                ("SELECT zolt() OVER () FROM prices", "function zolt() does not exist"),
                ("SELECT zolt_last(symbol) FROM prices", "function zolt_last(text) does not exist"),
                ("SELECT zolt_last_final(NULL::internal)", "")):
            run = pg.psql(sql, fail=True)
            check(run.returncode != 0 and phrase in run.stderr,
                  "postgresql: %s fails with '%s': status %d, %s" % (sql, phrase, run.returncode, run.stderr.strip()))
        print("ok: postgresql errors of misuse")
    finally:
        pg.stop()
        shutil.rmtree(work, ignore_errors=True)


# ---- SQLite: the same cases through Python's sqlite3 and the sqlite3 shell.

SQLITE_MISUSE = (
    # (SQL, a phrase of the error)
    ("SELECT zolt() OVER (ORDER BY day) FROM prices", "wrong number of arguments"),
    ("SELECT zolt(close, 1) OVER (ORDER BY day) FROM prices", "wrong number of arguments"),
    ("SELECT zolt(symbol) OVER (ORDER BY day) FROM prices", "must be a number, not text"),
    ("SELECT zolt(x'00') OVER () FROM prices", "must be a number, not a blob"),
    ("SELECT zolt(close) FROM prices", "is a window function"),
    ("SELECT zolt(1.5)", "is a window function"),
    ("SELECT zolt(close) FROM prices WHERE 0", "is a window function"),
    ("SELECT zolt(close) OVER (ORDER BY day ROWS BETWEEN 2 PRECEDING AND 1 PRECEDING) FROM prices",
     "must end at the current row"),
    ("SELECT zolt(close) OVER (ORDER BY day ROWS BETWEEN CURRENT ROW AND 1 FOLLOWING) FROM prices",
     "must end at the current row"),
    ("SELECT zolt(close) OVER (PARTITION BY symbol ORDER BY day "
     "RANGE BETWEEN UNBOUNDED PRECEDING AND UNBOUNDED FOLLOWING) FROM prices", "must end at the current row"),
    ("SELECT zolt_last(symbol) FROM prices", "must be a number, not text"),
    ("SELECT zolt_last(close, day) FROM (SELECT * FROM prices ORDER BY day DESC)", "days run backwards"),
)

SQLITE_FRAMES = ("", "ROWS UNBOUNDED PRECEDING", "ROWS BETWEEN 2 PRECEDING AND CURRENT ROW",
                 "RANGE BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW", "GROUPS BETWEEN 1 PRECEDING AND CURRENT ROW")


def sqlite_queries(where):
    """(label, SQL giving symbol, n, value) of the window function."""
    for frame in SQLITE_FRAMES:
        yield ("zolt(close) OVER (... %s)" % frame,
               "SELECT symbol, n, zolt(close) OVER (PARTITION BY symbol ORDER BY day, n %s) FROM prices WHERE %s"
               % (frame, where))


def sqlite_last_query(where, two):
    inner = "SELECT * FROM prices WHERE %s ORDER BY symbol, day, n" % where
    return "SELECT symbol, 0, zolt_last(close%s) FROM (%s) GROUP BY symbol" % (", day" if two else "", inner)


def sqlite_expected(library, rows):
    # SQLite stores no NaN (it becomes NULL), and a NaN value comes out
    # as NULL too.
    want = expected_values(library, rows, lambda r: None if r[3] is None or math.isnan(r[3]) else f32(r[3]))
    return {k: (None if v is not None and math.isnan(from_bits(v)) else v) for k, v in want.items()}


def last_of(rows, want, price_of=lambda r: r[3]):
    """{(symbol, 0): the value of the symbol's last priced row, or None}."""
    result = {}
    for r in sorted(rows, key=lambda r: (r[0], r[1], r[2])):
        result.setdefault((r[0], 0), None)
        price = price_of(r)
        if price is not None and not math.isnan(price):
            result[(r[0], 0)] = want[(r[0], r[2])]
    return result


def no_nan(expected):
    """SQLite gives NULL for a NaN value."""
    return {(s, n): (None if v is not None and math.isnan(from_bits(v)) else v)
            for s, d in expected.items() for n, v in d.items()}


def to_bits(cell):
    if cell is None or cell == "":
        return None
    return bits(f32(float(cell)))


def run_sqlite_python(args, library, tables):
    db = sqlite3.connect(":memory:")
    db.enable_load_extension(True)
    db.load_extension(os.path.splitext(args.extension)[0])
    db.execute("CREATE TABLE prices (symbol TEXT, day TEXT, n INTEGER, close REAL)")
    for rows, _ in tables.values():
        db.executemany("INSERT INTO prices VALUES (?, ?, ?, ?)", rows)
    for label, (rows, front_expected) in tables.items():
        want = sqlite_expected(library, rows)
        where = "symbol IN (%s)" % ",".join("'%s'" % s for s in sorted({r[0] for r in rows}))
        for name, sql in sqlite_queries(where):
            got = {(s, n): to_bits(v) for s, n, v in db.execute(sql)}
            compare("sqlite3 module %s: %s" % (label, name), got, want)
        # Equal days: ORDER BY day alone, in the order row_number() saw.
        # ROWS frames give each row its own value; SQLite asks RANGE
        # frames for one value per peer group: the last peer's.
        stored = {(r[0], r[2]): (None if r[3] is None or math.isnan(r[3]) else f32(r[3])) for r in rows}
        day_of = {(r[0], r[2]): r[1] for r in rows}
        for frame in ("ROWS UNBOUNDED PRECEDING", ""):
            got, ranked = {}, []
            for sym, n, position, v in db.execute(
                    "SELECT symbol, n, row_number() OVER w, zolt(close) OVER w FROM prices WHERE %s "
                    "WINDOW w AS (PARTITION BY symbol ORDER BY day %s)" % (where, frame)):
                got[(sym, n)] = to_bits(v)
                ranked.append((sym, n, position))
            want_ties = expected_in_order(library, ranked, lambda sym, n: stored[(sym, n)])
            if not frame:
                last_peer = {}
                for sym, n, position in ranked:
                    key = (sym, day_of[(sym, n)])
                    if key not in last_peer or position > last_peer[key][0]:
                        last_peer[key] = (position, n)
                want_ties = {(sym, n): want_ties[(sym, last_peer[(sym, day_of[(sym, n)])][1])] for sym, n in want_ties}
            compare("sqlite3 module %s: zolt(close) with equal days %s" % (label, frame or "(RANGE)"), got,
                    {k: (None if v is not None and math.isnan(from_bits(v)) else v) for k, v in want_ties.items()})
        if front_expected:
            got = {(s, n): to_bits(v) for s, n, v in db.execute(list(sqlite_queries(where))[0][1])}
            compare("sqlite3 module %s: the table's expected values" % label, got, no_nan(front_expected))
        for two in (False, True):
            got = {(s, n): to_bits(v) for s, n, v in db.execute(sqlite_last_query(where, two))}
            compare("sqlite3 module %s: zolt_last(close%s)" % (label, ", day" if two else ""), got,
                    last_of(rows, want))
    for sql, phrase in SQLITE_MISUSE:
        try:
            db.execute(sql).fetchall()
            check(False, "sqlite3 module: %s gave no error" % sql)
        except sqlite3.Error as error:
            check(phrase in str(error), "sqlite3 module: %s fails with '%s', not '%s'" % (sql, phrase, error))
    check(db.execute("SELECT count(*) FROM prices").fetchone()[0] > 0, "sqlite3 module: the database survives misuse")
    print("ok: sqlite3 module errors of misuse")


def sqlite_literal(value):
    if value is None or math.isnan(value):
        return "NULL"
    if math.isinf(value):
        return "9e999" if value > 0 else "-9e999"
    return repr(value)


def run_sqlite_shell(args, library, tables):
    work = tempfile.mkdtemp(prefix="zolt-sqlite-")
    try:
        def shell(script):
            return subprocess.run(["sqlite3", "-bail", "-batch", os.path.join(work, "prices.db")],
                                  input=".load %s\n.mode csv\n%s\n" % (os.path.splitext(args.extension)[0], script),
                                  capture_output=True, text=True)

        load = ["CREATE TABLE prices (symbol TEXT, day TEXT, n INTEGER, close REAL);", "BEGIN;"]
        for rows, _ in tables.values():
            for s, d, n, c in rows:
                load.append("INSERT INTO prices VALUES ('%s', '%s', %d, %s);" % (s, d, n, sqlite_literal(c)))
        load.append("COMMIT;")
        run = shell("\n".join(load))
        check(run.returncode == 0, "sqlite3 shell: loading the tables: %s" % run.stderr)

        def rows_of(sql):
            # The shell writes a double with enough digits to give the
            # float back.
            run = shell(sql + ";")
            check(run.returncode == 0, "sqlite3 shell: %s: %s" % (sql, run.stderr))
            return {(s, int(n)): to_bits(v) for s, n, v in csv.reader(run.stdout.splitlines())}

        for label, (rows, front_expected) in tables.items():
            want = sqlite_expected(library, rows)
            where = "symbol IN (%s)" % ",".join("'%s'" % s for s in sorted({r[0] for r in rows}))
            for name, sql in sqlite_queries(where):
                compare("sqlite3 shell %s: %s" % (label, name), rows_of(sql), want)
            if front_expected:
                compare("sqlite3 shell %s: the table's expected values" % label,
                        rows_of(list(sqlite_queries(where))[0][1]), no_nan(front_expected))
            for two in (False, True):
                compare("sqlite3 shell %s: zolt_last(close%s)" % (label, ", day" if two else ""),
                        rows_of(sqlite_last_query(where, two)), last_of(rows, want))
        for sql, phrase in SQLITE_MISUSE:
            run = shell(sql + ";")
            check(run.returncode != 0 and phrase in run.stderr,
                  "sqlite3 shell: %s fails with '%s': status %d, %s" % (sql, phrase, run.returncode,
                                                                       run.stderr.strip()))
        print("ok: sqlite3 shell errors of misuse")
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=["postgresql", "sqlite-python", "sqlite-shell"])
    parser.add_argument("--library", required=True)
    parser.add_argument("--module")
    parser.add_argument("--script")
    parser.add_argument("--control")
    parser.add_argument("--extension")
    args = parser.parse_args()
    # ctest's timeout and ^C end the run through the clean-up (finally).
    for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(number, lambda *_: sys.exit("stopped by a signal"))
    library = Library(args.library)
    front_rows, front_expected = front_door_cases()
    tables = {"sample": (sample_rows(), {}), "tickers": (ticker_rows(), {}),
              "front doors": (front_rows, front_expected)}
    if not front_rows:
        del tables["front doors"]
    {"postgresql": run_postgresql, "sqlite-python": run_sqlite_python,
     "sqlite-shell": run_sqlite_shell}[args.mode](args, library, tables)
    if failures:
        print("%d failures" % len(failures), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
