"""The zolt oscillator for NumPy arrays and pandas objects.

zolt weights the last 14 one-bar price changes with a Hann window and gives,
for every bar from the 15th on, (up - down) / (up + down) of the weighted
rises and falls: a value between -1 and +1. The computation is the zolt
library's, called through ctypes, so the values are the library's bits.

The library is found through the ZOLT_LIBRARY environment variable if it is
set, else beside this module (where a wheel puts it), else on the system's
library path (libzolt.so.0 from the system's packages).

pandas is optional: it is used only when a pandas object is passed in, and
this module never imports it.
"""

import ctypes
import ctypes.util
import numbers
import operator
import os
import struct
import sys
import threading

import numpy as np

__all__ = ["oscillator", "FIRST_INDEX", "library_path"]
__version__ = "0.1.0"

#: The first bar that has a value; the ones before it have too short a history.
FIRST_INDEX = 14

_MAX_COUNT = 2**31 - 1
_F32 = np.dtype(np.float32)
_NAN = float("nan")
_LIBRARY_NAMES = ["ZOLT.dll"] if os.name == "nt" else ["libzolt.so.0", "libzolt.so", "libzolt.dylib"]

# A short series' result starts as a copy of the blank of its length (a copy
# costs less than filling); a longer one as an empty array whose first 14
# elements are then set, since the library writes the rest.
_SHORT = 257
_BLANKS = [np.full(count, np.nan, dtype=np.float32) for count in range(_SHORT)]
_UNIT = (4,)  # the strides of a contiguous 1-D float32 array

# Below this many bars in all, a call's series are computed on the calling
# thread: a thread costs more to start than that much computing.
_BARS_PER_THREAD = 1 << 16
# Every library call takes the GIL back, one thread at a time, and the
# threads queue for it when many wait: a thread is worth adding only for
# each this many bars in the average call, or many short series run slower
# on many threads than on one.
_BARS_PER_CALL_AND_THREAD = 1 << 12

# The worker threads, (process id, size, executor), made on first need.
_pool = None
_pool_lock = threading.Lock()

# The library's ZOLT once loaded, and where it came from.
_function = None
_path = None

# The function is called without argtypes: ctypes then spends nothing on
# converting arguments, a cost that counts in a short call, and every
# argument is built here with its exact C type: pointers as byref() or
# c_void_p, reserved and count as Python ints ctypes passes as a C int,
# which is int32_t here.
_from_buffer = ctypes.c_float.from_buffer
_byref = ctypes.byref
_pointer = ctypes.c_void_p


def _load(path):
    # 32-bit Windows hosts call ZOLT.dll with __stdcall.
    if os.name == "nt" and struct.calcsize("P") == 4:
        return ctypes.WinDLL(path)
    return ctypes.CDLL(path)


def _candidates():
    chosen = os.environ.get("ZOLT_LIBRARY")
    if chosen:
        return [chosen]
    here = os.path.dirname(os.path.abspath(__file__))
    beside = [os.path.join(here, name) for name in _LIBRARY_NAMES]
    found = [path for path in beside if os.path.exists(path)]
    if found:
        return found
    system = list(_LIBRARY_NAMES)
    named = ctypes.util.find_library("zolt") or ctypes.util.find_library("ZOLT")
    if named:
        system.append(named)
    return system


def _zolt():
    global _function, _path
    if _function is not None:
        return _function
    errors = []
    for candidate in _candidates():
        try:
            library = _load(candidate)
        except OSError as error:
            errors.append(f"{candidate}: {error}")
            continue
        try:
            function = library.ZOLT
        except AttributeError:
            errors.append(f"{candidate}: has no function ZOLT")
            continue
        function.restype = None
        _path = candidate
        _function = function
        return function
    raise OSError(
        "cannot load the zolt library (set ZOLT_LIBRARY to its path, or install it): " + "; ".join(errors)
    )


def library_path():
    """The path or name of the zolt library in use, loading it if need be."""
    _zolt()
    return _path


def _cpu_count():
    try:
        return len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        return os.cpu_count() or 1


