"""Benchmarks of the Python module, side by side in one run.

- The cost of one short call (16 bars, float32 ndarray in): the raw ctypes
  call with its pointers made beforehand, the module's call, and the module
  on other inputs (float64, a list, a pandas Series when pandas is there).
  --compare DIR adds the zolt package found in DIR (another version).
- Many series at once: SERIES x BARS float32 (default 1,000 x 100,000) as
  a 2-D array, one series per row, on 1 thread and on more.
- Layouts and pandas on one thread: the same memory as C rows with axis=1
  and as Fortran columns with axis=0 (a single-dtype frame's columns), C
  columns with axis=0 (strided), a wide DataFrame with a third of its
  columns listed late, and groupby("symbol").transform over long format;
  the same with gaps; --compare DIR adds the other version's figures.

Run with the library to measure, e.g.
  ZOLT_LIBRARY=build/release/bin/libzolt.so.0 PYTHONPATH=python \\
    python3 python/bench/bench_zolt.py
"""

import argparse
import concurrent.futures
import ctypes
import importlib
import sys
import time
import timeit

import numpy as np

import zolt


def per_call(function, argument, calls, repeats=7, statement="function(argument)", **names):
    """The fastest of repeats runs of calls calls, in microseconds a call."""
    timer = timeit.Timer(statement, globals=dict(names, function=function, argument=argument))
    return min(timer.repeat(repeats, calls)) / calls * 1e6


def load_other(directory):
    """The zolt package found in directory, imported beside this one, with
    submodules of its own."""
    ours = {name: sys.modules.pop(name) for name in list(sys.modules) if name == "zolt" or name.startswith("zolt.")}
    sys.path.insert(0, directory)
    try:
        return importlib.import_module("zolt")
    finally:
        sys.path.remove(directory)
        for name in [name for name in sys.modules if name == "zolt" or name.startswith("zolt.")]:
            del sys.modules[name]
        sys.modules.update(ours)


