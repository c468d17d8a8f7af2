// The counters every Google Benchmark here reports, measured right after
// the benchmark's own timed loop, so that the clock and the floor are the
// ones it ran under:
//   ns/bar      seconds per bar of the series, all bars counted
//   cycles/bar  the same in cycles of the clock just measured
//   GHz         that clock (a dependent integer chain)
//   x_floor     ns/bar over the floor probe's ns/bar, measured together
#ifndef ZOLT_BENCH_SIDE_BY_SIDE_H
#define ZOLT_BENCH_SIDE_BY_SIDE_H

#include <benchmark/benchmark.h>

#include <chrono>

#include "floor_probes.h"

namespace zolt::bench {

using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

inline void report(benchmark::State& state, double seconds, double bars, Floor floor) {
  const double secondsPerBar = seconds / bars;
  const double hz = measuredHz();
  state.counters["ns/bar"] = secondsPerBar * 1e9;
  state.counters["cycles/bar"] = secondsPerBar * hz;
  state.counters["GHz"] = hz * 1e-9;
  state.counters["x_floor"] = secondsPerBar / floorSecondsPerBar(floor);
}

}  // namespace zolt::bench

#endif
