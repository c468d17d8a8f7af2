"""The oscillator one bar at a time, for live data: Stream and Streams.

Stream follows include/zolt_stream.h step for step: the same state (the
last 15 prices, the value a window without change repeats, the bars seen,
whether the window is known to have no change), the same calls to the
library's ZOLT, and the same saved layout, so that bytes saved by the C
header restore here and back. Like the header it does no arithmetic of its
own: a price is rounded to float32, as every front door rounds it, and then
moved and compared as bits; every value is one ZOLT wrote. Why each step is
exact is explained in the header, beside the step.

The one difference is the header's NaN rule, the raw export's: Stream
follows the module's rule for a series instead. A gap (NaN, None, pandas'
NA, a masked value) is skipped, in the history and in update, as
zolt.oscillator skips it: each value is the one zolt.oscillator gives that
bar on the whole series.

Streams advances many tickers at once in one ZOLT call (two when some
window may be without change): see Streams._values for why each ticker's
value is its own stream's.
"""

import numbers
import struct
import sys
import zlib
from collections.abc import Mapping

import numpy as np

from . import _library
from ._inputs import _has_gap, _numbers, _pandas_na, _series_numbers, _valid_rows
from ._library import _F32, _MAX_COUNT, _pointer
from ._order import _oldest_first, _times

_WINDOW = 15  # ZOLT_STREAM_WINDOW: one bar and the 14 before it
_CHUNK = 240  # ZOLT_STREAM_DETAIL_CHUNK: bars the opening call hands to ZOLT at once
_U32 = np.dtype(np.uint32)
_NAN_BITS = 0x7FC00000
_ONE, _MINUS_ONE = 0x3F800000, 0xBF800000
_SLOT = 49  # where a Stream's scratch holds a price being read

#: The size of a saved stream: Stream.to_bytes() and Stream.from_bytes().
SAVED_SIZE = 88
_MAGIC = b"zoltSTRM"
_VERSION = 1
# The saved layout, version 1, little-endian: magic, version, the value's
# bits, bars, the window's 15 floats' bits oldest first; then the CRC-32
# of those 84 bytes (zlib's).
_LAYOUT = struct.Struct("<8sIIQ15I")


def _zolt(source, count, output):
    (_library._function or _library._zolt())(_pointer(source), 0, count, _pointer(output))


def _is_nan(bits):
    return bits & 0x7FFFFFFF > 0x7F800000


def _as_float(bits):
    return np.array(bits, dtype=_U32).view(_F32)[()]


def _price_bits(price, scratch, scratch_bits):
    """The float32 bits of one price (made in scratch[_SLOT]), or None for
    a gap. Anything that is not a number raises TypeError, before anything
    has changed."""
    if type(price) is not float:
        if price is None or price is np.ma.masked or price is _pandas_na():
            return None
        if not isinstance(price, numbers.Real) or isinstance(price, (bool, np.bool_, np.timedelta64)):
            raise TypeError(f"a price must be a number, not {type(price).__name__} ({price!r})")
    scratch[_SLOT] = price  # rounded to the nearest float32
    bits = int(scratch_bits[_SLOT])
    return None if _is_nan(bits) else bits


def _history(history, what="the history"):
    """A history's prices, float32 and contiguous, gaps left out, oldest
    first (a Series with a DatetimeIndex is put in time order)."""
    pandas = sys.modules.get("pandas")
    rows = None
    if pandas is not None and isinstance(history, pandas.Series):
        prices = np.ascontiguousarray(_series_numbers(history), dtype=_F32)
        if _times(pandas, history.index) is not None:
            rows = _oldest_first(history.index, prices, f"{what}: ")
    else:
        prices = _numbers(history)
        if prices.ndim != 1:
            raise ValueError(f"{what} must be one series (one-dimensional), not of shape {prices.shape}")
        prices = np.ascontiguousarray(prices, dtype=_F32)
    if rows is None and _has_gap(prices):
        rows = _valid_rows(prices)
    return prices if rows is None else np.ascontiguousarray(prices[rows])


