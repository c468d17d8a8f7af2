"""Benchmarks of the Python module, side by side in one run.

- The cost of one short call (16 bars, float32 ndarray in): the raw ctypes
  call with its pointers made beforehand, the module's call, and the module
  on other inputs (float64, a list, a pandas Series when pandas is there).
  --compare DIR adds the zolt package found in DIR (another version).
- Many series at once: SERIES x BARS float32 (default 1,000 x 100,000) as
  a 2-D array, one series per row, on 1 thread and on more.
- Layouts, out= given (and C rows into a new result), on one thread and
  on all (the largest --threads):
  the same memory as C rows with axis=1 and as Fortran columns with axis=0
  (how a single-dtype frame holds its columns), C columns with axis=0
  (strided: gathered a block at a time), a DataFrame of float32 columns;
  each with gaps too (and C rows with one series in ten gapped); the time
  per bar beside the C rows'.
- pandas, new results, on one thread and on all: a wide DataFrame with a
  third of its columns listed late, and groupby("symbol").transform over
  long format, with and without gaps.
--compare DIR adds the zolt package found in DIR (another version) to the
short calls, the layouts and pandas. --pin CORE runs the one-thread cases
on that core.

Run with the library to measure, e.g.
  ZOLT_LIBRARY=build/release/bin/libzolt.so.0 PYTHONPATH=python \\
    python3 python/bench/bench_zolt.py
"""

import argparse
import concurrent.futures
import ctypes
import importlib
import os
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


PINNED = None  # the core the calling thread runs on for one thread (--pin)


def on_threads(threads, action):
    """action(), on the core of --pin when it runs on one thread. Pinning
    applies to the calling thread only, where a one-thread call computes;
    the pool's threads keep every core."""
    if PINNED is None or threads != 1:
        return action()
    cores = os.sched_getaffinity(0)
    os.sched_setaffinity(0, {PINNED})
    try:
        return action()
    finally:
        os.sched_setaffinity(0, cores)


def walks(series, bars, seed):
    """series random walks of bars float32 prices, one per row, made row by
    row (no float64 copy of the whole set)."""
    rng = np.random.default_rng(seed)
    prices = np.empty((series, bars), dtype=np.float32)
    for row in range(series):
        prices[row] = 100 + np.cumsum(rng.normal(size=bars))
    return prices


