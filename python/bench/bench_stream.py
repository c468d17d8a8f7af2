"""Benchmarks of zolt.Stream and zolt.Streams, side by side in one run.

- One stream: Stream.update and Stream.peek with one new price, beside
  recomputing the whole series with zolt.oscillator for the new bar (a
  10,000-bar series by default).
- Many tickers: Streams.update with one new price for each of 5,000
  tickers per tick (microseconds per tick, nanoseconds per ticker), on
  random walks; the same with a tenth of the tickers not trading (their
  price repeated, so their windows go without change) and with a twentieth
  missing (gaps); beside the recomputation of every ticker's whole series
  per tick, the one-series figure times the tickers.

Times are the fastest of several runs of time.perf_counter. Pin the run to
a core for steady figures, e.g.
  ZOLT_LIBRARY=build/release/bin/libzolt.so.0 PYTHONPATH=python \\
    taskset -c 3 python3 python/bench/bench_stream.py
"""

import argparse
import time

import numpy as np

import zolt


def best(run, count, repeats=7):
    """The fastest of repeats runs of run(count), in seconds per item."""
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        run(count)
        times.append((time.perf_counter() - start) / count)
    return min(times)


def walks(rows, columns, seed):
    steps = np.random.default_rng(seed).normal(size=(rows, columns))
    return (100 + np.cumsum(steps, axis=0)).astype(np.float32)


def one_stream(bars, updates):
    prices = walks(bars + updates, 1, 1)[:, 0]
    stream = zolt.Stream(prices[:bars])
    news = prices[bars:].tolist()

    def update(count):
        for price in news[:count]:
            stream.update(price)

    def peek(count):
        for price in news[:count]:
            stream.peek(price)

    series = prices[:bars].copy()

    def recompute(count):
        for _ in range(count):
            zolt.oscillator(series)

    return {
        "Stream.update": best(update, updates) * 1e6,
        "Stream.peek": best(peek, updates) * 1e6,
        f"zolt.oscillator on {bars:,} bars": best(recompute, max(updates // 50, 20)) * 1e6,
    }


def many_tickers(tickers, history, ticks):
    prices = walks(history + ticks, tickers, 2)
    streams = zolt.Streams(list(prices[:history].T))
    quiet = np.random.default_rng(3).random(tickers) < 0.1
    missing = np.random.default_rng(4).random((ticks, tickers)) < 0.05
    variants = {
        "random walks": prices[history:],
        "a tenth not trading": np.where(quiet, prices[history - 1], prices[history:]),
        "a twentieth missing": np.where(missing, np.float32(np.nan), prices[history:]),
    }
    results = {}
    for name, news in variants.items():
        def update(count, news=news):
            for row in news[:count]:
                streams.update(row)

        results[f"Streams.update, {name}"] = best(update, ticks, repeats=5)
    rows = prices[history:]

    def peek(count):
        for row in rows[:count]:
            streams.peek(row)

    results["Streams.peek, random walks"] = best(peek, ticks, repeats=5)
    return results


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bars", type=int, default=10_000, help="history of the one-stream case")
    parser.add_argument("--tickers", type=int, default=5_000)
    parser.add_argument("--ticks", type=int, default=200)
    arguments = parser.parse_args()
    print(f"zolt {zolt.__version__}, library {zolt.library_path()}; clock time.perf_counter, fastest of runs")
    print("\nOne stream (microseconds per new bar):")
    single = one_stream(arguments.bars, 20_000)
    for name, micros in single.items():
        print(f"  {name:40s} {micros:10.2f} us")
    recompute = single[f"zolt.oscillator on {arguments.bars:,} bars"]
    print(f"  recomputing costs {recompute / single['Stream.update']:.0f}x an update")
    print(f"\n{arguments.tickers:,} tickers, one new price each per tick:")
    for name, seconds in many_tickers(arguments.tickers, 300, arguments.ticks).items():
        print(f"  {name:40s} {seconds * 1e6:10.1f} us a tick {seconds * 1e9 / arguments.tickers:8.1f} ns a ticker")
    print(f"  recomputing every ticker's {arguments.bars:,} bars per tick: "
          f"{recompute * arguments.tickers / 1e3:.0f} ms a tick ({recompute * 1e3:.0f} ns a ticker)")


if __name__ == "__main__":
    main()
