"""zolt.Stream and zolt.Streams against the batch: hostile series opened
anywhere and updated, peeked, copied, saved and restored give the bits of
zolt.oscillator on the whole series (and of the raw ZOLT where there is no
gap); Streams give each ticker its own Stream's bits and bytes; saved
bytes interchange with the C header (include/zolt_stream.h, compiled here);
bad input is refused without changing anything."""

import copy
import ctypes
import decimal
import os
import pickle
import shutil
import struct
import subprocess
import sys
import zlib

import numpy as np
import pytest

import zolt

NAN_BITS = 0x7FC00000
SPECIALS = np.array(
    [0.0, -0.0, 1.0, -1.0, 3.0e38, -3.0e38, np.inf, -np.inf, 1e-45, -1e-45, 1e-40, 3.4028235e38, 5.0, 5.0],
    dtype=np.float32,
)


def bits(values):
    return np.asarray(values, dtype=np.float32).view(np.uint32)


def flat_runs(rng, prices):
    """Copies of a price over runs, some longer than the 240 bars a stream
    opens on at once."""
    i = 0
    while i < len(prices):
        run = int(rng.integers(250, 550)) if rng.random() < 0.2 else int(rng.integers(0, 20))
        prices[i + 1 : i + run] = prices[i]
        i += run + 1 + int(rng.integers(0, 30))
    return prices


def series(kind, seed, count, gaps=0.0):
    rng = np.random.default_rng(seed)
    if kind == "walk":
        prices = (100 + np.cumsum(rng.normal(size=count) * (rng.random(count) < 0.7))).astype(np.float32)
    elif kind == "small integers":  # flat windows, and windows of rises alone (+1.0)
        prices = np.cumsum(rng.integers(-1, 3, size=count) * (rng.random(count) < 0.3)).astype(np.float32)
    elif kind == "specials":  # zeros of both signs, infinities, denormals, overflowing changes
        prices = SPECIALS[rng.integers(0, len(SPECIALS), size=count)]
    else:  # "random bits": NaNs among them are gaps
        prices = rng.integers(0, 2**32, size=count, dtype=np.uint32).view(np.float32)
    prices = flat_runs(rng, prices.copy()) if kind != "random bits" else prices
    prices[rng.random(count) < gaps] = np.nan
    return prices


CASES = [
    ("walk", 1, 3000, 0.0),
    ("walk with gaps", 2, 3000, 0.05),
    ("small integers", 3, 2000, 0.02),
    ("specials", 4, 2000, 0.0),
    ("specials with gaps", 5, 1500, 0.1),
    ("random bits", 6, 800, 0.0),
]


def case(name, seed, count, gaps):
    return series(name.split(" with ")[0], seed, count, gaps)


def raw_zolt(prices):
    """The library's export called by hand on the whole series."""
    prices = np.ascontiguousarray(prices, dtype=np.float32)
    output = np.full(len(prices), np.nan, dtype=np.float32)
    function = ctypes.CDLL(zolt.library_path()).ZOLT
    function.restype = None
    function(ctypes.c_void_p(prices.ctypes.data), 0, len(prices), ctypes.c_void_p(output.ctypes.data))
    return output


def held_after(prices, batch):
    """The bits of the stream's value after each bar: the batch's at the
    last price up to it (gaps have none), NaN before the 15th price."""
    held = np.full(len(prices), NAN_BITS, dtype=np.uint32)
    last = NAN_BITS
    for i, price in enumerate(prices):
        if price == price:
            last = int(bits(batch[i]))
        held[i] = last
    return held


def as_history(prices, form, rng):
    """prices as a caller may give a history, gaps in that form's way."""
    gaps = np.isnan(prices)
    if form == "list with None":
        return [None if gap and rng.random() < 0.5 else float(p) for p, gap in zip(prices, gaps)]
    if form == "masked float64":
        return np.ma.masked_array(prices.astype(np.float64), mask=gaps)
    if form == "Series with <NA>":
        pandas = pytest.importorskip("pandas")
        return pandas.Series(prices, dtype="Float32")  # NaN becomes <NA>
    return prices


