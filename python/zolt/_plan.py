"""Planning the library calls for the series of a 2-D array: series that
lie end to end are joined into one call, each after the one before only
when its first window has a value of its own (found with the primers)."""

import numpy as np

from . import _library, _pool
from ._library import _F32, _MAX_COUNT, _NAN, FIRST_INDEX, _pointer


def _head(axis):
    """The index of the bars without a value in every series of a 2-D array."""
    return (slice(None, FIRST_INDEX), slice(None))[:: 1 if axis == 0 else -1]


def _line(axis, j):
    """The index of series j of a 2-D array with series along axis."""
    return (slice(None), j) if axis == 0 else (j, slice(None))


# Two primers whose first window's value is +1 and -1: a rise or a fall
# followed by NaN prices, whose changes count as neither, so that every
# window after it up to the series' first is flat but for the series' own
# changes.
_PRIMERS = np.array(
    [[0.0, 1.0] + [_NAN] * (FIRST_INDEX - 1), [1.0, 0.0] + [_NAN] * (FIRST_INDEX - 1)], dtype=np.float32
)


def _first_window_moves(array, axis):
    """For each series of a 2-D array, whether its first window of 15 prices
    has a value of its own, rather than repeating the value before it.

    The library says: each window is computed after a primer that leaves +1
    and after one that leaves -1. A window with a value of its own gives the
    same bits after both; a flat one repeats each primer's value."""
    # A slice, not np.take: take copies along the axis first, which for the
    # columns of a Fortran-ordered array cost as much as the computing.
    window = array[: FIRST_INDEX + 1].T if axis == 0 else array[:, : FIRST_INDEX + 1]
    primed = np.empty((window.shape[0], 2, _PRIMERS.shape[1] + FIRST_INDEX + 1), dtype=np.float32)
    primed[:, :, : _PRIMERS.shape[1]] = _PRIMERS
    primed[:, :, _PRIMERS.shape[1] :] = window[:, None, :]
    values = np.empty_like(primed)
    flat = primed.reshape(-1)
    (_library._function or _library._zolt())(_pointer(flat.ctypes.data), 0, flat.size, _pointer(values.ctypes.data))
    last = values[:, :, -1].view(np.uint32)
    return last[:, 0] == last[:, 1]


def _plan(array, result, axis, fresh, threads=1):
    """The library calls, (prices address, output address, count, first
    series, series), for the series of a 2-D float32 array, each contiguous
    along axis; marks in a fresh result the bars that have no value. Also
    says whether a call spans several series.

    Series that lie end to end in both arrays are computed a few at a time,
    one call each: every call costs the GIL twice, and with many threads
    that cost is paid one call at a time. Such a call also writes the first
    14 bars of each series after its first, which the caller puts back. A
    bar's sums see only its own series, but a flat window repeats the value
    before it, so a series joins the one before only if its first window
    is not flat. A call whose prices hold a gap is made series by series
    instead (_checked, in _compute)."""
    count, series = array.shape[axis], array.shape[1 - axis]
    if count == 0 or series == 0:
        return [], False
    if fresh:
        result[_head(axis)] = _NAN
    if count <= FIRST_INDEX:
        return [], False
    source, source_step = array.ctypes.data, array.strides[1 - axis]
    target, target_step = result.ctypes.data, result.strides[1 - axis]
    joinable = series > 1 and source_step == target_step == count * _F32.itemsize
    if joinable:
        # The calls shrink towards the end, so that the threads finish
        # together, but none is shorter than a thread is worth.
        shares = _pool._workers(count * series, series, threads) * 4
        most = _MAX_COUNT // count
        fewest = -(-_pool._BARS_PER_THREAD // count)
        moves = _first_window_moves(array, axis).tolist()
    tasks, joined, last, size, limit = [], False, None, 0, 1
    for j in range(series):
        if last == j - 1 and size < limit and moves[j]:
            first_source, first_target, bars, first, n = tasks[-1]
            tasks[-1] = (first_source, first_target, bars + count, first, n + 1)
            joined, last, size = True, j, size + 1
            continue
        tasks.append((source + j * source_step, target + j * target_step, count, j, 1))
        last = None
        if joinable:
            last, size, limit = j, 1, min(max(-(-(series - j) // shares), fewest), most)
    return tasks, joined
