"""The SQL tests' tables and what the library gives for them.

The tables are rows of (symbol, day, n, close), close None a gap: the
bundled sample, a multi-ticker table (gaps, NaN and infinite prices,
overflowing changes, a short ticker, a flat start, inserted out of order)
and every case of the front doors' table. Values are compared as float
bits, through ZOLT called with ctypes on each symbol's series in day
order with its gaps removed.
"""

import csv
import ctypes
import math
import os
import random
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
FRONT_DOORS = os.path.join(ROOT, "tests", "data", "front-doors")

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL:", message, file=sys.stderr)


def f32(value):
    """A number rounded to float, as the library takes it (C's cast)."""
    return ctypes.c_float(value).value


def bits(value):
    return struct.unpack("<I", struct.pack("<f", value))[0]


def from_bits(word):
    return struct.unpack("<f", struct.pack("<I", word))[0]


# ---- The tables: rows of (symbol, day, n, close); close None is a gap.


def sample_rows():
    with open(os.path.join(ROOT, "data", "sp500-2000.csv"), newline="") as f:
        return [("SPX", r["date"], i, float(r["close"])) for i, r in enumerate(csv.DictReader(f))]


def ticker_rows():
    rng = random.Random(20)
    rows = []

    def walk(symbol, count, start):
        price = start
        for i in range(count):
            price += rng.choice([-1.5, -0.75, -0.25, 0.0, 0.5, 1.0, 1.25])
            rows.append([symbol, "2024-%02d-%02d" % (1 + i // 28, 1 + i % 28), i, price])

    walk("AAA", 70, 100.0)
    for i in (0, 1, 30, 31, 32, 69):  # gaps at the start, middle and end
        rows[i][3] = None
    first = len(rows)
    walk("BBB", 50, 50.0)
    rows[first + 20][3] = math.nan  # a NaN price is a gap
    rows[first + 25][3] = math.inf  # infinite changes: NaN values
    rows[first + 40][3] = 3.0e38
    rows[first + 41][3] = -3.0e38  # a difference that overflows a float
    rows[first + 42][3] = 1.0e300  # double precision past float's range
    walk("CCC", 10, 20.0)  # fewer than 15 prices
    first = len(rows)
    walk("DDD", 40, 10.0)
    for i in range(20):  # a flat start
        rows[first + i][3] = 10.0
    rng.shuffle(rows)  # inserted out of order
    return [tuple(r) for r in rows]


def front_door_cases():
    """(rows, {symbol: {n: expected bits or None}}) of the table's cases."""
    rows, expected = [], {}
    if not os.path.isdir(FRONT_DOORS):
        return rows, expected
    for name in sorted(f[:-4] for f in os.listdir(FRONT_DOORS) if f.endswith(".csv")):
        with open(os.path.join(FRONT_DOORS, name + ".expected")) as f:
            lines = f.read().split("\n")
        if lines[0].startswith("refused:"):
            continue
        with open(os.path.join(FRONT_DOORS, name + ".csv"), newline="") as f:
            data = list(csv.DictReader(f))
        for n, (row, line) in enumerate(zip(data, lines)):
            symbol = "fd:%s:%s" % (name, row.get("symbol", ""))
            day = row.get("date") or "2000-01-01"  # a plain array: row order
            close = float(row["close"]) if row["close"].strip() else None
            rows.append((symbol, day, n, close))
            expected.setdefault(symbol, {})[n] = bits(f32(float(line))) if line.strip() else None
    return rows, expected


# ---- What the library gives.


class Library:
    def __init__(self, path):
        self.lib = ctypes.CDLL(path)
        self.lib.ZOLT.restype = None
        self.lib.ZOLT.argtypes = [ctypes.POINTER(ctypes.c_float), ctypes.c_void_p, ctypes.c_int32,
                                  ctypes.POINTER(ctypes.c_float)]

    def series(self, prices):
        count = len(prices)
        array = (ctypes.c_float * max(count, 1))(*prices)
        out = (ctypes.c_float * max(count, 1))()
        self.lib.ZOLT(array, None, count, out)
        return [bits(out[i]) if i >= 14 else None for i in range(count)]


def expected_values(library, rows, price_of):
    """{(symbol, n): bits or None}: each symbol's series in (day, n) order,
    gaps (None and NaN) removed, through ZOLT."""
    by_symbol = {}
    for row in rows:
        by_symbol.setdefault(row[0], []).append(row)
    result = {}
    for symbol, series in by_symbol.items():
        series.sort(key=lambda r: (r[1], r[2]))
        priced = [r for r in series if price_of(r) is not None and not math.isnan(price_of(r))]
        values = library.series([price_of(r) for r in priced])
        for r in series:
            result[(symbol, r[2])] = None
        for r, v in zip(priced, values):
            result[(symbol, r[2])] = v
    return result


def hex_or(value):
    return "%08x" % value if isinstance(value, int) else str(value)


def any_nan(values):
    """A NaN of any sign and payload as one: a text file writes only "nan"."""
    return {k: ("nan" if v is not None and math.isnan(from_bits(v)) else v) for k, v in values.items()}


def compare(label, got, want):
    """got, want: {(symbol, n): bits or None}."""
    check(set(got) == set(want), "%s: rows differ: %d given, %d expected" % (label, len(got), len(want)))
    wrong = [k for k in sorted(want) if k in got and got[k] != want[k]]
    for k in wrong[:5]:
        check(False, "%s: %s row %d gave %s, the library %s" % (label, k[0], k[1], hex_or(got[k]), hex_or(want[k])))
    if not wrong:
        print("ok: %s (%d rows)" % (label, len(got)))


def expected_in_order(library, ranked, price_of):
    """ranked: (symbol, n, position) with the position row_number() gave
    the row in the same window: the order the database chose among rows
    with equal days. {(symbol, n): bits or None}."""
    return expected_values(library, [(s, position, n, None) for s, n, position in ranked],
                           lambda r: price_of(r[0], r[2]))