def _threads(threads):
    """threads checked; None stays None, for the CPU count once it is needed."""
    if threads is None:
        return None
    if isinstance(threads, bool):
        raise TypeError("threads must be a whole number")
    try:
        threads = operator.index(threads)
    except TypeError:
        raise TypeError(f"threads must be a whole number, not {type(threads).__name__}") from None
    if threads < 1:
        raise ValueError(f"threads must be at least 1, not {threads}")
    return threads


def _pandas_na():
    pandas = sys.modules.get("pandas")
    return getattr(pandas, "NA", None) if pandas is not None else None


def _from_objects(array):
    """Numbers held as Python objects: real numbers, with None and pandas'
    NA as missing values; anything else (text, dates, booleans) is refused."""
    na = _pandas_na()
    values = np.empty(array.shape, dtype=np.float64)
    flat = values.reshape(-1)
    for i, value in enumerate(array.flat):
        if value is None or (na is not None and value is na):
            flat[i] = _NAN
        elif isinstance(value, numbers.Real) and not isinstance(value, bool):
            flat[i] = value
        else:
            raise TypeError(f"prices must be numbers, not {type(value).__name__} ({value!r})")
    return values


def _numbers(values):
    """values as a NumPy array of numbers, before any rounding: TypeError for
    anything that is not numbers. A masked array's masked elements are
    gaps, NaN."""
    if isinstance(values, np.ma.MaskedArray):
        data = _numbers(np.ma.getdata(values))
        mask = np.ma.getmaskarray(values)
        if mask.any():
            data = np.where(mask, np.float32(_NAN), data.astype(np.float32, copy=False) if data.dtype.kind != "f" else data)
        return data
    try:
        array = np.asarray(values)
    except (TypeError, ValueError) as error:
        raise TypeError(f"prices cannot be read as numbers: {error}") from None
    kind = array.dtype.kind
    if kind in "fiu":
        return array
    if kind == "O":
        return _from_objects(array)
    if kind == "c":
        raise TypeError("prices must be real numbers, not complex")
    if kind == "b":
        raise TypeError("prices must be numbers, not booleans")
    if kind in "Mm":
        raise TypeError(f"prices must be numbers, not dates or durations ({array.dtype})")
    raise TypeError(f"prices must be numbers, not {array.dtype}")


def _series_numbers(series):
    """A pandas Series' values as numbers, <NA> as NaN."""
    dtype = series.dtype
    if isinstance(dtype, np.dtype):
        return _numbers(series.to_numpy())
    # pandas' own types: nullable integers and floats (Int64, Float64, ...)
    # and Arrow-backed numbers say so by their kind.
    if getattr(dtype, "kind", "O") in "fiu":
        return series.to_numpy(dtype=np.float32, na_value=np.nan)
    raise TypeError(f"prices must be numbers, not {dtype}")


def _check_out(out, shape, axis):
    if not isinstance(out, np.ndarray):
        raise TypeError(f"out must be a numpy.ndarray of float32, not {type(out).__name__}")
    if out.dtype != _F32:
        raise TypeError(f"out must have dtype float32 in native byte order, not {out.dtype}")
    if out.shape != shape:
        raise ValueError(f"out has shape {out.shape}, the prices {shape}")
    if out.ndim == 1 and not out.flags.c_contiguous:
        raise ValueError("out must be contiguous")
    if out.ndim == 2 and out.shape[axis] > 1 and out.strides[axis] != _F32.itemsize:
        raise ValueError(f"out must be contiguous along axis {axis}, each series in one piece")
    if not out.flags.writeable:
        raise ValueError("out is read-only")


_OVERLAP = "out overlaps prices without being the same array"


def _same_array(a, b):
    return (
        a.ctypes.data == b.ctypes.data and a.shape == b.shape and a.strides == b.strides and a.dtype == b.dtype
    )


def _check_overlap(out, array, original):
    """out may be the prices array itself (the library computes in place);
    any other overlap with the prices, or with the caller's array they were
    converted from, is refused."""
    if np.may_share_memory(out, array) and not _same_array(out, array):
        raise ValueError(_OVERLAP)
    if (
        isinstance(original, np.ndarray)
        and original is not array
        and np.may_share_memory(out, original)
        and not _same_array(out, original)
    ):
        raise ValueError(_OVERLAP)