def short_calls(calls, compare):
    prices = (100 + np.cumsum(np.random.default_rng(1).normal(size=16))).astype(np.float32)
    raw = ctypes.CDLL(zolt.library_path()).ZOLT
    raw.argtypes = [ctypes.c_void_p, ctypes.c_int32, ctypes.c_int32, ctypes.c_void_p]
    raw.restype = None
    output = np.empty(16, dtype=np.float32)
    source, target = prices.ctypes.data, output.ctypes.data
    rows = [
        ("raw ctypes call, pointers made beforehand", per_call(
            raw, None, calls, statement="function(source, 0, 16, target)", source=source, target=target)),
        ("zolt.oscillator(float32 ndarray)", per_call(zolt.oscillator, prices, calls)),
        ("zolt.oscillator(float64 ndarray)", per_call(zolt.oscillator, prices.astype(np.float64), calls // 4)),
        ("zolt.oscillator(list of 16 floats)", per_call(zolt.oscillator, prices.tolist(), calls // 4)),
    ]
    try:
        import pandas
    except ImportError:
        pandas = None
    if pandas is not None:
        rows.append(("zolt.oscillator(pandas Series)", per_call(zolt.oscillator, pandas.Series(prices), calls // 10)))
    for directory in compare:
        other = load_other(directory)
        rows.append((f"{directory}: oscillator(float32 ndarray)", per_call(other.oscillator, prices, calls)))
    print("one call on 16 bars")
    for name, micros in rows:
        print(f"  {name:<48} {micros:7.2f} us")


def copy_rows(source, target, threads, pool):
    """Copies source to target on threads threads of pool, one block of
    rows each: the memory traffic of the oscillator (every price read,
    every value written) with no computing."""
    blocks = [slice(rows[0], rows[-1] + 1) for rows in np.array_split(np.arange(source.shape[0]), threads)]
    list(pool.map(lambda rows: np.copyto(target[rows], source[rows]), blocks))


def timed(action, repeats):
    """The fastest wall-clock time of repeats runs, with the CPU time that run used."""
    best = (float("inf"), 0.0)
    for _ in range(repeats):
        wall, cpu = time.perf_counter(), time.process_time()
        action()
        best = min(best, (time.perf_counter() - wall, time.process_time() - cpu))
    return best


def many_series(series, bars, thread_counts, repeats):
    rng = np.random.default_rng(2)
    prices = np.empty((series, bars), dtype=np.float32)
    for row in range(series):  # row by row: no float64 copy of the whole set
        prices[row] = 100 + np.cumsum(rng.normal(size=bars))
    out, copied = np.empty_like(prices), np.empty_like(prices)
    print(f"{series} series x {bars} bars ({prices.nbytes / 1e9:.1f} GB of prices), one series per row;")
    print("  'CPUs busy' is CPU time over wall time; 'copy' the same bytes copied, no computing;")
    print("  'new result' the same call without out=, into a result it allocates")
    print(f"  {'threads':>7} {'seconds':>8} {'Gbars/s':>8} {'vs 1':>6} {'CPUs busy':>9} {'copy s':>7}"
          f" {'new result s':>12}")
    first = reference = None
    pool = concurrent.futures.ThreadPoolExecutor(max(thread_counts))
    for threads in thread_counts:
        wall, cpu = timed(lambda: zolt.oscillator(prices, out=out, axis=1, threads=threads), repeats)
        if reference is None:
            reference = out.copy()
        elif not np.array_equal(reference.view(np.uint32), out.view(np.uint32)):
            raise SystemExit(f"{threads} threads gave other bits than 1")
        copy = timed(lambda: copy_rows(prices, copied, threads, pool), repeats)[0]
        fresh = timed(lambda: zolt.oscillator(prices, axis=1, threads=threads), repeats)[0]
        first = first or wall
        print(f"  {threads:>7} {wall:>8.3f} {series * bars / wall / 1e9:>8.2f} {first / wall:>5.1f}x"
              f" {cpu / wall:>9.1f} {copy:>7.3f} {fresh:>12.3f}")


def layouts(compare, repeats):
    rng = np.random.default_rng(3)
    rows = np.empty((200, 50_000), dtype=np.float32)
    for row in range(rows.shape[0]):
        rows[row] = 100 + np.cumsum(rng.normal(size=rows.shape[1]))
    columns = rows.T  # the same memory: Fortran-ordered, a series per column
    strided = np.ascontiguousarray(columns)  # C-ordered, a series per column
    gapped = rows.copy()
    gapped[:, 1000::997] = np.nan  # 50 gaps in every series
    wide = None
    try:
        import pandas
    except ImportError:
        pandas = None
    if pandas is not None:
        wide = pandas.DataFrame(strided[:5000].copy())
        wide.iloc[:1000, ::3] = np.nan  # a third listed late
        days = pandas.bdate_range("2000-01-03", periods=2000)
        long = pandas.DataFrame({
            "date": np.tile(days, 300), "symbol": np.repeat([f"T{t:03d}" for t in range(300)], 2000),
            "close": (100 + np.cumsum(rng.normal(size=(300, 2000)), axis=1)).astype(np.float32).reshape(-1)})
        long = long.sort_values(["date", "symbol"], kind="stable").reset_index(drop=True)
        long_gapped = long.copy()
        long_gapped.loc[long_gapped.index % 53 == 0, "close"] = np.nan
    cases = [
        ("C rows, axis=1", lambda m: m.oscillator(rows, axis=1, threads=1)),
        ("Fortran columns, axis=0 (same memory)", lambda m: m.oscillator(columns, axis=0, threads=1)),
        ("C columns, axis=0 (strided)", lambda m: m.oscillator(strided, axis=0, threads=1)),
        ("C rows with gaps, axis=1", lambda m: m.oscillator(gapped, axis=1, threads=1)),
    ]
    if pandas is not None:
        cases += [
            ("DataFrame 5,000 x 200, a third listed late", lambda m: m.oscillator(wide, threads=1)),
            ("groupby transform, 300 tickers x 2,000", lambda m: long.groupby("symbol")["close"].transform(m.oscillator)),
            ("the same with gaps", lambda m: long_gapped.groupby("symbol")["close"].transform(m.oscillator)),
        ]
    modules = [("this", zolt)] + [(directory, load_other(directory)) for directory in compare]
    print(f"layouts and pandas, one thread, {rows.shape[0]} series x {rows.shape[1]} bars; seconds, fastest of {repeats}")
    print(f"  {'':<44}" + "".join(f" {name[-12:]:>12}" for name, _ in modules))
    for label, action in cases:
        times = [timed(lambda: action(module), repeats)[0] for _, module in modules]
        print(f"  {label:<44}" + "".join(f" {t:>12.4f}" for t in times))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--calls", type=int, default=200_000, help="calls per timing of a short call")
    parser.add_argument("--series", type=int, default=1000)
    parser.add_argument("--bars", type=int, default=100_000)
    parser.add_argument("--threads", type=int, nargs="+", help="thread counts (default 1, 2, 4, 8, CPU count)")
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--compare", action="append", default=[], metavar="DIR",
                        help="also time the zolt package in DIR/zolt")
    parser.add_argument("--skip-many", action="store_true")
    args = parser.parse_args()
    cpus = zolt._cpu_count()
    print(f"zolt {zolt.__version__}, library {zolt.library_path()}, NumPy {np.__version__}, "
          f"Python {sys.version.split()[0]}, {cpus} CPUs")
    short_calls(args.calls, args.compare)
    layouts(args.compare, args.repeats)
    if not args.skip_many:
        counts = args.threads or sorted({1, 2, 4, 8, cpus} & set(range(1, cpus + 1)) | {1})
        many_series(args.series, args.bars, counts, args.repeats)


if __name__ == "__main__":
    main()
