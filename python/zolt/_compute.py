"""Computing the arrays: one series on the calling thread, a series on
some of its rows (gaps left out, or in time order), and a 2-D array's
series as planned, on the pool's threads: read where they are when each is
contiguous float32, else gathered a block at a time by the thread that
computes them."""

import threading

import numpy as np

from . import _library
from ._inputs import _axis, _check_out, _check_overlap, _has_gap, _minimum, _span_has_gap, _valid_rows
from ._library import _F32, _MAX_COUNT, _NAN, FIRST_INDEX, _byref, _from_buffer, _pointer
from ._plan import _first_window_moves, _head, _lines, _plan
from ._pool import _run, _run_workers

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


def _block(function, prices, values, first, moves, fresh, piece):
    """Computes series first .. first + n - 1 (the rows of prices, each
    contiguous) into the rows of values (each contiguous); values may be
    prices itself.

    The series are taken a piece of about piece prices at a time (whole
    series, one at least; see _piece). A piece without a gap is computed in
    as few calls as it can be: a series joins the call of the one before
    where moves allows it and both arrays hold them end to end; such a
    call also writes the first 14 bars of each series after its first,
    which the caller puts back. A piece with a gap is computed by
    _with_gaps. The piece is checked for gaps just before the library
    reads it, so in place the prices are still there for _with_gaps; into
    a fresh result on one thread it is checked just after instead, from
    the cache the library left it in, and computed again by _with_gaps
    when it holds a gap (every row of a fresh result is written again)."""
    n, count = prices.shape
    step = count * _F32.itemsize
    end_to_end = n == 1 or (prices.strides[0] == step and values.strides[0] == step)
    per = max(1, piece // count) if end_to_end else 1
    # Addresses by arithmetic: the glue between calls holds the GIL, which
    # the other threads wait for.
    source, source_step = prices.ctypes.data, prices.strides[0]
    target, target_step = values.ctypes.data, values.strides[0]
    flat = prices.reshape(-1) if end_to_end and per > 1 else None
    after = fresh and piece <= _PIECE  # see _piece
    i = 0
    while i < n:
        stop = min(n, i + per)
        span = prices[i] if flat is None else flat[i * count : stop * count]
        if not after and _span_has_gap(span):
            _with_gaps(function, prices[i:stop], values[i:stop], fresh)
            i = stop
            continue
        start = i
        while i < stop:  # calls of series that may be joined
            m = 1
            if moves is not None and end_to_end:
                while i + m < stop and moves[first + i + m]:
                    m += 1
            function(_pointer(source + i * source_step), 0, m * count, _pointer(target + i * target_step))
            i += m
        if after and _span_has_gap(span):
            _with_gaps(function, prices[start:stop], values[start:stop], fresh)


def _with_gaps(function, prices, values, fresh):
    """Series (the rows of prices, each contiguous, some with gaps) each
    computed on its prices that are not NaN, in order, into the rows of
    values (each contiguous; values may be prices itself); in a fresh
    result every row without a value is NaN, in another it keeps what it
    held. The remaining prices of all the series are copied end to end
    first, and computed in as few calls as the first windows allow (a
    series after the one before only where its first window has a value
    of its own; a series shorter than 15 prices has no value to keep), so
    that a few NumPy calls serve every series, not a few for each: with
    threads, every call takes the GIL back."""
    valid = prices == prices  # False at a gap
    bars = prices[valid]  # a copy, series after series, computed in place
    lengths = np.count_nonzero(valid, axis=1)
    starts = np.cumsum(lengths) - lengths
    long = np.flatnonzero(lengths > FIRST_INDEX)
    if long.shape[0]:
        windows = bars[starts[long, None] + np.arange(FIRST_INDEX + 1)]
        moves = _first_window_moves(windows, 1)
        moves[0] = False  # the first call starts at the first series with values
        calls = starts[long[~moves]].tolist() + [bars.shape[0]]
        address = bars.ctypes.data
        for start, end in zip(calls, calls[1:]):
            at = _pointer(address + start * 4)
            function(at, 0, end - start, at)
    # The first 14 prices of each series have no value; small arrays here,
    # which NumPy computes without letting the GIL go.
    heads = starts[:, None] + np.arange(FIRST_INDEX)
    has_value = np.ones(bars.shape[0], dtype=bool)
    has_value[heads[np.arange(FIRST_INDEX) < lengths[:, None]]] = False
    if fresh:
        values[...] = _NAN
    valid[valid] = has_value  # the rows that have a value
    values[valid] = bars[has_value]


# On one thread, a piece of prices is checked for gaps together, next to
# its computing, while it is in the core's cache: about this many prices
# (a quarter of a MiB; one series at least).
_PIECE = 1 << 16


def _piece(workers):
    """How many prices _block checks for gaps at a time. On one thread, a
    piece that stays in the core's cache (_PIECE). On several, every NumPy
    or library call takes the GIL back when it returns, and with many
    threads they queue for it: a call per piece would cost more than the
    check itself, so a task is checked whole, in one pass over memory.
    (Checking each series of 100,000 bars, 400 KB, just before its call,
    for the library to read it from the core's cache, measured twice the
    time of the whole task's check on 300 such series and 15 threads.)"""
    return _PIECE if workers <= 1 else _MAX_COUNT


def _direct(array, result, axis, moves, fresh, piece):
    """The action of _run for the tasks of _plan on float32 prices whose
    series are each contiguous: the library reads them where they are.

    On several threads, a task whose series lie end to end is checked in
    one pass and computed with the least glue between the calls: the glue
    holds the GIL, which the other threads wait for when their calls
    return, so its addresses are reckoned, not looked up."""
    function = _library._function or _library._zolt()
    count = array.shape[axis]
    source, source_step = array.ctypes.data, array.strides[1 - axis]
    target, target_step = result.ctypes.data, result.strides[1 - axis]
    step = count * _F32.itemsize
    flat = None
    if piece > _PIECE and source_step == step:
        flat = array.ravel(order="F" if axis == 0 else "C")  # a view: array is contiguous that way
    joins = moves is not None and target_step == step

    def act(task):
        first, n = task[3], task[4]
        if flat is None:
            _block(function, _lines(array, axis, first, n), _lines(result, axis, first, n), first, moves, fresh, piece)
            return
        if _span_has_gap(flat[first * count : (first + n) * count]):
            _with_gaps(function, _lines(array, axis, first, n), _lines(result, axis, first, n), fresh)
            return
        j, end = first, first + n
        while j < end:
            m = 1
            if joins:
                while j + m < end and moves[j + m]:
                    m += 1
            function(_pointer(source + j * source_step), 0, m * count, _pointer(target + j * target_step))
            j += m

    return act


# The gathering: series that are not each contiguous float32 (the columns of
# a C-ordered array, or prices of another type) are copied a block at a time
# into a buffer of each thread's own, from which the library reads them. A
# block is 16 series as a rule: 16 float32 columns are one 64-byte cache line
# of each row of a C-ordered array, so every line is read once. Short series
# go more to a block (about _PIECE prices in all), long ones fewer (the
# buffer holds at most _GATHERED_MOST prices). The copying goes a chunk of
# about _CHUNK prices at a time, the rows of which stay in cache until all
# of their columns are copied, and which on one thread is checked for gaps
# right after, from the cache; on several threads every copy takes the GIL
# back, so the chunks are larger there, and the block is checked whole.
_GATHERED = 16
_GATHERED_MOST = 1 << 21
_CHUNK = 1 << 16
_CHUNK_ON_THREADS = 1 << 18


def _gathered_block(count):
    """How many series a task of the gathering copies and computes."""
    if count * _GATHERED <= _PIECE:
        return -(-_PIECE // count)
    return max(1, min(_GATHERED, _GATHERED_MOST // count))


def _gathered(values, result, axis, moves, fresh, piece, block):
    """The action of _run for the tasks of _plan on prices that the library
    cannot read where they are: each block of series is copied (rounded to
    float32) into the thread's buffer, checked for gaps (chunk by chunk as
    it is copied, on one thread; whole, on several), and computed from
    there into the result, by _with_gaps when it holds a gap."""
    function = _library._function or _library._zolt()
    count = values.shape[axis]
    local = threading.local()
    scanning = piece <= _PIECE
    rows = max(1024, (_CHUNK if scanning else _CHUNK_ON_THREADS) // block)
    target, target_step = result.ctypes.data, result.strides[1 - axis]
    step = count * _F32.itemsize
    joins = moves is not None and target_step == step

    def act(task):
        first, n = task[3], task[4]
        buffer = getattr(local, "buffer", None)
        if buffer is None:
            buffer = local.buffer = np.empty((block, count), dtype=_F32)
        lines, gathered = _lines(values, axis, first, n), buffer[:n]
        gap = False
        for start in range(0, count, rows):
            chunk = gathered[:, start : start + rows]
            np.copyto(chunk, lines[:, start : start + rows], casting="unsafe")
            if scanning and not gap:
                low = _minimum(chunk, axis=None)
                gap = low != low
        if gap or (not scanning and _span_has_gap(gathered.reshape(-1))):
            _with_gaps(function, gathered, _lines(result, axis, first, n), fresh)
            return
        source = buffer.ctypes.data
        i = 0
        while i < n:
            m = 1
            if joins:
                while i + m < n and moves[first + i + m]:
                    m += 1
            function(_pointer(source + i * step), 0, m * count, _pointer(target + (first + i) * target_step))
            i += m

    return act


def _compute(values, out, axis, threads, original=None):
    """The oscillator of a 1-D or 2-D array of numbers, each series along
    axis; out may be the prices array itself.

    A 2-D array whose series are each contiguous float32 is read where it
    is; any other is gathered a block of series at a time on the threads
    that compute them, rather than converted whole on this thread first. In
    place, prices that are not one contiguous float32 array (Fortran-ordered
    for axis 0) are copied first."""
    axis = _axis(axis, values.ndim)
    order = "F" if values.ndim == 2 and axis == 0 else "C"
    if values.ndim == 1:
        array = np.asarray(values, dtype=_F32, order=order)
    else:
        array = values
        if isinstance(out, np.ndarray) and np.may_share_memory(out, values):
            array = np.asarray(values, dtype=_F32, order=order)  # a copy unless it is that way
    if array.shape[axis] > _MAX_COUNT:
        raise ValueError(f"{array.shape[axis]} prices are more than the library's {_MAX_COUNT}")
    if out is not None:
        _check_out(out, array.shape, axis)
        _check_overlap(out, array, original if original is not None else values)
    if array.ndim == 1:
        return _one(array, out)
    result = np.empty(array.shape, dtype=_F32, order=order) if out is None else out
    direct = _contiguous(array, axis)
    block = None if direct else _gathered_block(array.shape[axis])
    tasks = _plan(array, result, axis, out is None, threads, block)
    if tasks:
        piece = _piece(_run_workers(tasks, threads))
        count, series = array.shape[axis], array.shape[1 - axis]
        moves = None
        if series > 1 and piece // count > 1 and result.strides[1 - axis] == count * _F32.itemsize:
            moves = _first_window_moves(array, axis).tolist()
        if direct:
            act = _direct(array, result, axis, moves, out is None, piece)
        else:
            act = _gathered(array, result, axis, moves, out is None, piece, block)
        if moves is None:
            _run(tasks, threads, act)
            return result
        # A call of several series writes the first 14 bars of each series
        # after its first; they are put back once all are computed (in place
        # they are the prices, which the call read before writing there).
        kept = result[_head(axis)].copy()
        try:
            _run(tasks, threads, act)
        finally:
            result[_head(axis)] = kept
    return result


def _contiguous(array, axis):
    """Whether each series of a 2-D array is contiguous float32."""
    return array.dtype == _F32 and (array.shape[axis] <= 1 or array.strides[axis] == _F32.itemsize)
