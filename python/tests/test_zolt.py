"""The Python module against an independent transcription of the
oscillator, and every way a caller can hand it something wrong."""

import math
import os
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import zolt

WEIGHTS = [1.0 - math.cos(j * 6.283185307 / 15.0) for j in range(1, 15)]


def definition(prices):
    """The oscillator as defined: float32 changes, double sums in the
    order j = 1 ... 14, the last ratio repeated by flat windows."""
    p = np.asarray(prices, dtype=np.float32)
    result = np.full(len(p), np.nan, dtype=np.float32)
    held = 0.0
    for i in range(14, len(p)):
        up = down = 0.0
        for j in range(1, 15):
            rise = p[i - j + 1] - p[i - j]
            fall = p[i - j] - p[i - j + 1]
            if rise > 0:
                up += WEIGHTS[j - 1] * float(rise)
            if fall > 0:
                down += WEIGHTS[j - 1] * float(fall)
        if up + down != 0.0:
            held = (up - down) / (up + down)
        result[i] = np.float32(held)
    return result


def walk(count, seed=1):
    rng = np.random.default_rng(seed)
    steps = rng.normal(0, 1, count) * (rng.random(count) < 0.8)
    return (100 + np.cumsum(steps)).astype(np.float32)


def same_bits(a, b):
    return np.array_equal(np.asarray(a, np.float32).view(np.uint32), np.asarray(b, np.float32).view(np.uint32))


def test_values_are_the_definitions_to_the_bit():
    prices = walk(600)
    prices[300:320] = prices[299]
    assert same_bits(zolt.oscillator(prices), definition(prices))
    prices[100] = np.nan  # a gap: the series goes on from the price before it
    assert same_bits(zolt.oscillator(prices), expected(prices))
    long = walk(5000)  # long enough to be checked for gaps another way
    long[[0, 2500, 4999]] = np.nan
    assert same_bits(zolt.oscillator(long), expected(long))
    short = walk(20)  # short enough to be checked for gaps by its sum
    short[[3, 17]] = np.nan
    assert same_bits(zolt.oscillator(short), expected(short))
    short = walk(20)
    short[[5, 6]] = [np.inf, -np.inf]  # a sum that is NaN without a gap
    assert np.isnan(zolt.oscillator(short)[19]) and same_bits(zolt.oscillator(short), definition(short))


def test_result_is_float32_with_nan_before_the_first_bar():
    values = zolt.oscillator(walk(40))
    assert values.dtype == np.float32 and values.shape == (40,)
    assert np.isnan(values[: zolt.FIRST_INDEX]).all()
    assert not np.isnan(values[zolt.FIRST_INDEX :]).any()
    assert np.isnan(zolt.oscillator([1.0, 2.0, 3.0])).all()
    assert zolt.oscillator([]).shape == (0,)


def test_lists_and_doubles_are_rounded_to_float32_first():
    doubles = [100.0 + 0.1 * ((i * 7) % 11) for i in range(50)]
    assert same_bits(zolt.oscillator(doubles), zolt.oscillator(np.array(doubles, dtype=np.float32)))
    strided = np.asarray(doubles * 2)[::2]
    assert same_bits(zolt.oscillator(strided), definition(strided))


def test_out_is_filled_and_keeps_its_first_elements():
    prices = walk(100)
    out = np.full(100, 7.0, dtype=np.float32)
    assert zolt.oscillator(prices, out=out) is out
    assert (out[: zolt.FIRST_INDEX] == 7.0).all()
    assert same_bits(out[zolt.FIRST_INDEX :], definition(prices)[zolt.FIRST_INDEX :])


