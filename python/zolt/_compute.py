"""Computing the arrays: one series on the calling thread, a series on
some of its rows (gaps left out, or in time order), and a 2-D array's
series as planned, on the pool's threads."""

import numpy as np

from . import _library
from ._inputs import _axis, _check_out, _check_overlap, _has_gap, _span_has_gap, _valid_rows
from ._library import _F32, _MAX_COUNT, _NAN, FIRST_INDEX, _byref, _from_buffer, _pointer
from ._plan import _head, _line, _plan
from ._pool import _run

# A short series' result starts as a copy of the blank of its length (a copy
# costs less than filling); a longer one as an empty array whose first 14
# elements are then set, since the library writes the rest.
_SHORT = 257
_BLANKS = [np.full(count, np.nan, dtype=np.float32) for count in range(_SHORT)]
_UNIT = (4,)  # the strides of a contiguous 1-D float32 array


def _blank(count):
    """A new float32 array for a result, NaN at least where no bar has a value."""
    if count < _SHORT:
        return _BLANKS[count].copy()
    result = np.empty(count, dtype=_F32)
    result[:FIRST_INDEX] = _NAN
    return result


def _on_rows(prices, out, rows):
    """One series made of prices[rows], in that order (its bars oldest
    first, gaps left out): its values from the 15th bar on are written at
    those rows; every other row is NaN in a new result, or keeps what out
    held. The prices are copied first, so out may be prices itself; rows
    that are one run (gaps only before and after it) need no copy."""
    if out is None:
        out = np.full(prices.shape[0], _NAN, dtype=_F32)
    count = rows.shape[0]
    if count > FIRST_INDEX and rows[0] + count - 1 == rows[-1] and prices.strides == _UNIT and out.strides == _UNIT:
        start = int(rows[0])
        # Writes out[start + 14 : start + count] only; in place is exact.
        (_library._function or _library._zolt())(
            _pointer(prices.ctypes.data + start * 4), 0, count, _pointer(out.ctypes.data + start * 4)
        )
        return out
    if count > FIRST_INDEX:
        bars = np.ascontiguousarray(prices[rows], dtype=_F32)
        address = _pointer(bars.ctypes.data)
        (_library._function or _library._zolt())(address, 0, bars.shape[0], address)
        out[rows[FIRST_INDEX:]] = bars[FIRST_INDEX:]
    return out


def _one(prices, out):
    """Computes one contiguous float32 series on this thread, into out or,
    when it is None, into a new array with NaN where no bar has a value.
    out may be prices itself."""
    count = prices.shape[0]
    if _has_gap(prices):
        return _on_rows(prices, out, _valid_rows(prices))
    if out is None:
        out = _blank(count)
    if count <= FIRST_INDEX:
        return out
    try:
        source = _byref(_from_buffer(prices))
    except TypeError:  # a read-only array
        source = _pointer(prices.ctypes.data)
    (_library._function or _library._zolt())(source, 0, count, _byref(_from_buffer(out)))
    return out


def _checked(array, result, axis, fresh):
    """The action of _run for the tasks of _plan: a call whose prices hold
    no gap is made as planned; one that does is made series by series, each
    series with a gap computed on its remaining prices (_on_rows). The
    check (_span_has_gap) is made on the worker's thread, just before the
    call reads the same prices. A task is checked whole before any of it
    is computed, so in place the prices are still there for the series by
    series way."""
    function = _library._function or _library._zolt()
    count = array.shape[axis]
    flat = array.ravel(order="F" if axis == 0 else "C")  # a view: array is contiguous that way

    def act(task):
        source, target, bars, first, n = task
        span = array[_line(axis, first)] if n == 1 else flat[first * count : (first + n) * count]
        if not _span_has_gap(span):
            function(_pointer(source), 0, bars, _pointer(target))
            return
        for j in range(first, first + n):
            line = _line(axis, j)
            prices, values = array[line], result[line]
            valid = _valid_rows(prices)
            if valid.shape[0] == count:
                function(_pointer(prices.ctypes.data), 0, count, _pointer(values.ctypes.data))
                continue
            if fresh:
                values[:] = _NAN
            _on_rows(prices, values, valid)

    return act


def _compute(values, out, axis, threads, original=None):
    """The oscillator of a 1-D or 2-D array of numbers, each series along
    axis; out may be the prices array itself."""
    axis = _axis(axis, values.ndim)
    order = "F" if values.ndim == 2 and axis == 0 else "C"
    array = np.asarray(values, dtype=_F32, order=order)
    if array.shape[axis] > _MAX_COUNT:
        raise ValueError(f"{array.shape[axis]} prices are more than the library's {_MAX_COUNT}")
    if out is not None:
        _check_out(out, array.shape, axis)
        _check_overlap(out, array, original if original is not None else values)
    if array.ndim == 1:
        return _one(array, out)
    result = np.empty(array.shape, dtype=_F32, order=order) if out is None else out
    tasks, joined = _plan(array, result, axis, out is None, threads)
    if not tasks:
        return result
    act = _checked(array, result, axis, out is None)
    if joined:
        kept = result[_head(axis)].copy()
        try:
            _run(tasks, threads, act)
        finally:
            result[_head(axis)] = kept
    else:
        _run(tasks, threads, act)
    return result