@pytest.mark.parametrize("name, seed, count, gaps", CASES, ids=[c[0] for c in CASES])
def test_a_stream_opened_anywhere_gives_the_batch_bits(name, seed, count, gaps):
    prices = case(name, seed, count, gaps)
    batch = zolt.oscillator(prices)
    if not np.isnan(prices).any():
        assert (bits(batch) == bits(raw_zolt(prices)))[14:].all()
    held = held_after(prices, batch)
    rng = np.random.default_rng(seed + 100)
    starts = [0, 1, 13, 14, 15, 300, *rng.integers(0, count, size=3)]
    forms = ["float32", "list with None", "masked float64", "Series with <NA>"]
    for n, start in enumerate(starts):
        where = f"{name}, opened at {start}"
        stream = zolt.Stream(as_history(prices[:start], forms[n % len(forms)], rng))
        assert bits(stream.value) == (held[start - 1] if start else NAN_BITS), where
        branch = None
        for i in range(start, count):
            at = f"{where}, bar {i}"
            before = stream.to_bytes()
            peeked = stream.peek(prices[i])
            assert stream.to_bytes() == before, f"{at}: peek changed the stream"
            value = stream.update(prices[i])
            assert isinstance(value, np.float32) and bits(peeked) == bits(value), at
            if prices[i] != prices[i]:
                assert bits(value) == NAN_BITS and stream.to_bytes() == before, f"{at}: a gap changed the stream"
            else:
                assert bits(value) == bits(batch[i]), f"{at}: {value}, the batch {batch[i]}"
            assert bits(stream.value) == held[i], at
            chance = rng.random()
            if chance < 0.02:
                stream = zolt.Stream.from_bytes(stream.to_bytes())
            elif chance < 0.04:
                stream = pickle.loads(pickle.dumps(stream))
            elif chance < 0.05 and branch is None:
                # A copy fed other prices moves on alone, with its own series' bits.
                other = np.concatenate([prices[: i + 1], series("walk", i, 40)])
                branch = (stream.copy(), other, zolt.oscillator(other), i + 1)
            if branch is not None and branch[3] < len(branch[1]):
                fork, other, other_batch, j = branch
                assert bits(fork.update(other[j])) == bits(other_batch[j]) or other[j] != other[j], f"{at}: the copy"
                branch = (fork, other, other_batch, j + 1)


def test_the_bars_and_the_value_before_the_15th_bar():
    stream = zolt.Stream()
    assert stream.bars == 0 and np.isnan(stream.value) and stream.to_bytes() == zolt.Stream([]).to_bytes()
    for i in range(14):
        assert np.isnan(stream.update(i % 3)) and np.isnan(stream.value)
    assert stream.bars == 14 and not np.isnan(stream.peek(1)) and not np.isnan(stream.update(1))
    assert zolt.Stream(np.arange(20.0)).bars == 20 and zolt.Stream([1.0, None, 2.0]).bars == 2


def test_a_history_in_time_order_and_not():
    pandas = pytest.importorskip("pandas")
    prices = series("walk", 7, 60)
    dates = pandas.date_range("2024-01-01", periods=60)
    oldest_first = zolt.Stream(pandas.Series(prices, index=dates))
    newest_first = zolt.Stream(pandas.Series(prices[::-1], index=dates[::-1]))
    assert oldest_first.to_bytes() == newest_first.to_bytes() == zolt.Stream(prices).to_bytes()
    both_ways = pandas.Series(prices[:3], index=dates[[0, 2, 1]])
    with pytest.raises(ValueError, match="both ways"):
        zolt.Stream(both_ways)
    with pytest.raises(ValueError, match="one series"):
        zolt.Stream(np.ones((3, 20)))


NOT_NUMBERS = ["1", b"1", True, np.bool_(True), [1.0], np.ones(1), object(), 1 + 2j, decimal.Decimal("1"),
               np.datetime64("2024-01-01"), np.timedelta64(1, "s")]