@pytest.mark.parametrize(
    "prices, out, error",
    [
        (np.zeros((2, 3, 20)), None, ValueError),
        (np.float32(5.0), None, ValueError),
        (np.zeros(20, dtype=complex), None, TypeError),
        (["1", "two"], None, TypeError),
        ([1.0, "x", 2.0], None, TypeError),
        (np.zeros(20), [0.0] * 20, TypeError),
        (np.zeros(20), np.zeros(20), TypeError),
        (np.zeros(20), np.zeros(20, dtype=">f4"), TypeError),
        (np.zeros(20), np.zeros(19, dtype=np.float32), ValueError),
        (np.zeros(20), np.zeros((20, 1), dtype=np.float32), ValueError),
        (np.zeros(20), np.zeros(40, dtype=np.float32)[::2], ValueError),
    ],
    ids=[
        "three_dimensional_prices", "scalar_prices", "complex_prices", "text_prices", "text_among_prices",
        "out_a_list", "out_float64", "out_big_endian", "out_too_short", "out_two_dimensional",
        "out_not_contiguous",
    ],
)
def test_bad_arguments_are_refused(prices, out, error):
    with pytest.raises(error):
        zolt.oscillator(prices, out=out)


OVERLAP = "^out overlaps prices without being the same array$"


def test_read_only_or_partly_overlapping_out_is_refused():
    read_only = np.zeros(20, dtype=np.float32)
    read_only.setflags(write=False)
    with pytest.raises(ValueError, match="read-only"):
        zolt.oscillator(np.zeros(20), out=read_only)
    prices = walk(40)
    for source, out in ((prices[:20], prices[1:21]), (prices[1:21], prices[:20])):
        with pytest.raises(ValueError, match=OVERLAP):
            zolt.oscillator(source, out=out)
    doubles = walk(40).astype(np.float64)  # out over the caller's prices, before their conversion
    with pytest.raises(ValueError, match=OVERLAP):
        zolt.oscillator(doubles, out=doubles.view(np.float32)[:40])


@pytest.mark.parametrize("gaps", [[], [0, 1], [20], [5, 39]], ids=["no_gaps", "leading", "inner", "both"])
def test_out_may_be_the_prices_array_itself(gaps):
    prices = walk(40)
    prices[gaps] = np.nan
    kept = prices.copy()
    assert zolt.oscillator(prices, out=prices) is prices
    reference = expected(kept)
    has_value = ~np.isnan(reference)
    assert same_bits(prices[has_value], reference[has_value])
    assert same_bits(prices[~has_value], kept[~has_value])  # the rows without a value keep the prices


def test_without_zolt_library_or_a_bundled_one_the_system_path_is_used(tmp_path):
    here = os.path.dirname(os.path.abspath(zolt.__file__))
    if not os.environ.get("ZOLT_LIBRARY") or os.path.exists(os.path.join(here, "libzolt.so.0")):
        pytest.skip("needs the module from the source tree and the built library in ZOLT_LIBRARY")
    # The dynamic loader's own search path, as for a library a system package installed.
    (tmp_path / "libzolt.so.0").symlink_to(os.environ["ZOLT_LIBRARY"])
    env = {k: v for k, v in os.environ.items() if k != "ZOLT_LIBRARY"}
    env["LD_LIBRARY_PATH"] = str(tmp_path)
    script = "import numpy, zolt\nprint(zolt.oscillator(numpy.arange(20.0))[-1], zolt.library_path())"
    result = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True)
    assert result.stdout.split() == ["1.0", "libzolt.so.0"], result.stderr


def test_the_library_comes_from_zolt_library_or_the_package():
    if os.environ.get("ZOLT_LIBRARY"):
        assert zolt.library_path() == os.environ["ZOLT_LIBRARY"]
    else:  # installed from a wheel: the library inside the package
        assert os.path.dirname(zolt.library_path()) == os.path.dirname(os.path.abspath(zolt.__file__))
    script = "import zolt\ntry:\n    zolt.oscillator([1.0] * 20)\nexcept OSError as e:\n    print(e)\n"
    env = dict(os.environ, ZOLT_LIBRARY="/no/such/libzolt.so")
    message = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True).stdout
    assert "cannot load the zolt library" in message and "/no/such/libzolt.so" in message


def expected(prices):
    """The gap rule over the definition: the series is its prices that are
    not NaN, in order; the gaps' rows have no value (NaN)."""
    p = np.asarray(prices, dtype=np.float32)
    valid = np.flatnonzero(~np.isnan(p))
    result = np.full(len(p), np.nan, dtype=np.float32)
    result[valid] = definition(p[valid])
    return result