def _none_changes(buffer, bars, buffer_at, output_at):
    """zolt_stream_detail_none_changes, but for the last test, left to the
    caller: output[bars + 15] is not +0.0 when none of the bars has a
    window with a change. buffer[2:] holds their prices (with the 14
    before the first)."""
    buffer[0], buffer[1] = 0.0, 1.0
    _zolt(buffer_at, bars + _WINDOW + 1, output_at)


def _save(value, bars, window):
    """The saved layout of a stream: value bits, bars, window bits."""
    head = _LAYOUT.pack(_MAGIC, _VERSION, value, bars, *window)
    return head + struct.pack("<I", zlib.crc32(head))


def _restore(data):
    """(value bits, bars, window bits) of the saved stream in data, checked
    in the header's order; ValueError for bad bytes."""
    try:
        view = memoryview(data).cast("B")
    except TypeError:
        raise TypeError(f"a saved stream is bytes, not {type(data).__name__}") from None
    size = view.nbytes
    data = bytes(view[:SAVED_SIZE])
    if size < 8:
        raise ValueError(f"saved stream too short: {size} bytes, the layout has {SAVED_SIZE}")
    if data[:8] != _MAGIC:
        raise ValueError('not a saved stream (foreign bytes): the first 8 are not "zoltSTRM"')
    if size < 12:
        raise ValueError(f"saved stream too short: {size} bytes, the layout has {SAVED_SIZE}")
    version = int.from_bytes(data[8:12], "little")
    if version != _VERSION:
        raise ValueError(f"saved stream of layout version {version}: this module reads version {_VERSION}")
    if size < SAVED_SIZE:
        raise ValueError(f"saved stream too short: {size} bytes, the layout has {SAVED_SIZE}")
    _, _, value, bars, *window = _LAYOUT.unpack(data[:84])
    if int.from_bytes(data[84:88], "little") != zlib.crc32(data[:84]) or (
        bars < _WINDOW and (value != 0 or any(window[: _WINDOW - bars]))
    ):
        raise ValueError("corrupt saved stream: the checksum fails or its fields contradict each other")
    return value, bars, window