GAPS = [np.nan, np.float32(np.nan), None, np.ma.masked]


def test_update_and_peek_refuse_what_is_not_a_number_and_change_nothing():
    stream = zolt.Stream(series("walk", 8, 40))
    saved, value = stream.to_bytes(), stream.value
    for price in NOT_NUMBERS:
        for method in (stream.update, stream.peek):
            with pytest.raises(TypeError):
                method(price)
    gaps = GAPS + ([sys.modules["pandas"].NA] if "pandas" in sys.modules else [])
    for gap in gaps:
        assert np.isnan(stream.update(gap)) and np.isnan(stream.peek(gap))
    assert stream.to_bytes() == saved and bits(stream.value) == bits(value)
    with pytest.raises(TypeError):
        zolt.Stream(["1", 2.0])
    # Numbers of every kind are rounded to float32 as zolt.oscillator rounds them.
    doubles = series("walk", 9, 30).astype(np.float64) + 1e-9
    stream = zolt.Stream(doubles[:15])
    for price in (int(1000), np.int64(-3), np.float64(doubles[16]), 2**70):
        reference = zolt.oscillator(np.append(doubles[:15], np.float64(price)))[-1]
        assert bits(stream.peek(price)) == bits(reference), price


def field_by_field(value=0.0, bars=0, prices=(), version=1, magic=b"zoltSTRM"):
    """The saved layout, version 1, written out field by field."""
    window = [0.0] * (15 - len(prices)) + list(prices)
    head = magic + struct.pack("<IfQ15f", version, value, bars, *window)
    return head + struct.pack("<I", zlib.crc32(head))


def test_the_saved_bytes_are_the_layout():
    assert zolt.SAVED_SIZE == 88
    rising = list(range(1, 21))
    cases = [
        ("empty", [], {}),
        ("three bars: the window ends with them, after zeros", [5, 6.5, -1], {"bars": 3, "prices": [5, 6.5, -1]}),
        ("20 rising bars: +1", rising, {"value": 1.0, "bars": 20, "prices": rising[5:]}),
        ("20 falling bars: -1", [-p for p in rising], {"value": -1.0, "bars": 20, "prices": [-p for p in rising[5:]]}),
    ]
    for name, history, fields in cases:
        saved = zolt.Stream(history).to_bytes()
        assert saved == field_by_field(**fields), name
        assert zolt.Stream.from_bytes(saved).to_bytes() == saved, name
    big = field_by_field(value=0.5, bars=2**32 + 7, prices=rising[5:])  # the high word of bars is kept
    assert zolt.Stream.from_bytes(big).to_bytes() == big and zolt.Stream.from_bytes(big).value == 0.5


GOOD = zolt.Stream([float((i * 7) % 11) for i in range(30)]).to_bytes()


def edited(change, reseal=False):
    data = bytearray(GOOD)
    change(data)
    if reseal:
        data[84:] = struct.pack("<I", zlib.crc32(bytes(data[:84])))
    return bytes(data)


BAD_BYTES = [
    ("nothing", b"", "short", -1),
    ("7 bytes", GOOD[:7], "short", -1),
    ("the magic alone", GOOD[:8], "short", -1),
    ("up to the version", GOOD[:12], "short", -1),
    ("87 bytes", GOOD[:87], "short", -1),
    ("zeros", bytes(88), "foreign", -2),
    ("another magic", edited(lambda b: b.__setitem__(0, 0x5A), reseal=True), "foreign", -2),
    ("a short buffer of another magic", b"\x01" * 5, "short", -1),
    ("version 2", edited(lambda b: b.__setitem__(8, 2), reseal=True), "version 2", -3),
    ("version 0, short", edited(lambda b: b.__setitem__(8, 0))[:20], "version 0", -3),
    ("a price changed", edited(lambda b: b.__setitem__(40, b[40] ^ 1)), "corrupt", -4),
    ("the checksum changed", edited(lambda b: b.__setitem__(87, b[87] ^ 0x80)), "corrupt", -4),
    ("3 bars with a value", field_by_field(value=0.25, bars=3, prices=[1, 2, 3]), "corrupt", -4),
    ("3 bars with a fourth price", field_by_field(bars=3, prices=[9, 1, 2, 3]), "corrupt", -4),
]