def listed_late(count, start, seed=3):
    prices = walk(count, seed)
    prices[:start] = np.nan
    return prices


@pytest.mark.parametrize("start", [0, 1, 13, 14, 15, 40, 59, 60])
def test_leading_nans_are_bars_before_the_series_starts(start):
    prices = listed_late(60, start)
    if start + 30 < 60:
        prices[start + 30] = np.nan  # an inner gap, skipped like the leading ones
    values = zolt.oscillator(prices)
    assert np.isnan(values[: start + zolt.FIRST_INDEX]).all()
    assert same_bits(values, expected(prices))
    out = np.full(60, 7.0, dtype=np.float32)
    zolt.oscillator(prices, out=out)
    has_value = ~np.isnan(expected(prices))
    assert (out[~has_value] == 7.0).all()
    assert same_bits(out[has_value], expected(prices)[has_value])


def test_every_layout_and_dtype_gives_the_same_bits():
    prices = walk(300)
    reference = definition(prices)
    read_only = prices.copy()
    read_only.setflags(write=False)
    layouts = {
        "float32": prices,
        "read-only": read_only,
        "float64": prices.astype(np.float64),
        "big-endian": prices.astype(">f4"),
        "strided": np.repeat(prices, 2)[::2],
        "column of a C-ordered 2-D array": np.ascontiguousarray(np.stack([prices, prices], axis=1))[:, 1],
        "list": prices.tolist(),
        "Python floats as objects": np.array(prices.tolist(), dtype=object),
    }
    for name, values in layouts.items():
        assert same_bits(zolt.oscillator(values), reference), name
    for count in (15, 16, 256, 257, 5000):  # the short-call path's edges
        assert same_bits(zolt.oscillator(walk(count)), definition(walk(count))), count


def test_every_kind_of_gap_is_skipped():
    prices = walk(40).astype(np.float64)
    gaps = [0, 7, 22, 39]
    reference = expected(np.where(np.isin(np.arange(40), gaps), np.nan, prices))
    with_none = prices.tolist()
    for i in gaps:
        with_none[i] = None
    kinds = {
        "NaN in float64": np.where(np.isin(np.arange(40), gaps), np.nan, prices),
        "masked array (its placeholder no price)": np.ma.masked_array(prices, mask=np.isin(np.arange(40), gaps)),
        "masked whole numbers": np.ma.masked_array(np.arange(40), mask=np.isin(np.arange(40), gaps)),
        "list with None": with_none,
    }
    for name, values in kinds.items():
        want = reference if "whole" not in name else expected(np.where(np.isin(np.arange(40), gaps), np.nan, np.arange(40.0)))
        assert same_bits(zolt.oscillator(values), want), name
    masked_rows = np.ma.masked_array(np.stack([prices, prices]), mask=np.stack([np.isin(np.arange(40), gaps)] * 2))
    assert same_bits(zolt.oscillator(masked_rows, axis=1), np.stack([reference, reference]))


def test_whole_numbers_and_missing_objects_are_prices():
    assert same_bits(zolt.oscillator(np.arange(30, dtype=np.int64)), definition(np.arange(30)))
    assert same_bits(zolt.oscillator(np.arange(30, dtype=np.uint8)), definition(np.arange(30)))
    with_none = [None, None] + [float(i % 7) for i in range(30)]
    assert same_bits(zolt.oscillator(with_none), expected([np.nan, np.nan] + with_none[2:]))


@pytest.mark.parametrize(
    "prices",
    [
        np.ones(20, dtype=bool),
        np.arange(20).astype("datetime64[D]"),
        np.arange(20).astype("timedelta64[s]"),
        np.array(["1.5"] * 20, dtype=object),
        np.array([1.0, True] * 10, dtype=object),
        np.array([b"1"] * 20),
    ],
    ids=["bool", "datetime64", "timedelta64", "text_objects", "bool_among_objects", "bytes"],
)
def test_prices_that_are_not_numbers_are_refused(prices):
    with pytest.raises(TypeError):
        zolt.oscillator(prices)


