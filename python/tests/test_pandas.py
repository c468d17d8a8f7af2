"""The module with pandas: Series, frames, nullable and refused dtypes, and
groupby over long format."""

import os
import subprocess
import sys

import numpy as np
import pandas as pd
import pytest

import zolt
from test_zolt import expected, listed_late, same_bits, walk


def test_a_series_gives_a_series_on_its_index():
    prices = listed_late(80, 5)
    index = pd.date_range("2024-01-01", periods=80, freq="B")
    result = zolt.oscillator(pd.Series(prices, index=index, name="close"))
    assert isinstance(result, pd.Series) and result.name == "zolt" and result.dtype == np.float32
    assert result.index.equals(index)
    assert result.iloc[: 5 + zolt.FIRST_INDEX].isna().all()
    assert same_bits(result.to_numpy(), expected(prices))
    shuffled = pd.Series(prices, index=np.arange(80)[::-1] * 3)  # an index that is not 0, 1, 2...
    assert zolt.oscillator(shuffled).index.equals(shuffled.index)


def test_a_frame_gives_a_frame_each_column_its_own_series():
    columns = {"AAA": walk(90, 1), "BBB": listed_late(90, 40, 2), "CCC": np.full(90, np.nan, np.float32)}
    frame = pd.DataFrame(columns, index=pd.date_range("2020-01-31", periods=90, freq="M"))
    frame["DDD"] = pd.array(np.where(np.arange(90) < 3, None, walk(90, 4).astype(object)), dtype="Float64")
    result = zolt.oscillator(frame)
    assert isinstance(result, pd.DataFrame) and result.shape == frame.shape
    assert result.index.equals(frame.index) and list(result.columns) == list(frame.columns)
    assert (result.dtypes == np.float32).all()
    for name in frame.columns:
        prices = frame[name].to_numpy(dtype=np.float32, na_value=np.nan)
        assert same_bits(result[name].to_numpy(), expected(prices)), name
    # The late listing is NaN until its 15th bar, not 0.0 and then +1.0.
    assert result["BBB"].iloc[: 40 + zolt.FIRST_INDEX].isna().all()
    rows = zolt.oscillator(frame.T, axis=1)
    assert same_bits(rows.T.to_numpy(), result.to_numpy())


@pytest.mark.parametrize("dtype", [np.float32, np.float64, np.int64])
@pytest.mark.parametrize("threads", [1, 4])
def test_a_frame_of_one_type_is_computed_from_its_own_memory(dtype, threads):
    # 6,000 rows of 40 columns: enough bars for threads.
    columns = [walk(6000, seed) * 1000 for seed in range(40)]
    columns[3][:100] = np.nan  # listed late
    columns[7][[50, 3000]] = np.nan
    if dtype is np.int64:
        columns = [np.nan_to_num(c).astype(np.int64) for c in columns]
    names = [f"T{j}" for j in range(40)]
    by_column = np.stack([zolt.oscillator(np.asarray(c, dtype=np.float32)) for c in columns], axis=1)
    # A frame holds its columns end to end (as from a dict of columns), or
    # strided (as over a C-ordered array, which pandas does not copy).
    for order in ("F", "C"):
        frame = pd.DataFrame(np.asarray(np.stack(columns, axis=1), dtype=dtype, order=order), columns=names)
        assert same_bits(zolt.oscillator(frame, threads=threads).to_numpy(), by_column), order
        rows = zolt.oscillator(frame.T, axis=1, threads=threads)
        assert same_bits(rows.T.to_numpy(), by_column), order
    frame = pd.DataFrame({name: column.astype(dtype) for name, column in zip(names, columns)})
    if dtype is np.float32:
        kept = frame.to_numpy().copy()
        own = frame.to_numpy()
        zolt.oscillator(frame, out=own, threads=threads)  # in place, in the frame's own memory
        has_value = ~np.isnan(by_column)
        assert same_bits(own[has_value], by_column[has_value]) and same_bits(own[~has_value], kept[~has_value])