@pytest.mark.parametrize("name, data, message, code", BAD_BYTES, ids=[c[0] for c in BAD_BYTES])
def test_restoring_bad_bytes_is_refused(name, data, message, code):
    with pytest.raises(ValueError, match=message):
        zolt.Stream.from_bytes(data)
    if len(data) == 88:
        with pytest.raises(ValueError, match=f"ticker 'b': .*{message}"):
            zolt.Streams.from_bytes(GOOD + data, ["a", "b"])


def test_saved_bytes_come_in_any_bytes_like_object():
    for data in (GOOD + b"more", bytearray(GOOD), memoryview(GOOD), np.frombuffer(GOOD, dtype=np.uint32)):
        assert zolt.Stream.from_bytes(data).to_bytes() == GOOD
    for data in (None, "zoltSTRM", 88, [1, 2]):
        with pytest.raises(TypeError):
            zolt.Stream.from_bytes(data)
    with pytest.raises(ValueError, match="whole number"):
        zolt.Streams.from_bytes(GOOD + GOOD[:10])
    with pytest.raises(ValueError, match="2 tickers"):
        zolt.Streams.from_bytes(GOOD, ["a", "b"])


def ticker_series(count, length):
    kinds = ["walk", "small integers", "specials", "random bits"]
    return [series(kinds[k % 4], 50 + k, length, gaps=0.05 * (k % 3)) for k in range(count)]


def test_streams_give_each_ticker_its_own_streams_bits_and_bytes():
    count, length = 24, 1200
    prices = ticker_series(count, length)
    rng = np.random.default_rng(7)
    starts = rng.integers(0, 400, size=count)
    starts[:4] = [0, 13, 14, 15]
    streams = zolt.Streams([p[:s] for p, s in zip(prices, starts)])
    singles = [zolt.Stream(p[:s]) for p, s in zip(prices, starts)]
    assert len(streams) == count and streams.tickers == list(range(count))
    batches = [zolt.oscillator(p) for p in prices]
    for tick in range(length - 400 + 200):
        column = np.array([p[s + tick] if s + tick < length else np.nan for p, s in zip(prices, starts)], np.float32)
        before = streams.to_bytes()
        peeked = streams.peek(column)
        assert streams.to_bytes() == before, f"tick {tick}: peek changed the streams"
        values = streams.update(column)
        expected = [single.update(price) for single, price in zip(singles, column)]
        assert (bits(values) == bits(expected)).all() and (bits(peeked) == bits(values)).all(), f"tick {tick}"
        assert (bits(streams.values) == bits([single.value for single in singles])).all(), f"tick {tick}"
        for k in np.flatnonzero(~np.isnan(column)):
            assert bits(values[k]) == bits(batches[k][starts[k] + tick]), f"tick {tick}, ticker {k}"
        if tick % 97 == 0:
            assert streams.to_bytes() == b"".join(single.to_bytes() for single in singles), f"tick {tick}"
            streams = pickle.loads(pickle.dumps(streams)) if tick % 2 else copy.copy(streams)
    assert (streams.bars == [single.bars for single in singles]).all()
    assert streams[5].to_bytes() == singles[5].to_bytes()


