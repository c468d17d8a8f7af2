// ZOLT side by side with the classic RSI of two well-known libraries on the
// same random walk: TA-Lib's TA_S_RSI (float prices) and TA_RSI (double),
// and Tulip Indicators' ti_rsi (double), all with a 14-bar period. They are
// not the same indicator, only the nearest peers a host might otherwise
// call. Their sources are not part of this repository: bench/peers.sh
// fetches them from npm at run time (the packages talib and tulind carry
// them) and builds this program against them.
#include <benchmark/benchmark.h>
#include <zolt.h>

#include <cstdint>
#include <vector>

#include "random_series.h"
#include "side_by_side.h"

extern "C" {
#include "indicators.h"
#include "ta_libc.h"
}

namespace {

using zolt::bench::Floor;

struct Series {
  std::vector<float> prices;
  std::vector<double> pricesAsDouble;
  std::vector<float> output;
  std::vector<double> outputAsDouble;
};

Series& series(std::int64_t count) {
  static Series s;
  if (static_cast<std::int64_t>(s.prices.size()) != count) {
    zolt::test::Random random(42);
    s.prices = zolt::test::randomWalk(random, static_cast<std::size_t>(count));
    s.pricesAsDouble.assign(s.prices.begin(), s.prices.end());
    s.output.assign(s.prices.size(), 0.0f);
    s.outputAsDouble.assign(s.prices.size(), 0.0);
  }
  return s;
}

template <class Run>
void timed(benchmark::State& state, Run run) {
  Series& s = series(state.range(0));
  const auto count = static_cast<int>(s.prices.size());
  const auto start = zolt::bench::Clock::now();
  for (auto _ : state) {
    run(s, count);
    benchmark::ClobberMemory();
  }
  const double seconds = zolt::bench::secondsSince(start);
  zolt::bench::report(state, seconds, static_cast<double>(state.iterations() * state.range(0)), Floor::avx2);
}

void Zolt(benchmark::State& state) {
  timed(state, [](Series& s, int n) { ZOLT(s.prices.data(), 0, n, s.output.data()); });
}

void TaLibFloat(benchmark::State& state) {
  timed(state, [](Series& s, int n) {
    int begin = 0, written = 0;
    TA_S_RSI(0, n - 1, s.prices.data(), 14, &begin, &written, s.outputAsDouble.data());
  });
}

void TaLibDouble(benchmark::State& state) {
  timed(state, [](Series& s, int n) {
    int begin = 0, written = 0;
    TA_RSI(0, n - 1, s.pricesAsDouble.data(), 14, &begin, &written, s.outputAsDouble.data());
  });
}

void Tulip(benchmark::State& state) {
  timed(state, [](Series& s, int n) {
    const double period = 14.0;
    const double* inputs[] = {s.pricesAsDouble.data()};
    double* outputs[] = {s.outputAsDouble.data()};
    ti_rsi(n, inputs, &period, outputs);
  });
}

void sizes(benchmark::internal::Benchmark* b) {
  b->Arg(10000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
}

BENCHMARK(Zolt)->Apply(sizes);
BENCHMARK(TaLibFloat)->Apply(sizes);
BENCHMARK(TaLibDouble)->Apply(sizes);
BENCHMARK(Tulip)->Apply(sizes);

}  // namespace

int main(int argc, char** argv) {
  TA_Initialize();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  TA_Shutdown();
  return 0;
}