def _axis(axis, ndim):
    if ndim not in (1, 2):
        raise ValueError(f"prices must be one- or two-dimensional, not of shape with {ndim} dimensions")
    try:
        axis = operator.index(axis)
    except TypeError:
        raise TypeError(f"axis must be 0 or 1, not {axis!r}") from None
    if not -ndim <= axis < ndim:
        raise ValueError(f"axis {axis} is out of range for {ndim}-dimensional prices")
    return axis % ndim


_minimum = np.minimum.reduce

# Below this many prices a series is checked for gaps by its dot product
# with itself, above by its minimum: each is NaN exactly when a price is;
# the dot product costs least on a short series, the minimum on a long one.
_DOT_BELOW = 4096


def _has_gap(series):
    """Whether a contiguous 1-D float32 series holds a NaN price (a gap)."""
    if series.shape[0] == 0:
        return False
    total = series.dot(series) if series.shape[0] < _DOT_BELOW else _minimum(series)
    return total != total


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
        (_function or _zolt())(
            _pointer(prices.ctypes.data + start * 4), 0, count, _pointer(out.ctypes.data + start * 4)
        )
        return out
    if count > FIRST_INDEX:
        bars = np.ascontiguousarray(prices[rows], dtype=_F32)
        address = _pointer(bars.ctypes.data)
        (_function or _zolt())(address, 0, bars.shape[0], address)
        out[rows[FIRST_INDEX:]] = bars[FIRST_INDEX:]
    return out


def _span_has_gap(span):
    """Whether a contiguous span of float32 prices holds a NaN: its minimum
    is NaN exactly when a price is. NumPy lets the GIL go while it reduces,
    and a worker checks its span just before the library reads it."""
    low = _minimum(span)
    return low != low


def _valid_rows(prices):
    return np.flatnonzero(~np.isnan(prices))


def _executor(size):
    """The pool of worker threads, with room for at least size of them.

    The threads are kept between calls, since starting 14 of them costs
    about 2 ms. A forked child gets a pool of its own: the parent's threads
    did not come with it. A pool replaced by a larger one lets its threads
    end once no call still uses it."""
    global _pool
    with _pool_lock:
        if _pool is None or _pool[0] != os.getpid() or _pool[1] < size:
            from concurrent.futures import ThreadPoolExecutor

            _pool = (os.getpid(), size, ThreadPoolExecutor(size, thread_name_prefix="zolt"))
        return _pool[2]