def test_streams_by_ticker():
    pandas = pytest.importorskip("pandas")
    prices = {name: series("walk", seed, 80) for seed, name in enumerate(["AAA", "BBB", "CCC"])}
    frame = pandas.DataFrame({name: p[:60] for name, p in prices.items()})
    by_frame, by_dict = zolt.Streams(frame), zolt.Streams({name: p[:60] for name, p in prices.items()})
    long = frame.melt(var_name="symbol", value_name="close")
    by_groups = zolt.Streams({symbol: group for symbol, group in long.groupby("symbol")["close"]})
    assert by_frame.tickers == by_dict.tickers == by_groups.tickers == ["AAA", "BBB", "CCC"]
    assert by_frame.to_bytes() == by_dict.to_bytes() == by_groups.to_bytes()
    single = {name: zolt.Stream(p[:60]) for name, p in prices.items()}
    for i in range(60, 80):
        tick = pandas.Series({name: prices[name][i] for name in ["CCC", "AAA"]})  # BBB has no bar: a gap
        result = by_frame.update(tick)
        assert isinstance(result, pandas.Series) and list(result.index) == ["AAA", "BBB", "CCC"]
        assert np.isnan(result["BBB"])
        by_dict.update({"AAA": prices["AAA"][i], "CCC": prices["CCC"][i], "BBB": None})
        for name in ("AAA", "CCC"):
            assert bits(result[name]) == bits(single[name].update(prices[name][i])), (i, name)
    assert by_frame.to_bytes() == by_dict.to_bytes()
    assert by_frame["BBB"].to_bytes() == zolt.Stream(prices["BBB"][:60]).to_bytes()
    assert zolt.Streams.from_bytes(by_frame.to_bytes(), by_frame.tickers)["CCC"].to_bytes() == single["CCC"].to_bytes()


STREAMS_BAD_PRICES = [
    (np.array(["1", "2", "3"], dtype=object), TypeError),
    (np.array([1.0, True, 2.0], dtype=object), TypeError),
    (np.ones(3, dtype=bool), TypeError),
    ([1.0, 2.0], ValueError),
    (np.ones((3, 1)), ValueError),
    ({"AAA": 1.0, "ZZZ": 2.0}, ValueError),
    ({"AAA": "1"}, TypeError),
]


@pytest.mark.parametrize("prices, error", STREAMS_BAD_PRICES)
def test_streams_refuse_bad_prices_and_change_nothing(prices, error):
    streams = zolt.Streams({name: series("walk", seed, 30) for seed, name in enumerate(["AAA", "BBB", "CCC"])})
    saved = streams.to_bytes()
    for method in (streams.update, streams.peek):
        with pytest.raises(error):
            method(prices)
    assert streams.to_bytes() == saved


def test_streams_refuse_bad_histories():
    pandas = pytest.importorskip("pandas")
    for histories, error in [(np.ones((3, 20)), TypeError), ("AAA", TypeError), ([[1.0], ["x"]], TypeError),
                             (pandas.DataFrame(np.ones((20, 2)), columns=["A", "A"]), ValueError)]:
        with pytest.raises(error):
            zolt.Streams(histories)
    with pytest.raises(ValueError, match="twice"):
        zolt.Streams({"A": [1.0], "B": [2.0]}).update(pandas.Series([1.0, 2.0], index=["A", "A"]))
    empty = zolt.Streams([])
    assert empty.update([]).shape == (0,) and empty.to_bytes() == b""


# ---- Saved bytes interchange with the C header ----

HERE = os.path.dirname(os.path.abspath(__file__))
INCLUDE = os.path.join(HERE, "..", "..", "include")

