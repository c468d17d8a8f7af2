// The live-data stream (include/zolt_stream.h) beside what it stands in
// for, in one run: a 15-bar call of ZOLT (the window of one new bar), an
// update, a peek, and recomputing a 10,000-bar series for each new bar;
// the run ends with the ratios of an update and a peek to a 15-bar call.
//
// The 15-bar call is timed twice: on windows that lie in memory since the
// series was made ("at rest", as the library's own short-call benchmark
// calls), and on a new bar, its price stored just before the call, as a
// host does that appends each bar to its series and calls ZOLT on the
// last 15, and as an update does in its ring. A peek copies the window
// and calls on the copy. A load that takes in a recent store only in part
// waits until the store has reached the cache, which on its own costs
// about a whole call; the kernel loads the window in pieces that those
// stores serve (src/kernels/scalar.cpp), so that the three cost about the
// same. The quiet series' second calls still wait: their buffer is
// stored 8 bytes off the kernel's pieces.
//
// Each benchmark walks through the same 65,536-bar series, one new bar
// per iteration, so that neither the branch predictor nor the caches learn
// a single window: a random walk with a quarter of its bars unchanged, and
// a quiet one, whose runs of unchanged prices (a flat window repeats the
// value before it) and small whole-number prices (windows whose rises and
// falls cancel, the case that costs the stream a second short call) are
// the stream's slower paths. Recompute calls ZOLT on the 10,000 bars
// ending at the new one.
//
//   taskset -c 3 build/release/bin/stream_bench --benchmark_min_time=0.5
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zolt.h>
#include <zolt_stream.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "random_series.h"

namespace {

constexpr std::size_t seriesBars = 1 << 16;
constexpr std::int32_t recomputedBars = 10000;

std::vector<float> makeWalk() {
  zolt::test::Random random(42);
  return zolt::test::randomWalk(random, seriesBars + recomputedBars);
}

// Runs of 1 to 40 bars at one price, the prices whole numbers 0 to 4.
std::vector<float> makeQuiet() {
  zolt::test::Random random(43);
  std::vector<float> prices;
  while (prices.size() < seriesBars + recomputedBars)
    prices.insert(prices.end(), 1 + random.below(40), static_cast<float>(random.below(5)));
  prices.resize(seriesBars + recomputedBars);
  return prices;
}

const std::vector<float>& series(std::int64_t kind) {
  static const std::vector<float> walk = makeWalk();
  static const std::vector<float> quiet = makeQuiet();
  return kind == 0 ? walk : quiet;
}

void label(benchmark::State& state) { state.SetLabel(state.range(0) == 0 ? "walk" : "quiet"); }

// The bar after the first `recomputedBars`, for iteration `i`.
std::size_t barOf(std::size_t i) { return recomputedBars + (i & (seriesBars - 1)); }

// A 15-bar call on each new bar's window; with `storeFirst`, the new price
// is stored into a copy of the series just before.
void Zolt15Bars(benchmark::State& state, bool storeFirst) {
  const std::vector<float>& prices = series(state.range(0));
  std::vector<float> host(prices);
  float output[ZOLT_STREAM_WINDOW];
  std::size_t i = 0;
  for (auto _ : state) {
    const std::size_t bar = barOf(i++);
    if (storeFirst) {
      host[bar] = prices[bar];
      benchmark::ClobberMemory();
    }
    ZOLT(host.data() + bar - (ZOLT_STREAM_WINDOW - 1), 0, ZOLT_STREAM_WINDOW, output);
    benchmark::DoNotOptimize(output[ZOLT_STREAM_WINDOW - 1]);
  }
  label(state);
}

// One new price a bar through a stream opened on the first bars: closed
// (zolt_stream_update) or still forming (zolt_stream_peek: the stream
// stays at the last closed bar while the price moves). The step is a
// template argument, so that it is inlined as in a host.
using StreamStep = int (*)(zolt_stream*, float, float*);

int peek(zolt_stream* stream, float price, float* value) { return zolt_stream_peek(stream, price, value); }

template <StreamStep step>
void Stream(benchmark::State& state) {
  const std::vector<float>& prices = series(state.range(0));
  zolt_stream stream;
  zolt_stream_open(&stream, prices.data(), recomputedBars);
  std::size_t i = 0;
  float value = 0.0f;
  for (auto _ : state) {
    step(&stream, prices[barOf(i++)], &value);
    benchmark::DoNotOptimize(value);
  }
  label(state);
}

void Recompute10000Bars(benchmark::State& state) {
  const std::vector<float>& prices = series(state.range(0));
  std::vector<float> output(recomputedBars);
  std::size_t i = 0;
  for (auto _ : state) {
    ZOLT(prices.data() + barOf(i++) + 1 - recomputedBars, 0, recomputedBars, output.data());
    benchmark::DoNotOptimize(output.back());
  }
  label(state);
}

// The console's table, and the time of each benchmark (its median when
// repeated) for the ratios printed after it.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // In colour on a terminal only, as the library's own reporter.
  RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median")
        nanoseconds_[run.run_name.str()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }

  void printRatios() const {
    for (const char* kind : {"0", "1"}) {
      const double atRest = time("Zolt15Bars/", kind);
      const double onNewBar = time("Zolt15BarsOnANewBar/", kind);
      if (atRest <= 0 || onNewBar <= 0) continue;
      const char* const steps[][2] = {{"update", "Update/"}, {"peek", "Peek/"}};
      for (const auto& step : steps) {
        const double stream = time(step[1], kind);
        if (stream > 0)
          std::printf("%s: %s / 15-bar call %.2f (window at rest), %.2f (on a new bar)\n",
                      kind[0] == '0' ? "walk" : "quiet", step[0], stream / atRest, stream / onNewBar);
      }
    }
  }

 private:
  double time(const std::string& name, const char* kind) const {
    const auto found = nanoseconds_.find(name + kind);
    return found == nanoseconds_.end() ? 0.0 : found->second;
  }
  std::map<std::string, double> nanoseconds_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // In this order, side by side; Arg 0 is the walk, 1 the quiet series.
  for (benchmark::internal::Benchmark* benchmark :
       {benchmark::RegisterBenchmark("Zolt15Bars", Zolt15Bars, false),
        benchmark::RegisterBenchmark("Zolt15BarsOnANewBar", Zolt15Bars, true),
        benchmark::RegisterBenchmark("Update", Stream<zolt_stream_update>),
        benchmark::RegisterBenchmark("Peek", Stream<peek>),
        benchmark::RegisterBenchmark("Recompute10000Bars", Recompute10000Bars)})
    benchmark->Arg(0)->Arg(1);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatios();
  benchmark::Shutdown();
  return 0;
}
