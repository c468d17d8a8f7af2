"""The Python module against an independent transcription of the
oscillator, and every way a caller can hand it something wrong."""

import math
import os
import subprocess
import sys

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
    prices[100] = np.nan
    prices[300:320] = prices[299]
    assert same_bits(zolt.oscillator(prices), definition(prices))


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
        (np.zeros((3, 20)), None, ValueError),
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
        "two_dimensional_prices", "scalar_prices", "complex_prices", "text_prices", "text_among_prices",
        "out_a_list", "out_float64", "out_big_endian", "out_too_short", "out_two_dimensional",
        "out_not_contiguous",
    ],
)
def test_bad_arguments_are_refused(prices, out, error):
    with pytest.raises(error):
        zolt.oscillator(prices, out=out)


def test_read_only_or_overlapping_out_is_refused():
    read_only = np.zeros(20, dtype=np.float32)
    read_only.setflags(write=False)
    with pytest.raises(ValueError, match="read-only"):
        zolt.oscillator(np.zeros(20), out=read_only)
    prices = walk(20)
    with pytest.raises(ValueError, match="overlap"):
        zolt.oscillator(prices, out=prices)


def test_the_library_comes_from_zolt_library():
    assert zolt.library_path() == os.environ["ZOLT_LIBRARY"]
    script = "import zolt\ntry:\n    zolt.oscillator([1.0] * 20)\nexcept OSError as e:\n    print(e)\n"
    env = dict(os.environ, ZOLT_LIBRARY="/no/such/libzolt.so")
    message = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True).stdout
    assert "cannot load the zolt library" in message and "/no/such/libzolt.so" in message