def layouts(series, bars, compare, repeats, everyone):
    """The same computing over the layouts wide data comes in, out= given,
    on one thread and on everyone threads, side by side; 'per bar' is each
    case's time per bar over the C rows' time per bar in the same column."""
    try:
        import pandas
    except ImportError:
        pandas = None
    rows = walks(series, bars, 3)
    gapped = rows.copy()
    gapped[:, 1000::997] = np.nan  # gaps all along every series
    few = rows.copy()
    few[::10, bars // 2] = np.nan  # one series in ten with a gap
    strided_series = max(1, series * 3 // 10)
    strided = np.ascontiguousarray(rows[:strided_series].T)
    strided_gapped = np.ascontiguousarray(gapped[:strided_series].T)
    out = np.empty_like(rows)
    out_strided = np.empty(strided.shape, dtype=np.float32, order="F")
    cases = [  # label, prices, out, axis, bars
        ("C rows, axis=1", rows, out, 1),
        ("Fortran columns, axis=0 (the same memory)", rows.T, out.T, 0),
        (f"C columns, axis=0 ({strided_series} strided)", strided, out_strided, 0),
        (f"C rows, axis=1, the same {strided_series} series", rows[:strided_series], out[:strided_series], 1),
        ("C rows, axis=1, new result", rows, None, 1),
        ("C rows with gaps, axis=1", gapped, out, 1),
        ("C rows with gaps, axis=1, new result", gapped, None, 1),
        ("C rows, one in ten with a gap, axis=1", few, out, 1),
        ("Fortran columns with gaps, axis=0", gapped.T, out.T, 0),
        ("C columns with gaps, axis=0", strided_gapped, out_strided, 0),
    ]
    if pandas is not None:
        cases += [
            ("DataFrame of float32 columns", pandas.DataFrame(rows.T, copy=False), out.T, 0),
            ("the same with gaps", pandas.DataFrame(gapped.T, copy=False), out.T, 0),
        ]
    modules = [("this", zolt)] + [(directory, load_other(directory)) for directory in compare]
    print(f"layouts, {series} series x {bars} bars (C columns: {strided_series} series), float32, out= given"
          " unless 'new result';")
    print(f"  seconds, fastest of {repeats}, the versions' runs taken in turn; 'per bar' is the time per bar")
    print("  over the C rows' in the same column")
    best = {}
    for _ in range(repeats):  # in turn, so that a change in the machine's load touches every figure alike
        for c, (label, prices, target, axis) in enumerate(cases):
            for m, (name, module) in enumerate(modules):
                for threads in (1, everyone):
                    wall = timed(lambda: on_threads(threads, lambda: module.oscillator(
                        prices, out=target, axis=axis, threads=threads)), 1)[0]
                    best[m, c, threads] = min(best.get((m, c, threads), wall), wall)
    for m, (name, module) in enumerate(modules):
        print(f"  {name}:")
        print(f"    {'':<46} {'1 thread':>9} {'per bar':>8} {f'{everyone} threads':>11} {'per bar':>8}")
        for c, (label, prices, target, axis) in enumerate(cases):
            ratios = [best[m, c, t] / (prices.size) / (best[m, 0, t] / cases[0][1].size) for t in (1, everyone)]
            print(f"    {label:<46} {best[m, c, 1]:>9.4f} {ratios[0]:>7.2f}x"
                  f" {best[m, c, everyone]:>11.4f} {ratios[1]:>7.2f}x")
    if pandas is None:
        return
    rng = np.random.default_rng(4)
    wide = pandas.DataFrame(walks(200, 5000, 5).T)
    wide.iloc[:1000, ::3] = np.nan  # a third listed late
    days = pandas.bdate_range("2000-01-03", periods=2000)
    long = pandas.DataFrame({
        "date": np.tile(days, 300), "symbol": np.repeat([f"T{t:03d}" for t in range(300)], 2000),
        "close": (100 + np.cumsum(rng.normal(size=(300, 2000)), axis=1)).astype(np.float32).reshape(-1)})
    long = long.sort_values(["date", "symbol"], kind="stable").reset_index(drop=True)
    long_gapped = long.copy()
    long_gapped.loc[long_gapped.index % 53 == 0, "close"] = np.nan
    pandas_cases = [
        ("DataFrame 5,000 x 200, a third listed late", lambda m, t: m.oscillator(wide, threads=t)),
        ("groupby transform, 300 tickers x 2,000",
         lambda m, t: long.groupby("symbol")["close"].transform(m.oscillator, threads=t)),
        ("the same with gaps",
         lambda m, t: long_gapped.groupby("symbol")["close"].transform(m.oscillator, threads=t)),
    ]
    print(f"pandas, new results; seconds, fastest of {repeats}")
    print(f"  {'':<44}" + "".join(f" {name[-16:]:>16}: 1 / {everyone} threads" for name, _ in modules))
    for label, action in pandas_cases:
        times = [
            timed(lambda: on_threads(threads, lambda: action(module, threads)), repeats)[0]
            for _, module in modules
            for threads in (1, everyone)
        ]
        print(f"  {label:<44}" + "".join(f" {times[i]:>17.4f} {times[i + 1]:>13.4f}" for i in range(0, len(times), 2)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--calls", type=int, default=200_000, help="calls per timing of a short call")
    parser.add_argument("--series", type=int, default=1000)
    parser.add_argument("--bars", type=int, default=100_000)
    parser.add_argument("--layout-series", type=int, default=1000)
    parser.add_argument("--layout-bars", type=int, default=100_000)
    parser.add_argument("--threads", type=int, nargs="+", help="thread counts (default 1, 2, 4, 8, CPU count)")
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--compare", action="append", default=[], metavar="DIR",
                        help="also time the zolt package in DIR/zolt")
    parser.add_argument("--skip-many", action="store_true")
    parser.add_argument("--skip-short", action="store_true")
    parser.add_argument("--pin", type=int, metavar="CORE",
                        help="run the one-thread layouts and pandas cases on this core (taskset's number)")
    args = parser.parse_args()
    global PINNED
    PINNED = args.pin
    cpus = zolt._cpu_count()
    print(f"zolt {zolt.__version__}, library {zolt.library_path()}, NumPy {np.__version__}, "
          f"Python {sys.version.split()[0]}, {cpus} CPUs; one thread "
          + ("unpinned" if args.pin is None else f"pinned to core {args.pin}"))
    if not args.skip_short:
        short_calls(args.calls, args.compare)
    layouts(args.layout_series, args.layout_bars, args.compare, args.repeats, max(args.threads or [cpus]))
    if not args.skip_many:
        counts = args.threads or sorted({1, 2, 4, 8, cpus} & set(range(1, cpus + 1)) | {1})
        many_series(args.series, args.bars, counts, args.repeats)


if __name__ == "__main__":
    main()
