"""The oscillator one bar at a time, for live data: Stream.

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

Streams, in _streams, advances many tickers at once.
"""

import numbers
import struct
import sys
import zlib

import numpy as np

from . import _library
from ._inputs import _has_gap, _numbers, _pandas_na, _series_numbers, _valid_rows
from ._library import _F32, _pointer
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