C_PROGRAM = r"""
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zolt_stream.h>

/* c_stream open|restore INPUT UPDATES OUTPUT: opens a stream on INPUT's
 * floats (or restores it from INPUT's bytes), then updates it with
 * UPDATES' floats. OUTPUT: the restore's result (int32), the saved bytes,
 * each update's result and value bits (two uint32), the saved bytes. */
static unsigned char *slurp(const char *path, long *size) {
  FILE *file = fopen(path, "rb");
  unsigned char *data;
  fseek(file, 0, SEEK_END);
  *size = ftell(file);
  fseek(file, 0, SEEK_SET);
  data = malloc(*size + 1);
  if (fread(data, 1, *size, file) != (size_t)*size) exit(2);
  fclose(file);
  return data;
}

int main(int argc, char **argv) {
  long size, updates, i;
  unsigned char *input, *prices, saved[ZOLT_STREAM_SAVED_SIZE];
  zolt_stream stream;
  int32_t code = 0;
  FILE *out;
  if (argc != 5) return 2;
  input = slurp(argv[2], &size);
  prices = slurp(argv[3], &updates);
  out = fopen(argv[4], "wb");
  memset(&stream, 0, sizeof stream);
  if (strcmp(argv[1], "open") == 0) zolt_stream_open(&stream, (const float *)input, size / 4);
  else code = zolt_stream_restore(&stream, input, (size_t)size);
  fwrite(&code, 4, 1, out);
  zolt_stream_save(&stream, saved, sizeof saved);
  fwrite(saved, 1, sizeof saved, out);
  for (i = 0; i < updates / 4; ++i) {
    float value = 0.0f;
    uint32_t result = (uint32_t)zolt_stream_update(&stream, ((const float *)prices)[i], &value), word;
    memcpy(&word, &value, 4);
    fwrite(&result, 4, 1, out);
    fwrite(&word, 4, 1, out);
  }
  zolt_stream_save(&stream, saved, sizeof saved);
  fwrite(saved, 1, sizeof saved, out);
  fclose(out);
  return 0;
}
"""


@pytest.fixture(scope="module")
def c_stream(tmp_path_factory):
    """The C header compiled with the system's cc against the library in
    use: a function (mode, input bytes, updates) -> (code, saved, values, saved after)."""
    compiler = shutil.which("cc")
    library = zolt.library_path()
    if not sys.platform.startswith("linux") or compiler is None or not os.path.isfile(library):
        pytest.skip("needs Linux, cc and the library as a file")
    folder = tmp_path_factory.mktemp("c_stream")
    source, program = folder / "c_stream.c", folder / "c_stream"
    source.write_text(C_PROGRAM)
    rpath = "-Wl,-rpath," + os.path.dirname(os.path.abspath(library))
    subprocess.run([compiler, "-std=c11", "-O2", "-I", INCLUDE, str(source), library, rpath, "-o", str(program)],
                   check=True)

    def run(mode, data, updates):
        paths = [folder / "input", folder / "updates", folder / "output"]
        paths[0].write_bytes(data)
        paths[1].write_bytes(np.asarray(updates, dtype="<f4").tobytes())
        subprocess.run([str(program), mode, *map(str, paths)], check=True)
        output = paths[2].read_bytes()
        words = np.frombuffer(output[92:-88], dtype="<u4").reshape(-1, 2)
        code = struct.unpack("<i", output[:4])[0]
        return code, output[4:92], np.where(words[:, 0] == 1, words[:, 1], NAN_BITS), output[-88:]

    return run


@pytest.mark.parametrize("name", ["walk", "small integers", "specials"])
def test_bytes_saved_by_c_restore_here_and_back(c_stream, name):
    prices = series(name, 11, 1500)  # no gaps: the header has the raw export's NaN rule
    for start in (0, 5, 14, 400, 1000):
        history, updates = prices[:start], prices[start:]
        code, saved, values, after = c_stream("open", history.astype("<f4").tobytes(), updates)
        stream = zolt.Stream(history)
        assert code == 0 and saved == stream.to_bytes(), (name, start)
        assert (values == bits([stream.update(p) for p in updates])).all() and after == stream.to_bytes()
        # Saved here, restored in C and updated there; saved in C, restored here.
        middle = zolt.Stream(prices[: start + 100])
        code, saved, values, after = c_stream("restore", middle.to_bytes(), prices[start + 100 :])
        assert code == 0 and saved == middle.to_bytes()
        restored = zolt.Stream.from_bytes(saved)
        assert (values == bits([restored.update(p) for p in prices[start + 100 :]])).all()
        assert after == restored.to_bytes() == zolt.Stream(prices).to_bytes()


def test_c_refuses_the_bytes_refused_here_with_its_codes(c_stream):
    for name, data, _, code in BAD_BYTES:
        assert c_stream("restore", data, [])[0] == code, name