def test_two_dimensional_arrays_are_series_along_an_axis():
    columns = [walk(70, seed) for seed in range(6)]
    columns[2][:20] = np.nan  # listed late
    columns[4][:] = np.nan  # never listed
    wide = np.stack(columns, axis=1)  # rows are bars
    by_column = np.stack([expected(c) for c in columns], axis=1)
    for values in (wide, np.asfortranarray(wide), wide.astype(np.float64)):
        result = zolt.oscillator(values)
        assert result.shape == wide.shape and result.dtype == np.float32
        assert same_bits(result, by_column)
    assert same_bits(zolt.oscillator(wide.T, axis=1), by_column.T)
    assert same_bits(zolt.oscillator(wide.T, axis=-1), by_column.T)
    out = np.full(wide.shape, 7.0, dtype=np.float32, order="F")
    assert zolt.oscillator(wide, out=out) is out
    assert (out[:14] == 7.0).all() and (out[:34, 2] == 7.0).all() and (out[:, 4] == 7.0).all()
    assert same_bits(out[34:, 2], by_column[34:, 2])


@pytest.mark.parametrize(
    "prices, kwargs, error",
    [
        (np.zeros((20, 3)), {"axis": 2}, ValueError),
        (np.zeros(20), {"axis": 1}, ValueError),
        (np.zeros((20, 3)), {"axis": "rows"}, TypeError),
        (np.zeros((20, 3)), {"out": np.zeros((20, 3), dtype=np.float32)}, ValueError),  # rows contiguous
        (np.zeros((20, 3)), {"out": np.zeros((3, 20), dtype=np.float32, order="F")}, ValueError),
        (np.zeros(20), {"threads": 0}, ValueError),
        (np.zeros(20), {"threads": 1.5}, TypeError),
        ([np.zeros(20), np.zeros(30)], {"out": np.zeros(20, dtype=np.float32)}, TypeError),
        ([np.zeros(20), np.zeros((2, 30))], {}, ValueError),
        ([np.zeros(20), ["x"] * 20], {}, TypeError),
    ],
    ids=[
        "axis_out_of_range", "axis_1_of_one_series", "axis_not_a_number", "out_rows_contiguous",
        "out_wrong_shape", "no_threads", "threads_not_whole", "out_for_a_list", "list_of_2d",
        "list_with_text",
    ],
)
def test_bad_axes_threads_and_lists_are_refused(prices, kwargs, error):
    with pytest.raises(error):
        zolt.oscillator(prices, **kwargs)


def test_two_dimensional_out_may_be_the_prices_but_not_overlap_them():
    prices = np.asfortranarray(np.stack([walk(40, seed) for seed in range(6)], axis=1))
    prices[[3, 30], 2] = np.nan
    prices[:20, 4] = np.nan
    kept = prices.copy()
    assert zolt.oscillator(prices, out=prices, threads=2) is prices
    for j in range(6):
        reference = expected(kept[:, j])
        has_value = ~np.isnan(reference)
        assert same_bits(prices[has_value, j], reference[has_value]), j
        assert same_bits(prices[~has_value, j], kept[~has_value, j]), j
    wide = np.asfortranarray(np.stack([walk(40)] * 3, axis=1))
    with pytest.raises(ValueError, match=OVERLAP):
        zolt.oscillator(wide[:, :2], out=wide[:, 1:])


def test_a_list_of_series_gives_a_list_of_results():
    series = [walk(500, seed) for seed in range(5)] + [listed_late(100, 30), walk(10), np.array([], np.float32)]
    as_lists = [s.tolist() for s in series]
    for given in (series, tuple(series), as_lists):
        results = zolt.oscillator(given)
        assert isinstance(results, list) and len(results) == len(series)
        for result, prices in zip(results, series):
            assert result.dtype == np.float32 and same_bits(result, expected(prices))


def test_threads_give_the_bits_of_one_thread():
    # Enough bars (about 300,000) that the series are spread over threads.
    wide = np.stack([walk(3000, seed) for seed in range(100)], axis=1)
    wide[:500, 7] = np.nan
    ragged = [walk(20_000 + 37 * i, i) for i in range(40)]  # long enough calls for threads
    one = zolt.oscillator(wide, threads=1)
    assert same_bits(one[:, 7], expected(wide[:, 7]))
    for threads in (2, 7, None):
        assert same_bits(zolt.oscillator(wide, threads=threads), one)
        for result, prices in zip(zolt.oscillator(ragged, threads=threads), ragged):
            assert same_bits(result, zolt.oscillator(prices))


