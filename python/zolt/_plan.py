"""Planning the library calls for the series of a 2-D array: which series
each task computes, and which series may be joined into one call with the
one before it (when its first window has a value of its own, found with the
primers)."""

import numpy as np

from . import _library, _pool
from ._library import _MAX_COUNT, _NAN, FIRST_INDEX, _pointer


def _head(axis):
    """The index of the bars without a value in every series of a 2-D array."""
    return (slice(None, FIRST_INDEX), slice(None))[:: 1 if axis == 0 else -1]


def _line(axis, j):
    """The index of series j of a 2-D array with series along axis."""
    return (slice(None), j) if axis == 0 else (j, slice(None))


def _lines(array, axis, first, n):
    """Series first .. first + n - 1 of a 2-D array as the rows of a view."""
    return array[:, first : first + n].T if axis == 0 else array[first : first + n]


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
    same bits after both; a flat one repeats each primer's value. The prices
    are rounded to float32 here as for the computing, whatever their type."""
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


# The tasks shrink to no fewer series than 1 / _TAIL of the first tasks'
# (the series over the threads' shares): each task is a gap check and a
# library call or a few, and each of those takes the GIL back when it
# returns. When the threads all reach the end together, a tail of tasks of
# one series each has them queue for it: on 300 series of 100,000 bars and
# 15 threads, 137 tasks down to one series took about 1.5 times as long
# as 87 down to three.
_TAIL = 2


def _plan(array, result, axis, fresh, threads=1, block=None):
    """The tasks, (None, None, bars, first series, series), for the series
    of a 2-D array along axis; marks in a fresh result the bars that have
    no value.

    block: the series in every task (the gathering's buffer holds that
    many; blocks of fewer series, for the threads to finish together, read
    the same cache lines more often and measured slower); when None, the
    tasks shrink towards the end, so that the threads finish together, but
    none is shorter than a thread is worth, nor than 1 / _TAIL of the first.

    A task's series that lie end to end in both the prices and the result
    are computed a few at a time, one call each (_compute._block): every
    call costs the GIL twice, and with many threads that cost is paid one
    call at a time. A bar's sums see only its own series, but a flat window
    repeats the value before it, so a series joins the one before only if
    its first window is not flat (_first_window_moves)."""
    count, series = array.shape[axis], array.shape[1 - axis]
    if count == 0 or series == 0:
        return []
    if fresh:
        result[_head(axis)] = _NAN
    if count <= FIRST_INDEX:
        return []
    tasks, j = [], 0
    if block is not None:
        while j < series:
            n = min(block, series - j)
            tasks.append((None, None, n * count, j, n))
            j += n
    else:
        shares = _pool._workers(count * series, series, threads) * 4
        most = max(1, _MAX_COUNT // count)
        fewest = max(-(-_pool._BARS_PER_THREAD // count), -(-series // (shares * _TAIL)))
        while j < series:
            n = min(max(-(-(series - j) // shares), fewest), most, series - j)
            tasks.append((None, None, n * count, j, n))
            j += n
    return tasks
