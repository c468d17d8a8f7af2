"""The containers of series: a pandas Series, a list or tuple of series,
and a pandas DataFrame, each computed in its time order and returned in
its own shape, index and labels."""

import sys

import numpy as np

from . import _library
from ._compute import _compute, _on_rows
from ._inputs import _axis, _check_out, _check_overlap, _numbers, _series_numbers, _span_has_gap, _valid_rows
from ._library import _F32, _MAX_COUNT, _NAN, FIRST_INDEX, _pointer
from ._order import _oldest_first, _times
from ._plan import _line
from ._pool import _run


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
        result[:FIRST_INDEX] = _NAN
        if array.shape[0] > FIRST_INDEX:
            tasks.append((array.ctypes.data, result.ctypes.data, array.shape[0], i))
    function = _library._function or _library._zolt()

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


def _frame_values(frame, out):
    """A frame's prices as a 2-D array, rows being its rows. A frame whose
    columns are all of one NumPy number type gives its own memory, as
    pandas holds it (Fortran-ordered columns when it is one block, the
    usual case): no copy here; the computing reads it where it is, or
    gathers it on its threads. Any other frame, or one whose memory out
    shares, is copied column by column into float32."""
    dtypes = set(frame.dtypes) if frame.shape[1] else set()
    if len(dtypes) == 1:
        dtype = dtypes.pop()
        if isinstance(dtype, np.dtype) and dtype.kind in "fiu":
            values = frame.to_numpy()
            if values.dtype == dtype and not (isinstance(out, np.ndarray) and np.may_share_memory(out, values)):
                return values
    columns = [_series_numbers(frame.iloc[:, j]) for j in range(frame.shape[1])]
    values = np.empty(frame.shape, dtype=_F32, order="F")
    for j, column in enumerate(columns):
        values[:, j] = column
    return values


def _frame(pandas, frame, out, axis, threads):
    axis = _axis(axis, 2)
    values = _frame_values(frame, out)
    labels = frame.index if axis == 0 else frame.columns
    if _times(pandas, labels) is None or (not labels.hasnans and labels.is_monotonic_increasing):
        result = _compute(values, out, axis, threads)
    else:
        values = np.asarray(values, dtype=_F32, order="F")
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