@pytest.mark.parametrize(
    "values, dtype",
    [
        ([pd.NA, 1.5, pd.NA] + [float(i % 5) for i in range(30)], "Float64"),
        ([pd.NA] + list(range(30)), "Int64"),
        (list(range(30)), "UInt16"),
        ([None, 2.0] + [float(i % 3) for i in range(30)], object),
        ([1, 2.5] + list(range(30)), "float64"),
    ],
    ids=["Float64", "Int64", "UInt16", "object_with_None", "float64"],
)
def test_nullable_values_count_na_as_nan(values, dtype):
    series = pd.Series(values, dtype=dtype)
    prices = series.astype("float64").to_numpy(na_value=np.nan).astype(np.float32)
    assert same_bits(zolt.oscillator(series).to_numpy(), expected(prices))


def test_na_after_the_start_is_a_gap():
    values = walk(40).astype(object)
    values[20] = pd.NA
    series = pd.Series(values, dtype="Float64")
    prices = series.to_numpy(dtype=np.float32, na_value=np.nan)
    assert same_bits(zolt.oscillator(series).to_numpy(), expected(prices))


def dated(prices, newest_first=False):
    days = pd.bdate_range("2024-01-01", periods=len(prices))
    return pd.Series(prices, index=days[::-1] if newest_first else days)


def test_a_series_newest_first_is_computed_oldest_first_and_returned_in_its_order():
    prices = walk(60)
    prices[[10, 31]] = np.nan
    forward = zolt.oscillator(dated(prices))
    backward = zolt.oscillator(dated(prices[::-1], newest_first=True))
    assert backward.index.equals(dated(prices, newest_first=True).index)
    assert same_bits(backward.to_numpy()[::-1], forward.to_numpy())
    assert same_bits(forward.to_numpy(), expected(prices))
    frame = pd.DataFrame({"A": prices[::-1], "B": walk(60, 9)[::-1]}, index=backward.index)
    result = zolt.oscillator(frame)
    assert same_bits(result["A"].to_numpy(), backward.to_numpy())
    assert same_bits(result["B"].to_numpy()[::-1], expected(walk(60, 9)))
    out = np.full((60, 2), 7.0, dtype=np.float32, order="F")
    zolt.oscillator(frame, out=out)
    assert same_bits(out[:, 0][~np.isnan(backward.to_numpy())], backward.dropna().to_numpy())
    rows = zolt.oscillator(frame.T, axis=1)
    assert same_bits(rows.T.to_numpy(), result.to_numpy())


def test_equal_times_keep_their_order_either_way():
    prices = walk(40)
    days = pd.bdate_range("2024-01-01", periods=40)
    days = days.insert(20, days[20])[:40]  # rows 20 and 21 on one day
    forward = zolt.oscillator(pd.Series(prices, index=days))
    assert same_bits(forward.to_numpy(), expected(prices))
    # Newest first: the day's two rows are still taken in their own order.
    flipped = np.concatenate([prices[::-1][:18], prices[20:22], prices[::-1][20:]])
    backward = zolt.oscillator(pd.Series(flipped, index=days[::-1]))
    oldest_first = np.argsort(days[::-1].asi8, kind="stable")
    assert same_bits(backward.to_numpy()[oldest_first], expected(flipped[oldest_first]))


def test_times_both_ways_are_refused_naming_the_first_label_out_of_order():
    days = list(pd.bdate_range("2024-01-01", periods=30))
    days[17], days[18] = days[18], days[17]
    series = pd.Series(walk(30), index=pd.DatetimeIndex(days))
    with pytest.raises(ValueError, match="both ways: 2024-01-24.*row 18"):
        zolt.oscillator(series)
    with pytest.raises(ValueError, match="both ways"):
        zolt.oscillator(pd.DataFrame({"A": series}))
    with pytest.raises(ValueError, match="series 1 of the list: .*both ways"):
        zolt.oscillator([walk(30), series])
    gapped = series.copy()
    gapped.iloc[18] = np.nan  # a gap's time does not count
    assert same_bits(zolt.oscillator(gapped).to_numpy(), expected(gapped.to_numpy()))


