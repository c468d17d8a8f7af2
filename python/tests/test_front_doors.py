"""The front doors' shared table (tests/data/front-doors/), through pandas:
every NAME.csv read with its dates parsed, then zolt.oscillator on the
Series (date-indexed) or per symbol through groupby; the values must be the
bits of NAME.expected, or the refusal it names. The expected files are also
checked against the shared rules themselves, worked out here from the CSV
text (gaps skipped, oldest first with equal times in file order, one series
per symbol) over the oscillator's definition."""

import csv
import math
import os

import numpy as np
import pandas as pd
import pytest

import zolt
from test_zolt import definition, same_bits

TABLE = os.environ.get(
    "ZOLT_FRONT_DOORS", os.path.join(os.path.dirname(__file__), "..", "..", "tests", "data", "front-doors")
)
CASES = sorted(name[:-4] for name in os.listdir(TABLE) if name.endswith(".csv"))


def expected_lines(name):
    with open(os.path.join(TABLE, name + ".expected")) as f:
        return f.read().split("\n")[:-1]


def refusal(lines):
    return lines[0][len("refused: "):] if len(lines) == 1 and lines[0].startswith("refused: ") else None


def by_the_rules(name):
    """The rules applied to the CSV text: the expected lines, or
    "refused: both ways"."""
    with open(os.path.join(TABLE, name + ".csv"), newline="", encoding="utf-8") as f:
        rows = list(csv.DictReader(f))
    values = [""] * len(rows)
    series = {}
    for i, row in enumerate(rows):
        if row["close"] != "":  # a gap's bar does not exist
            series.setdefault(row.get("symbol"), []).append(i)
    for members in series.values():
        if "date" in rows[0]:
            dates = [rows[i]["date"] for i in members]  # ISO dates compare as text
            steps = {(b > a) - (b < a) for a, b in zip(dates, dates[1:])} - {0}
            if steps == {1, -1}:
                return ["refused: both ways"]
            if steps == {-1}:
                members = sorted(members, key=lambda i: rows[i]["date"])  # stable: equal dates keep file order
        prices = np.array([float(rows[i]["close"]) for i in members], dtype=np.float32)
        with np.errstate(over="ignore"):  # 3.0e38 next to -3.0e38: an infinite change
            computed = definition(prices)
        for i, value in list(zip(members, computed))[zolt.FIRST_INDEX :]:
            values[i] = "nan" if math.isnan(value) else "%.9g" % value
    return values


def through_pandas(name):
    frame = pd.read_csv(os.path.join(TABLE, name + ".csv"))
    if "date" in frame.columns:
        frame = frame.set_index(pd.to_datetime(frame["date"], format="%Y-%m-%d")).drop(columns="date")
    if "symbol" in frame.columns:
        return frame.groupby("symbol")["close"].transform(zolt.oscillator)
    return zolt.oscillator(frame["close"])


def test_the_table_has_its_cases():
    assert len(CASES) >= 10
    assert all(os.path.exists(os.path.join(TABLE, name + ".expected")) for name in CASES)


@pytest.mark.parametrize("name", CASES)
def test_the_expected_values_follow_the_rules(name):
    assert by_the_rules(name) == expected_lines(name)


@pytest.mark.parametrize("name", CASES)
def test_pandas_gives_the_expected_values(name):
    lines = expected_lines(name)
    phrase = refusal(lines)
    if phrase is not None:
        with pytest.raises(ValueError, match=phrase):
            through_pandas(name)
        return
    result = through_pandas(name)
    assert result.dtype == np.float32 and len(result) == len(lines)
    # A row without a value and a NaN value are both NaN here.
    want = np.array([float(line) if line else np.nan for line in lines], dtype=np.float32)
    got = result.to_numpy()
    assert np.array_equal(np.isnan(got), np.isnan(want)), name
    assert same_bits(got[~np.isnan(got)], want[~np.isnan(want)]), name
