"""Finding and loading the zolt library, and how its one function is called.

The library is found through the ZOLT_LIBRARY environment variable if it is
set, else beside this package (where a wheel puts it), else on the system's
library path. It is loaded on first need, never at import.
"""

import ctypes
import ctypes.util
import os
import struct

import numpy as np

#: The first bar that has a value; the ones before it have too short a history.
FIRST_INDEX = 14

_MAX_COUNT = 2**31 - 1
_F32 = np.dtype(np.float32)
_NAN = float("nan")
_LIBRARY_NAMES = ["ZOLT.dll"] if os.name == "nt" else ["libzolt.so.0", "libzolt.so", "libzolt.dylib"]

# The library's ZOLT once loaded, and where it came from. Every caller
# reads _function here, at the time of the call (`_library._function or
# _library._zolt()`), so that one assignment here replaces it everywhere.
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
