"""The zolt oscillator for NumPy arrays and pandas objects.

zolt weights the last 14 one-bar price changes with a Hann window and gives,
for every bar from the 15th on, (up - down) / (up + down) of the weighted
rises and falls: a value between -1 and +1. The computation is the zolt
library's, called through ctypes, so the values are the library's bits.

The library is found through the ZOLT_LIBRARY environment variable if it is
set, else beside this module (where a wheel puts it), else on the system's
library path (libzolt.so.0 from the system's packages).

For live data, Stream gives the same values one bar at a time (update,
peek, copy, and a saved state that restores anywhere, C included), and
Streams advances many tickers' streams at once, in one library call.

pandas is optional: it is used only when a pandas object is passed in, and
this module never imports it.
"""

import sys

import numpy as np

from . import _library
from ._compute import _BLANKS, _SHORT, _UNIT, _blank, _compute
from ._containers import _frame, _many, _series
from ._inputs import _DOT_BELOW, _axis, _is_many, _minimum, _numbers
from ._library import _F32, _MAX_COUNT, FIRST_INDEX, _byref, _from_buffer, _pointer, _zolt, library_path
from ._pool import _cpu_count, _threads
from ._stream import SAVED_SIZE, Stream
from ._streams import Streams

__all__ = ["oscillator", "Stream", "Streams", "FIRST_INDEX", "SAVED_SIZE", "library_path"]
__version__ = "0.1.0"

# Below this many prices, the common call checks for gaps with the sum of
# the prices as Python floats (float64: no sum of float32 prices
# overflows); above, the dot product costs less.
_SUM_BELOW = 24

# The package's parts, each private: _library (loading the library and the
# conventions of its call), _inputs (reading prices as numbers, checking
# arguments, finding gaps), _order (time order), _pool (the worker threads
# and running calls on them), _plan (joining series into library calls),
# _compute (computing arrays), _containers (lists of series, pandas
# Series and frames), _stream (Stream, for live data) and _streams
# (Streams, many tickers' Stream at once).
# _zolt and _cpu_count are kept here for the tests and benchmarks; the
# loaded function itself is _library._function.


def oscillator(prices, out=None, *, axis=0, threads=None):
    """The zolt oscillator of one price series or of many, oldest bar first.

    prices:
      - a 1-D array or list of numbers: one series; a float32 array comes back.
      - a 2-D array: many series, each column its own (axis=0, the default,
        rows being bars as in a frame with a column per ticker) or each row
        (axis=1); a float32 array of the same shape comes back.
      - a list or tuple of series (arrays, lists, Series), of any lengths:
        a list of results, one for each.
      - a pandas Series: a float32 Series with the same index, named "zolt".
      - a pandas DataFrame: a float32 DataFrame of the same shape, index and
        columns, each column its own series (or each row, with axis=1).
      Numbers are rounded to the nearest float32 before the library sees them.
      Booleans, text, dates and durations raise TypeError before the library
      is called.

    The front doors' shared rules:
      - Gaps are skipped: NaN, None, <NA> and a masked array's masked
        elements are gaps. Each series is computed on its remaining prices in
        order, as if the gaps' bars did not exist; a gap's row has no value,
        nor have the series' first 14 real prices (NaN in a new result).
        Leading NaNs (a ticker not yet listed) are gaps like any other.
      - Time order: a Series (or a frame) whose index is a DatetimeIndex is
        computed oldest first and returned in its own order and alignment;
        equal times keep their order. Times that run both ways raise
        ValueError naming the first label out of order. The rows of gaps do
        not count. A plain array is taken as oldest first.
      - out may be the prices array itself (computed in place); any other
        overlap with the prices raises ValueError ("out overlaps prices
        without being the same array").

    out: optional float32 array of the result's shape to fill (for arrays,
        Series and frames; each series in it contiguous). The rows without a
        value keep what out held there, as the library leaves them.
    threads: how many threads compute many series at once; the CPU count
        when None. One series is always computed on the calling thread.

    Raises TypeError or ValueError for input it cannot hand to the library
    safely.
    """
    # The common call, one contiguous float32 array, goes straight to the
    # library; anything else takes the general path below, which checks
    # and converts.
    if (
        type(prices) is np.ndarray
        and out is None
        and axis == 0
        and threads is None
        and prices.dtype is _F32
        and prices.strides == _UNIT
    ):
        count = len(prices)
        # total is NaN when a price is, a gap. The dot product and the
        # minimum are NaN exactly then (_has_gap); the sum of a short
        # series, which costs less still, is also NaN when +inf and -inf
        # are both there: such a series takes the general path, which finds
        # no gap and gives the same bits.
        if FIRST_INDEX < count <= _MAX_COUNT and (
            (
                total := sum(prices.tolist())
                if count < _SUM_BELOW
                else prices.dot(prices) if count < _DOT_BELOW else _minimum(prices)
            )
            == total
        ):
            function = _library._function or _library._zolt()
            result = _BLANKS[count].copy() if count < _SHORT else _blank(count)
            try:
                source = _byref(_from_buffer(prices))
            except TypeError:  # a read-only array
                source = _pointer(prices.ctypes.data)
            function(source, 0, count, _byref(_from_buffer(result)))
            return result
    threads = _threads(threads)
    pandas = sys.modules.get("pandas")
    if pandas is not None and isinstance(prices, pandas.Series):
        return _series(pandas, prices, out, axis, threads)
    if pandas is not None and isinstance(prices, pandas.DataFrame):
        return _frame(pandas, prices, out, axis, threads)
    if _is_many(prices):
        if out is not None:
            raise TypeError("out cannot be given for a list of series")
        _axis(axis, 1)
        return _many(prices, threads)
    return _compute(_numbers(prices), out, axis, threads, original=prices)