def series_that_start_oddly(count):
    """Rows that end to end in memory would be wrong if one call's held
    value ran from a series into the next."""
    flat_start = walk(count, 4)
    flat_start[:20] = 100.0  # the first windows repeat the value before them
    nan_changes = walk(count, 5)
    nan_changes[1:16:2] = np.nan  # every change of the first window has a NaN
    late = listed_late(count, 30, 6)
    never = np.full(count, np.nan, dtype=np.float32)
    rows = [walk(count, 1), flat_start, walk(count, 2), nan_changes, late, flat_start, never, walk(count, 3)]
    return np.stack(rows * 4)


@pytest.mark.parametrize("count, threads", [(15, 1), (16, 1), (90, 1), (90, 4), (6000, 1), (6000, 4)])
def test_series_end_to_end_give_each_series_own_bits(count, threads):
    rows = series_that_start_oddly(count)  # 6000 bars: enough for threads
    by_row = np.stack([zolt.oscillator(row) for row in rows])  # one call each
    assert same_bits(zolt.oscillator(rows, axis=1, threads=threads), by_row)
    assert same_bits(zolt.oscillator(np.asfortranarray(rows.T), threads=threads), by_row.T)
    out = np.full(rows.shape, 7.0, dtype=np.float32)
    zolt.oscillator(rows, out=out, axis=1, threads=threads)
    has_value = ~np.isnan(by_row)
    assert (out[:, :14] == 7.0).all() and (out[~has_value] == 7.0).all()
    assert same_bits(out[has_value], by_row[has_value])


def layouts(rows):
    """rows (a series per row) in each layout a caller may hand over, as
    (prices, axis): read where they are, or gathered a block at a time."""
    wider = np.zeros((rows.shape[0] * 2, rows.shape[1]), dtype=np.float32)
    wider[::2] = rows
    return {
        "C rows": (rows, 1),
        "Fortran columns": (np.asfortranarray(rows.T), 0),
        "C columns (strided)": (np.ascontiguousarray(rows.T), 0),
        "every other row of a larger array": (wider[::2], 1),  # each contiguous, not end to end
        "every other price": (np.repeat(rows, 2, axis=1)[:, ::2], 1),
        "float64 C columns": (np.ascontiguousarray(rows.T, dtype=np.float64), 0),
        "big-endian float32 rows": (rows.astype(">f4"), 1),
        "int64 C columns": (np.ascontiguousarray(np.nan_to_num(rows.T * 1e6, nan=0)).astype(np.int64), 0),
    }


@pytest.mark.parametrize("count, threads", [(15, 1), (90, 1), (90, 4), (6000, 1), (6000, 4), (20_000, 4)])
def test_every_layout_gives_each_series_own_bits(count, threads):
    # 20,000 bars: several chunks of the gathering, on threads.
    rows = series_that_start_oddly(count)
    if count > 100:
        rows[2, count - 3] = np.nan  # a gap far into a series
    clean = rows[~np.isnan(rows).any(axis=1)]  # no gaps: computed in calls that join series
    for name, (prices, axis) in list(layouts(rows).items()) + [(f"{n}, no gaps", l) for n, l in layouts(clean).items()]:
        lines = prices if axis == 1 else prices.T
        by_line = np.stack([zolt.oscillator(np.asarray(line, dtype=np.float32)) for line in lines])  # one call each
        wanted = by_line if axis == 1 else by_line.T
        assert same_bits(zolt.oscillator(prices, axis=axis, threads=threads), wanted), name
        out = np.full(prices.shape, 7.0, dtype=np.float32, order="C" if axis == 1 else "F")
        assert zolt.oscillator(prices, out=out, axis=axis, threads=threads) is out
        has_value = ~np.isnan(wanted)
        assert (out[~has_value] == 7.0).all() and same_bits(out[has_value], wanted[has_value]), name


