"""The zolt oscillator for NumPy arrays.

zolt weights the last 14 one-bar price changes with a Hann window and gives,
for every bar from the 15th on, (up - down) / (up + down) of the weighted
rises and falls: a value between -1 and +1. The computation is the zolt
library's, called through ctypes, so the values are the library's bits.

The library is found through the ZOLT_LIBRARY environment variable if it is
set, else beside this module, else on the system's library path.
"""

import ctypes
import ctypes.util
import functools
import os
import struct

import numpy as np

__all__ = ["oscillator", "FIRST_INDEX", "library_path"]
__version__ = "0.1.0"

#: The first bar that has a value; the ones before it have too short a history.
FIRST_INDEX = 14

_MAX_COUNT = 2**31 - 1
_LIBRARY_NAMES = ["ZOLT.dll"] if os.name == "nt" else ["libzolt.so.0", "libzolt.so", "libzolt.dylib"]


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


@functools.lru_cache(maxsize=None)
def _zolt():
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
        pointer = ctypes.POINTER(ctypes.c_float)
        function.argtypes = [pointer, ctypes.c_int32, ctypes.c_int32, pointer]
        function.restype = None
        return candidate, function
    raise OSError(
        "cannot load the zolt library (set ZOLT_LIBRARY to its path, or install it): " + "; ".join(errors)
    )


def library_path():
    """The path or name of the zolt library in use, loading it if need be."""
    return _zolt()[0]


def _as_prices(prices):
    array = np.asarray(prices)
    if array.ndim != 1:
        raise ValueError(f"prices must be one-dimensional, not of shape {array.shape}")
    if np.iscomplexobj(array):
        raise TypeError("prices must be real numbers, not complex")
    try:
        series = np.ascontiguousarray(array, dtype=np.float32)
    except (TypeError, ValueError) as error:
        raise TypeError(f"prices cannot be read as float32 numbers: {error}") from None
    if series.shape[0] > _MAX_COUNT:
        raise ValueError(f"{series.shape[0]} prices are more than the library's {_MAX_COUNT}")
    return series


def _check_out(out, count):
    if not isinstance(out, np.ndarray):
        raise TypeError(f"out must be a numpy.ndarray of float32, not {type(out).__name__}")
    if out.dtype != np.dtype(np.float32):
        raise TypeError(f"out must have dtype float32 in native byte order, not {out.dtype}")
    if out.ndim != 1:
        raise ValueError(f"out must be one-dimensional, not of shape {out.shape}")
    if out.shape[0] != count:
        raise ValueError(f"out holds {out.shape[0]} elements, the prices {count}")
    if not out.flags.c_contiguous:
        raise ValueError("out must be contiguous")
    if not out.flags.writeable:
        raise ValueError("out is read-only")


def oscillator(prices, out=None):
    """The zolt oscillator of a price series, oldest bar first.

    prices: anything numpy turns into a one-dimensional array of numbers; it
        is converted to contiguous float32 (each value rounded to the nearest
        float32) before the library sees it.
    out: optional float32 array of the same length to fill. Its first 14
        elements are left as they are, as the library leaves them.

    Returns a float32 array of the same length (out itself, when given).
    Without out, the first 14 values are NaN. Raises TypeError or
    ValueError for input it cannot hand to the library safely.
    """
    series = _as_prices(prices)
    count = series.shape[0]
    if out is None:
        out = np.full(count, np.nan, dtype=np.float32)
    else:
        _check_out(out, count)
        if np.may_share_memory(out, series):
            raise ValueError("out must not overlap prices: the library reads every price after writing")
    function = _zolt()[1]
    pointer = ctypes.POINTER(ctypes.c_float)
    function(series.ctypes.data_as(pointer), 0, count, out.ctypes.data_as(pointer))
    return out
