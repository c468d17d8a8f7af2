# Python's ctypes, without the zolt module: WinDLL is stdcall on 32-bit Windows.
import ctypes
import sys

library = ctypes.WinDLL("ZOLT.dll") if sys.platform == "win32" else ctypes.CDLL("libzolt.so.0")
ZOLT = library.ZOLT
ZOLT.argtypes = [ctypes.POINTER(ctypes.c_float), ctypes.c_int32, ctypes.c_int32, ctypes.POINTER(ctypes.c_float)]
ZOLT.restype = None

with open(sys.argv[1]) as sample:  # the close column, the fifth
    closes = [float(line.split(",")[4]) for line in sample.readlines()[1:] if line.strip()]
prices = (ctypes.c_float * len(closes))(*closes)
output = (ctypes.c_float * len(closes))()
ZOLT(prices, 0, len(closes), output)
with open(sys.argv[2], "wb") as results:
    results.write(bytes(output))
print(len(closes), "bars, the last", output[-1])