def _workers(bars, tasks, threads):
    """How many threads share the calls: none beyond the calling one for
    fewer bars than make a thread worth it."""
    workers = min(tasks, max(1, bars // _BARS_PER_THREAD))
    return min(workers, threads or _cpu_count()) if workers > 1 else 1


def _run(tasks, threads, act=None):
    """Calls the library for each (prices address, output address, count,
    ...) in tasks, or act(task) when act is given, on up to threads
    threads. ctypes releases the GIL during each call, and the library
    keeps no state, so the calls run side by side."""
    function = _function or _zolt()
    if act is None:

        def act(task):
            function(_pointer(task[0]), 0, task[2], _pointer(task[1]))

    bars = sum(task[2] for task in tasks)
    workers = min(_workers(bars, len(tasks), threads), max(1, bars // (len(tasks) * _BARS_PER_CALL_AND_THREAD)))
    if workers <= 1:
        for task in tasks:
            act(task)
        return
    pending = iter(tasks)
    lock = threading.Lock()

    def work():
        while True:
            with lock:
                task = next(pending, None)
            if task is None:
                return
            act(task)

    def stop():  # the other threads take no further series
        with lock:
            for _ in pending:
                pass

    def worker():
        try:
            work()
        except BaseException:  # raised again by the calling thread
            stop()
            raise

    pool = _executor(workers - 1)
    others = [pool.submit(worker) for _ in range(workers - 1)]
    try:
        work()
    except BaseException:
        stop()
        raise
    finally:
        for other in others:
            other.exception()  # waits for it
    for other in others:
        other.result()


def _blank(count):
    """A new float32 array for a result, NaN at least where no bar has a value."""
    if count < _SHORT:
        return _BLANKS[count].copy()
    result = np.empty(count, dtype=_F32)
    result[:FIRST_INDEX] = _NAN
    return result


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
    (_function or _zolt())(source, 0, count, _byref(_from_buffer(out)))
    return out


def _head(axis):
    """The index of the bars without a value in every series of a 2-D array."""
    return (slice(None, FIRST_INDEX), slice(None))[:: 1 if axis == 0 else -1]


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
    (_function or _zolt())(_pointer(flat.ctypes.data), 0, flat.size, _pointer(values.ctypes.data))
    last = values[:, :, -1].view(np.uint32)
    return last[:, 0] == last[:, 1]


def _line(axis, j):
    """The index of series j of a 2-D array with series along axis."""
    return (slice(None), j) if axis == 0 else (j, slice(None))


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
    instead (_gapped)."""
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
        shares = _workers(count * series, series, threads) * 4
        most = _MAX_COUNT // count
        fewest = -(-_BARS_PER_THREAD // count)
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


def _checked(array, result, axis, fresh):
    """The action of _run for the tasks of _plan: a call whose prices hold
    no gap is made as planned; one that does is made series by series, each
    series with a gap computed on its remaining prices (_on_rows). The
    check (_span_has_gap) is made on the worker's thread, just before the
    call reads the same prices. A task is checked whole before any of it
    is computed, so in place the prices are still there for the series by
    series way."""
    function = _function or _zolt()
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


def _is_many(prices):
    """A list or tuple of series (arrays, lists or Series), rather than one
    series given as a list of numbers."""
    if not isinstance(prices, (list, tuple)) or not prices:
        return False
    first = prices[0]
    if isinstance(first, (list, tuple)) or (isinstance(first, np.ndarray) and first.ndim > 0):
        return True
    pandas = sys.modules.get("pandas")
    return pandas is not None and isinstance(first, pandas.Series)


def _times(pandas, index):
    """index when it holds times (a DatetimeIndex), else None."""
    if isinstance(index, pandas.DatetimeIndex):
        return index
    return None


def _oldest_first(index, prices, where=""):
    """The rows of one series to compute, oldest first, when its index holds
    times that do not already run oldest first; None when the rows are
    computed as they come (no times, or oldest first already). Only the
    rows with a price count (a gap's bar does not exist); equal times keep
    their order. Times that run both ways are refused, naming the first
    label out of order."""
    if not index.hasnans and index.is_monotonic_increasing:
        return None
    rows = _valid_rows(prices) if _has_gap(np.ascontiguousarray(prices, dtype=_F32)) else np.arange(len(index))
    times = index.asi8[rows]
    missing = np.flatnonzero(index.isna()[rows])
    if missing.shape[0]:
        raise ValueError(f"{where}the row labelled {index[rows[missing[0]]]!r} has a price but no time (NaT)")
    steps = np.sign(np.diff(times))
    if (steps >= 0).all():
        return None
    if (steps <= 0).all():
        return rows[np.argsort(times, kind="stable")]
    moves = np.flatnonzero(steps)
    bad = moves[steps[moves] == -steps[moves[0]]][0]
    label, before = index[rows[bad + 1]], index[rows[bad]]
    newer = steps[bad] > 0
    raise ValueError(
        f"{where}the times go both ways: {label} (row {rows[bad + 1]}) is {'newer' if newer else 'older'} than "
        f"{before} (row {rows[bad]}), but the rows before it run {'newest' if newer else 'oldest'} first"
    )


def _series(pandas, series, out, axis, threads):
    values = _series_numbers(series)
    _axis(axis, 1)
    rows = _oldest_first(series.index, values) if _times(pandas, series.index) is not None else None
    if rows is None:
        result = _compute(values, out, axis, threads, original=values)
    else:
        array = np.ascontiguousarray(values, dtype=_F32)
        if array.shape[0] > _MAX_COUNT:
            raise ValueError(f"{array.shape[0]} prices are more than the library's {_MAX_COUNT}")
        if out is not None:
            _check_out(out, array.shape, 0)
            _check_overlap(out, array, values)
        result = _on_rows(array, out, rows)
    return pandas.Series(result, index=series.index, name="zolt", copy=False)


def _many(items, threads):
    pandas = sys.modules.get("pandas")
    inputs = []
    for i, item in enumerate(items):
        is_series = pandas is not None and isinstance(item, pandas.Series)
        values = _series_numbers(item) if is_series else _numbers(item)
        if values.ndim != 1:
            raise ValueError(f"series {i} of the list must be one-dimensional, not of shape {values.shape}")
        array = np.asarray(values, dtype=_F32, order="C")
        if array.shape[0] > _MAX_COUNT:
            raise ValueError(f"series {i} has {array.shape[0]} prices, more than the library's {_MAX_COUNT}")
        rows = None
        if is_series and _times(pandas, item.index) is not None:
            rows = _oldest_first(item.index, array, f"series {i} of the list: ")
        inputs.append((item if is_series else None, array, rows))
    results = [np.empty(array.shape, dtype=_F32) for _, array, _ in inputs]
    tasks = []
    for i, ((_, array, rows), result) in enumerate(zip(inputs, results)):
        if rows is not None:
            result[:] = _NAN
            _on_rows(array, result, rows)
            continue
        tasks += [task[:3] + (i,) for task in _plan(array.reshape(-1, 1), result.reshape(-1, 1), 0, True)[0]]
    function = _function or _zolt()

    def act(task):
        source, target, count, i = task
        prices = inputs[i][1]
        if not _span_has_gap(prices):
            function(_pointer(source), 0, count, _pointer(target))
        else:
            results[i][:] = _NAN
            _on_rows(prices, results[i], _valid_rows(prices))

    if tasks:
        _run(tasks, threads, act)
    return [
        result if series is None else pandas.Series(result, index=series.index, name="zolt", copy=False)
        for (series, _, _), result in zip(inputs, results)
    ]


def _frame(pandas, frame, out, axis, threads):
    axis = _axis(axis, 2)
    columns = [_series_numbers(frame.iloc[:, j]) for j in range(frame.shape[1])]
    values = np.empty(frame.shape, dtype=_F32, order="F")
    for j, column in enumerate(columns):
        values[:, j] = column
    labels = frame.index if axis == 0 else frame.columns
    if _times(pandas, labels) is None or (not labels.hasnans and labels.is_monotonic_increasing):
        result = _compute(values, out, axis, threads)
    else:
        result = _frame_in_time_order(pandas, frame, values, labels, out, axis, threads)
    return pandas.DataFrame(result, index=frame.index, columns=frame.columns, copy=False)


def _frame_in_time_order(pandas, frame, values, labels, out, axis, threads):
    """A frame whose times (its index, or its columns with axis=1) do not
    run oldest first: newest first, the whole frame is computed in time
    order and put back; otherwise each series on its own rows."""
    if out is not None:
        _check_out(out, values.shape, axis)
    lines = values if axis == 0 else values.T
    names = frame.columns if axis == 0 else frame.index
    if not labels.hasnans and labels.is_monotonic_decreasing:
        order = np.argsort(labels.asi8, kind="stable")
        sorted_values = np.take(values, order, axis=axis)
        target = None if out is None else np.take(out, order, axis=axis)
        if target is not None:
            target = np.asarray(target, order="F" if axis == 0 else "C")
        computed = _compute(sorted_values, target, axis, threads)
        result = out if out is not None else np.empty(values.shape, dtype=_F32, order="F" if axis == 0 else "C")
        if axis == 0:
            result[order, :] = computed
        else:
            result[:, order] = computed
        return result
    result = out if out is not None else np.full(values.shape, _NAN, dtype=_F32)
    for j in range(lines.shape[1]):
        prices = np.ascontiguousarray(lines[:, j])
        rows = _oldest_first(labels, prices, f"series {names[j]!r}: ")
        if rows is None:
            rows = _valid_rows(prices)
        line = _line(axis, j)
        target = np.array(result[line], dtype=_F32)
        _on_rows(prices, target, rows)
        result[line] = target
    return result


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
        # NaN exactly when a price is, a gap (_has_gap).
        if FIRST_INDEX < count <= _MAX_COUNT and (
            (total := prices.dot(prices) if count < _DOT_BELOW else _minimum(prices)) == total
        ):
            function = _function or _zolt()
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