def test_in_place_on_series_not_end_to_end():
    rows = series_that_start_oddly(90)
    for name, (prices, axis) in layouts(rows).items():
        if prices.dtype != np.float32 or prices.strides[axis] != 4:
            continue  # out cannot be these prices
        lines = prices if axis == 1 else prices.T
        by_line = np.stack([zolt.oscillator(line) for line in lines])
        wanted = by_line if axis == 1 else by_line.T
        kept = prices.copy()
        assert zolt.oscillator(prices, out=prices, axis=axis, threads=2) is prices
        has_value = ~np.isnan(wanted)
        assert same_bits(prices[has_value], wanted[has_value]), name
        assert same_bits(prices[~has_value], kept[~has_value]), name


def test_threads_work_in_a_forked_child():
    script = """
import os, numpy as np, zolt
wide = np.cumsum(np.random.default_rng(1).normal(size=(200, 2000)), axis=1).astype(np.float32)
parent = zolt.oscillator(wide, axis=1, threads=4)  # the pool's threads start here
child = os.fork()
if child == 0:
    same = np.array_equal(zolt.oscillator(wide, axis=1, threads=4).view(np.uint32), parent.view(np.uint32))
    os._exit(0 if same else 1)
_, status = os.waitpid(child, 0)
print(os.waitstatus_to_exitcode(status))
"""
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
    assert result.stdout.strip() == "0", result.stderr


def test_the_module_works_without_pandas():
    script = """
import importlib.abc, sys
class NoPandas(importlib.abc.MetaPathFinder):
    def find_spec(self, name, path, target=None):
        if name == "pandas" or name.startswith("pandas."):
            raise ImportError("pandas is hidden")
sys.meta_path.insert(0, NoPandas())
import numpy as np, zolt
values = zolt.oscillator(np.arange(40, dtype=np.float32))
many = zolt.oscillator([np.arange(30.0), np.arange(20.0)])
wide = zolt.oscillator(np.ones((30, 3)))
assert (values[14:] == 1).all() and len(many) == 2 and wide.shape == (30, 3)
assert "pandas" not in sys.modules
print("ok")
"""
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True)
    assert result.stdout.strip() == "ok", result.stderr


def test_a_failure_on_a_thread_is_raised_not_lost(monkeypatch):
    real = zolt._zolt()
    calls = []

    def failing(source, reserved, count, target):
        calls.append(count)
        if len(calls) == 5:
            raise RuntimeError("call 5 failed")
        real(source, reserved, count, target)

    many = [walk(20_000, seed) for seed in range(40)]  # a list: one call for each series
    monkeypatch.setattr(zolt._library, "_function", failing)
    with pytest.raises(RuntimeError, match="call 5 failed"):
        zolt.oscillator(many, threads=4)
    assert len(calls) < len(many)  # the other threads stopped taking series


@pytest.mark.parametrize(
    "series, bars, threads, used",
    [
        (12, 40_000, 1, 1),
        (12, 40_000, 3, 3),
        (12, 40_000, 500, 7),  # no more than the bars are worth: a thread for each 65,536
        (200, 2_000, 8, 1),  # short calls: the GIL's handovers would cost more than they gain
    ],
)
def test_the_series_are_spread_over_the_threads_worth_having(monkeypatch, series, bars, threads, used):
    real = zolt._zolt()
    callers = set()
    arrived = threading.Condition()

    def recording(source, reserved, count, target):
        # Each thread's first call waits until the expected number of threads
        # has one, so that a fast thread cannot take every series before the
        # pool's other threads have started. A pool that is capped below that
        # number times out here and fails the count below.
        with arrived:
            first = threading.get_ident() not in callers
            callers.add(threading.get_ident())
            arrived.notify_all()
            if first:
                arrived.wait_for(lambda: len(callers) >= used, timeout=10)
        time.sleep(0.002)  # as a long series would, without the GIL: room for a thread too many
        real(source, reserved, count, target)

    monkeypatch.setattr(zolt._library, "_function", recording)
    many = [walk(bars, seed) for seed in range(series)]  # a list: one call for each series
    results = zolt.oscillator(many, threads=threads)
    assert len(callers) == used
    assert same_bits(results[0], zolt.oscillator(many[0]))