def test_groupby_over_a_date_index_computes_each_ticker_oldest_first():
    frame = long_format(6)
    newest_first = frame.iloc[::-1].set_index("date")
    result = newest_first.groupby("symbol")["close"].transform(zolt.oscillator)
    forward = frame.groupby("symbol")["close"].transform(zolt.oscillator)
    assert same_bits(result.to_numpy()[::-1], forward.to_numpy())


REFUSED = {
    "datetime64": lambda: pd.Series(pd.date_range("2020", periods=30)),
    "datetime_tz": lambda: pd.Series(pd.date_range("2020", periods=30, tz="UTC")),
    "timedelta": lambda: pd.Series(pd.to_timedelta(np.arange(30), unit="s")),
    "period": lambda: pd.Series(pd.period_range("2020", periods=30, freq="D")),
    "strings": lambda: pd.Series(["1.5"] * 30),
    "string_dtype": lambda: pd.Series(["1.5"] * 30, dtype="string"),
    "boolean": lambda: pd.Series([True, False] * 15, dtype="boolean"),
    "bool": lambda: pd.Series([True, False] * 15),
    "category": lambda: pd.Series(pd.Categorical([1.0, 2.0] * 15)),
    "frame_with_dates": lambda: pd.DataFrame({"close": walk(30), "date": pd.date_range("2020", periods=30)}),
}


@pytest.mark.parametrize("name", sorted(REFUSED))
def test_dates_text_and_flags_are_refused_before_the_library_is_called(name):
    with pytest.raises(TypeError):
        zolt.oscillator(REFUSED[name]())


def test_refusals_come_before_the_library_is_loaded():
    # With no library to load, a refused input still gives TypeError, and a
    # good one the loader's OSError.
    script = f"""
import sys, numpy as np, pandas as pd
sys.path.insert(0, {os.path.dirname(os.path.abspath(__file__))!r})
import zolt
from test_pandas import REFUSED
for name, make in REFUSED.items():
    try:
        zolt.oscillator(make())
    except TypeError:
        continue
    print("not refused:", name)
try:
    zolt.oscillator(pd.Series(np.arange(30.0)))
except OSError:
    print("done")
"""
    env = dict(os.environ, ZOLT_LIBRARY="/no/such/libzolt.so")
    result = subprocess.run([sys.executable, "-B", "-c", script], env=env, capture_output=True, text=True)
    assert result.stdout.strip() == "done", result.stdout + result.stderr


def long_format(tickers=12, seed=11):
    """Prices of many tickers, one row per ticker and day, tickers listed at
    different dates and some with gaps."""
    rng = np.random.default_rng(seed)
    frames = []
    for t in range(tickers):
        first = int(rng.integers(0, 60))
        days = pd.bdate_range("2023-01-02", periods=200)[first:]
        close = walk(len(days), seed + t)
        close[rng.random(len(days)) < 0.02] = np.nan
        frames.append(pd.DataFrame({"date": days, "symbol": f"T{t:02d}", "close": close}))
    return pd.concat(frames).sort_values(["date", "symbol"], kind="stable").reset_index(drop=True)


def test_groupby_transform_computes_each_ticker_of_long_format():
    frame = long_format()
    result = frame.groupby("symbol")["close"].transform(zolt.oscillator)
    assert result.index.equals(frame.index) and result.dtype == np.float32
    for _, rows in frame.groupby("symbol"):
        assert same_bits(result.loc[rows.index].to_numpy(), expected(rows["close"].to_numpy()))
    # A wide frame (a column per ticker, NaN before each listing) gives every
    # ticker the same bits on its days.
    wide = zolt.oscillator(frame.pivot(index="date", columns="symbol", values="close"))
    for symbol, rows in frame.groupby("symbol"):
        assert same_bits(wide[symbol].loc[rows["date"]].to_numpy(), result.loc[rows.index].to_numpy())
        assert wide[symbol].loc[: rows["date"].iloc[0]].iloc[:-1].isna().all()


def test_a_list_of_series_gives_series():
    frame = long_format(4)
    groups = [rows["close"] for _, rows in frame.groupby("symbol")]
    results = zolt.oscillator(groups, threads=3)
    for series, result in zip(groups, results):
        assert isinstance(result, pd.Series) and result.index.equals(series.index)
        assert same_bits(result.to_numpy(), expected(series.to_numpy()))