class Stream:
    """The oscillator one bar at a time, for live data.

    Stream(history) is positioned at the history's last bar: history is one
    series as zolt.oscillator takes it (a list, a 1-D array, a masked
    array, a pandas Series, put in time order when its index holds times),
    of any length, 0 included. Each value is the one zolt.oscillator gives
    that bar on the whole series, to the bit (float32, NaN bits included).

    A gap (NaN, None, pandas' NA, numpy.ma.masked) is skipped: its update
    returns NaN and changes nothing. A price that is not a number raises
    TypeError and changes nothing.

    The state is the C header zolt_stream.h's: to_bytes() gives its
    88-byte saved layout, and Stream.from_bytes() restores bytes saved by
    this class, by the C header or by the npm package; pickling and
    copy.copy go through it. Calls on one stream must not run on two
    threads at once; different streams may.
    """

    __slots__ = ("_ring", "_ring_bits", "_ring_at", "_scratch", "_scratch_bits", "_scratch_at", "_value", "_newest",
                 "_flat", "_bars")

    def __init__(self, history=()):
        self._allocate()
        self._open(_history(history))

    def _allocate(self):
        # The ring holds the last 15 prices twice, so that the window is 15
        # floats in a row at ring[newest + 1 ...]. The scratch: ZOLT's
        # output [0:17], the buffer of _none_changes [17:34] (its prices
        # from 19 on), a window to peek at [34:49], a price's slot [49].
        self._ring = np.zeros(2 * _WINDOW, dtype=_F32)
        self._ring_bits = self._ring.view(_U32)
        self._ring_at = self._ring.ctypes.data
        self._scratch = np.zeros(50, dtype=_F32)
        self._scratch_bits = self._scratch.view(_U32)
        self._scratch_at = self._scratch.ctypes.data
        self._value = 0  # the bits of the held value
        self._newest = _WINDOW - 1
        self._flat = False
        self._bars = 0

    def _set_window(self, window):
        self._ring_bits[:_WINDOW] = window
        self._ring_bits[_WINDOW:] = window
        self._newest = _WINDOW - 1

    def _window(self):
        """The window's bits, oldest first (a view)."""
        return self._ring_bits[self._newest + 1 : self._newest + 1 + _WINDOW]

    def _next(self, window, window_at):
        """zolt_stream_detail_value: the bits of the value of the bar whose
        window (15 floats' bits, oldest first) is window, at address
        window_at; and whether the window is known to have no change."""
        held = self._value
        price, before = int(window[14]), int(window[13])
        if self._flat and (price == before or _is_nan(price) or _is_nan(before)):
            return held, True
        output, at = self._scratch_bits, self._scratch_at
        _zolt(window_at, _WINDOW, at)
        value = int(output[14])
        if value != 0 or held == 0:
            return value, False
        output[19:34] = window
        _none_changes(self._scratch[17:34], 1, at + 17 * 4, at)
        if int(output[16]) != 0:
            return held, True
        return int(output[16]), False

    def _open(self, prices):
        """zolt_stream_open on prices, float32, contiguous, without gaps."""
        count = prices.shape[0]
        kept = min(count, _WINDOW)
        window = np.zeros(_WINDOW, dtype=_U32)
        window[_WINDOW - kept :] = prices.view(_U32)[count - kept :]
        self._set_window(window)
        if kept == 0:
            return
        self._bars = count
        buffer = np.empty(_CHUNK + _WINDOW + 1, dtype=_F32)
        output = np.empty(_CHUNK + _WINDOW + 1, dtype=_F32)
        buffer_at, output_at, output_bits = buffer.ctypes.data, output.ctypes.data, output.view(_U32)
        end = count
        while end > _WINDOW - 1:
            begin = max(end - _CHUNK, _WINDOW - 1)
            bars = end - begin
            last = bars + _WINDOW - 2
            buffer.view(_U32)[2 : last + 3] = prices.view(_U32)[begin - (_WINDOW - 1) : end]
            _zolt(buffer_at + 8, last + 1, output_at)
            if output_bits[last] != 0:
                self._value = int(output_bits[last])
                return
            _none_changes(buffer, bars, buffer_at, output_at)
            if output_bits[bars + _WINDOW] == 0:  # a window has a change: +0.0
                return
            end = begin

    @property
    def value(self):
        """The newest bar's value (numpy.float32), NaN before the 15th bar."""
        return _as_float(self._value if self._bars >= _WINDOW else _NAN_BITS)

    @property
    def bars(self):
        """The bars seen: the history's prices and the updates', gaps not counted."""
        return self._bars

    def update(self, price):
        """Adds one closed bar's price; returns its value (numpy.float32,
        NaN before the 15th bar). A gap returns NaN and changes nothing."""
        bits = _price_bits(price, self._scratch, self._scratch_bits)
        if bits is None:
            return _as_float(_NAN_BITS)
        newest = 0 if self._newest >= _WINDOW - 1 else self._newest + 1
        self._ring_bits[newest] = self._ring_bits[newest + _WINDOW] = bits
        self._newest = newest
        self._bars += 1
        if self._bars < _WINDOW:
            self._flat = False
            return _as_float(_NAN_BITS)
        self._value, self._flat = self._next(self._window(), self._ring_at + 4 * (newest + 1))
        return _as_float(self._value)

    def peek(self, price):
        """What update(price) would return, changing nothing: for a bar
        still forming."""
        bits = _price_bits(price, self._scratch, self._scratch_bits)
        if bits is None or self._bars < _WINDOW - 1:
            return _as_float(_NAN_BITS)
        window = self._scratch_bits[34:49]
        window[:14] = self._window()[1:]
        window[14] = bits
        return _as_float(self._next(window, self._scratch_at + 34 * 4)[0])

    def copy(self):
        """A stream in the same state that moves on on its own."""
        copy = type(self).__new__(type(self))
        copy._allocate()
        copy._ring_bits[:] = self._ring_bits
        copy._value, copy._newest, copy._flat, copy._bars = self._value, self._newest, self._flat, self._bars
        return copy

    __copy__ = copy

    def __deepcopy__(self, memo):
        return self.copy()

    def to_bytes(self):
        """The stream in the saved layout, version 1: 88 bytes, little-endian,
        as zolt_stream_save writes them."""
        return _save(self._value, self._bars, self._window().tolist())

    @classmethod
    def from_bytes(cls, data):
        """The stream saved in data (bytes or any bytes-like object; only its
        first 88 bytes are read) by to_bytes() or by zolt_stream_save.
        ValueError for bytes that are too short, foreign, of another layout
        version or corrupt."""
        value, bars, window = _restore(data)
        stream = cls.__new__(cls)
        stream._allocate()
        stream._set_window(window)
        stream._value, stream._bars = value, bars
        return stream

    def __reduce__(self):
        return (Stream.from_bytes, (self.to_bytes(),))

    def __repr__(self):
        return f"<zolt.Stream: {self._bars} bars, value {self.value}>"


