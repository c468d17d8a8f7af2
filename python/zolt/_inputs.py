"""Prices and arguments checked and read as numbers, and gaps found.

Gaps are NaN prices; None, pandas' <NA> and a masked array's masked
elements become NaN here. pandas is never imported: its objects are known
by the module the caller has already imported.
"""

import numbers
import operator
import sys

import numpy as np

from ._library import _F32, _NAN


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


def _span_has_gap(span):
    """Whether a contiguous span of float32 prices holds a NaN: its minimum
    is NaN exactly when a price is. NumPy lets the GIL go while it reduces,
    and a worker checks its span just before the library reads it."""
    low = _minimum(span)
    return low != low


def _valid_rows(prices):
    return np.flatnonzero(~np.isnan(prices))