def _histories(histories):
    """(tickers, histories) of what Streams takes."""
    pandas = sys.modules.get("pandas")
    if pandas is not None and isinstance(histories, pandas.DataFrame):
        return list(histories.columns), [histories.iloc[:, j] for j in range(histories.shape[1])]
    if isinstance(histories, Mapping):
        return list(histories), list(histories.values())
    if isinstance(histories, (list, tuple)):
        return list(range(len(histories))), list(histories)
    raise TypeError(
        "histories must be a list or tuple of series, a dict of ticker -> series or a pandas DataFrame, "
        f"not {type(histories).__name__}"
    )


def _blocks(count):
    """count blocks of 18 floats that begin 0, 1, NaN (see Streams._values)."""
    blocks = np.empty((count, 18), dtype=_F32)
    blocks[:, :3] = (0.0, 1.0, np.nan)
    return blocks


class Streams:
    """Many tickers' streams advanced together: one new price per ticker
    per tick, and all their values from one library round trip. Each
    ticker's values are those of its own Stream, to the bit.

    Streams(histories): one history per ticker, each one series as Stream
    takes it (of any length, gaps skipped):
      - a list or tuple of series: the tickers are 0, 1, 2, ...;
      - a dict (any mapping) of ticker -> series;
      - a pandas DataFrame, a ticker per column (rows being bars, as
        zolt.oscillator takes a frame); the columns' labels are the tickers.
    A long frame with a symbol column is a dict of its groups, each in time
    order when the dates are the index:
      Streams({symbol: group for symbol, group in frame.set_index("date").groupby("symbol")["close"]})

    update(prices) and peek(prices) take one price per ticker: an array or
    list in ticker order, or a pandas Series indexed by ticker or a dict of
    ticker -> price, where a ticker left out is a gap. A gap (NaN, None,
    pandas' NA) is skipped as Stream skips it. They return the tickers'
    values, float32 in ticker order: a NumPy array, or a Series indexed by
    ticker when prices is a Series. Anything that is not a number raises
    TypeError, and an unknown ticker ValueError, before anything changes.

    to_bytes() is the tickers' saved streams (Stream.to_bytes()) one after
    another; Streams.from_bytes() restores them, and pickling goes through
    them. streams[ticker] is that ticker's Stream, a copy.
    """

    __slots__ = ("_tickers", "_positions", "_index", "_state", "_spare", "_held", "_bars")

    def __init__(self, histories=()):
        tickers, histories = _histories(histories)
        streams = [Stream.__new__(Stream) for _ in tickers]
        for ticker, stream, history in zip(tickers, streams, histories):
            stream._allocate()
            stream._open(_history(history, f"the history of {ticker!r}"))
        self._set(tickers, [(s._value, s._bars, s._window()) for s in streams])

    def _set(self, tickers, fields):
        count = len(tickers)
        if 18 * count > _MAX_COUNT:
            raise ValueError(f"{count} tickers are more than one library call takes ({_MAX_COUNT // 18})")
        self._positions = {ticker: i for i, ticker in enumerate(tickers)}
        if len(self._positions) != count:
            raise ValueError("each ticker must be given once")
        self._tickers, self._index = list(tickers), None
        # _state holds each ticker's window in a block (see _values); _spare
        # is where the next windows are made, and becomes _state on update.
        self._state, self._spare = _blocks(count), _blocks(count)
        self._held = np.zeros(count, dtype=_U32)  # the bits of the held values
        self._bars = np.zeros(count, dtype=np.uint64)
        for i, (value, bars, window) in enumerate(fields):
            self._held[i], self._bars[i] = value, bars
            self._state.view(_U32)[i, 3:] = window

    def _values(self, prices):
        """The bits of each ticker's value for one more price each (float32,
        in ticker order); _spare holds the tickers' new windows after it.

        Why each is the ticker's stream's value: for a window w (15 prices,
        oldest first), the stream gives w's ratio when w has a change (a
        rise or a fall), else the held value; zolt_stream_detail_value
        returns that by each of its paths. ZOLT gives a bar the ratio of its
        window when that has a change, from the window's 15 prices alone,
        else repeats the bar before; a NaN price makes no change.

        Each ticker's block is 18 floats, 0, 1, NaN, w, laid side by side
        for one call. Its 15th bar's window is 0, 1, NaN, w[0 .. 11], all in
        the block, and it has a change (the rise of 1): what lies before
        the block counts for nothing after that bar. The bars after it, to
        w's last, are in the block, and their changes are w's (those to and
        from NaN are none). So the block's last bar is w's ratio when w has
        a change, and when w has none it repeats the 15th bar, whose one
        change is then that rise: +1.0 exactly, (u - 0) / (u + 0).

        So a value other than +1.0 is w's ratio, and so is +1.0 when the held
        value is +1.0 too (either way the value is +1.0). The rest are called
        again, in blocks 1, 0, NaN, w: by the same steps their last bar is
        w's ratio, +1.0, when w has a change, and -1.0 (the fall of 1) when
        it has none, which gives the held value.
        """
        state, spare = self._state.view(_U32), self._spare.view(_U32)
        spare[:, 3:17] = state[:, 4:]
        spare[:, 17] = prices.view(_U32)
        output = np.empty_like(spare)
        _zolt(spare.ctypes.data, spare.size, output.ctypes.data)
        values, held = output[:, 17], self._held
        again = np.flatnonzero((values == _ONE) & (held != _ONE))
        if again.shape[0]:
            blocks = spare[again]
            blocks[:, :2] = _ONE, 0  # 1.0, 0.0
            _zolt(blocks.ctypes.data, blocks.size, blocks.ctypes.data)  # in place
            flat = again[blocks[:, 17] == _MINUS_ONE]
            values[flat] = held[flat]
        return values

    def _prices(self, prices):
        """prices as float32 in ticker order (NaN for a gap), and whether
        they came as a pandas Series."""
        pandas = sys.modules.get("pandas")
        count = len(self._tickers)
        if pandas is not None and isinstance(prices, pandas.Series):
            values = _series_numbers(prices)
            if self._index is None:
                self._index = pandas.Index(self._tickers, tupleize_cols=False)
            if not prices.index.equals(self._index):
                values = self._by_ticker(self._index.get_indexer(prices.index), prices.index, values)
            return np.ascontiguousarray(values, dtype=_F32), True
        if isinstance(prices, Mapping):
            where = np.array([self._positions.get(ticker, -1) for ticker in prices], dtype=np.intp)
            values = self._by_ticker(where, list(prices), _numbers(list(prices.values())))
            return values, False
        values = _numbers(prices)
        if values.shape != (count,):
            raise ValueError(f"prices must be one per ticker, {count}, not of shape {values.shape}")
        return np.ascontiguousarray(values, dtype=_F32), False

    def _by_ticker(self, where, labels, values):
        unknown = np.flatnonzero(where < 0)
        if unknown.shape[0]:
            raise ValueError(f"{labels[unknown[0]]!r} is not one of the tickers")
        first = np.unique(where, return_index=True)[1]
        if first.shape[0] != where.shape[0]:
            twice = np.setdiff1d(np.arange(where.shape[0]), first)[0]
            raise ValueError(f"{labels[twice]!r} is given twice")
        result = np.full(len(self._tickers), np.nan, dtype=_F32)
        result[where] = np.asarray(values, dtype=_F32)
        return result

    def _result(self, bits, series):
        values = bits.view(_F32)
        if not series:
            return values
        return sys.modules["pandas"].Series(values, index=self._index, name="zolt", copy=False)

    def update(self, prices):
        """Adds one closed bar's price per ticker; returns their values (NaN
        for a gap and before a ticker's 15th bar). A gap changes nothing."""
        prices, series = self._prices(prices)
        values = self._values(prices)
        real = ~np.isnan(prices)
        bars = self._bars + real
        has = real & (bars >= _WINDOW)
        self._held = np.where(has, values, self._held)
        if not real.all():
            self._spare.view(_U32)[~real] = self._state.view(_U32)[~real]
        self._state, self._spare = self._spare, self._state
        self._bars = bars
        return self._result(np.where(has, values, np.uint32(_NAN_BITS)), series)

    def peek(self, prices):
        """What update(prices) would return, changing nothing: for bars still
        forming."""
        prices, series = self._prices(prices)
        values = self._values(prices)
        has = ~np.isnan(prices) & (self._bars >= _WINDOW - 1)
        return self._result(np.where(has, values, np.uint32(_NAN_BITS)), series)

    @property
    def values(self):
        """The tickers' newest values (a float32 array in ticker order), NaN
        before a ticker's 15th bar."""
        return np.where(self._bars >= _WINDOW, self._held, np.uint32(_NAN_BITS)).view(_F32)

    @property
    def bars(self):
        """The bars each ticker has seen (an array in ticker order)."""
        return self._bars.copy()

    @property
    def tickers(self):
        """The tickers, in their order."""
        return list(self._tickers)

    def __len__(self):
        return len(self._tickers)

    def _saved(self, i):
        return _save(int(self._held[i]), int(self._bars[i]), self._state.view(_U32)[i, 3:].tolist())

    def __getitem__(self, ticker):
        """The ticker's Stream: a copy, which moves on on its own."""
        return Stream.from_bytes(self._saved(self._positions[ticker]))

    def copy(self):
        """Streams in the same state that move on on their own."""
        return Streams.from_bytes(self.to_bytes(), self._tickers)

    __copy__ = copy

    def __deepcopy__(self, memo):
        return self.copy()

    def to_bytes(self):
        """The tickers' saved streams in ticker order, 88 bytes each."""
        return b"".join(self._saved(i) for i in range(len(self._tickers)))

    @classmethod
    def from_bytes(cls, data, tickers=None):
        """Streams restored from to_bytes(), or from saved streams one after
        another however written; tickers are 0, 1, ... unless given (one per
        88 bytes). ValueError, naming the ticker, for bytes that are not
        whole saved streams."""
        try:
            view = memoryview(data).cast("B")
        except TypeError:
            raise TypeError(f"saved streams are bytes, not {type(data).__name__}") from None
        if tickers is None:
            if view.nbytes % SAVED_SIZE:
                raise ValueError(f"saved streams too short: {view.nbytes} bytes are not a whole number of {SAVED_SIZE}")
            tickers = range(view.nbytes // SAVED_SIZE)
        tickers = list(tickers)
        if view.nbytes != SAVED_SIZE * len(tickers):
            raise ValueError(f"{view.nbytes} bytes for {len(tickers)} tickers: a saved stream has {SAVED_SIZE}")
        fields = []
        for i, ticker in enumerate(tickers):
            try:
                fields.append(_restore(view[SAVED_SIZE * i : SAVED_SIZE * (i + 1)]))
            except ValueError as error:
                raise ValueError(f"ticker {ticker!r}: {error}") from None
        streams = cls.__new__(cls)
        streams._set(tickers, fields)
        return streams

    def __reduce__(self):
        return (Streams.from_bytes, (self.to_bytes(), self._tickers))

    def __repr__(self):
        return f"<zolt.Streams: {len(self._tickers)} tickers>"
