// Throughput of every kernel and of the exported ZOLT on random walks, side
// by side with the memory limit (memcpy of the same bytes) and with the
// straightforward scalar kernel: one bar at a time, a branch on the sign of
// every change, and the cosine inside the loop.
#include <benchmark/benchmark.h>
#include <zolt.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "oracle.h"
#include "random_series.h"
#include "series.h"

namespace {

const std::vector<float>& walk(std::int64_t count) {
  static std::map<std::int64_t, std::vector<float>> walks;
  auto& prices = walks[count];
  if (prices.empty()) {
    zolt::test::Random random(42);
    prices = zolt::test::randomWalk(random, static_cast<std::size_t>(count));
  }
  return prices;
}

template <class Compute>
void run(benchmark::State& state, Compute compute) {
  const std::vector<float>& prices = walk(state.range(0));
  std::vector<float> output(prices.size());
  const auto count = static_cast<std::int32_t>(prices.size());
  for (auto _ : state) {
    compute(prices.data(), count, output.data());
    benchmark::DoNotOptimize(output.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetBytesProcessed(state.iterations() * state.range(0) * static_cast<std::int64_t>(2 * sizeof(float)));
  state.counters["time/bar"] =
      benchmark::Counter(static_cast<double>(state.range(0)), benchmark::Counter::kIsIterationInvariantRate |
                                                                  benchmark::Counter::kInvert);
}

void Zolt(benchmark::State& state) { run(state, [](const float* p, std::int32_t n, float* o) { ZOLT(p, 0, n, o); }); }

void Memcpy(benchmark::State& state) {
  run(state, [](const float* p, std::int32_t n, float* o) { std::memcpy(o, p, static_cast<std::size_t>(n) * sizeof(float)); });
}

// The test suite's oracle is that kernel, written from the definition.
void Straightforward(benchmark::State& state) { run(state, zolt::test::oracle); }

void Kernel(benchmark::State& state, zolt::detail::Kernel kernel) {
  if (!zolt::detail::kernelAvailable(kernel)) {
    state.SkipWithError("this CPU cannot run the kernel");
    return;
  }
  run(state, [kernel](const float* p, std::int32_t n, float* o) { zolt::detail::computeSeries(kernel, p, n, o); });
}

void sizes(benchmark::internal::Benchmark* b) {
  for (std::int64_t n : {16, 100, 1000, 10000, 1000000, 100000000}) b->Arg(n);
  b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(Memcpy)->Apply(sizes);
BENCHMARK(Zolt)->Apply(sizes);
BENCHMARK_CAPTURE(Kernel, avx2, zolt::detail::Kernel::avx2)->Apply(sizes);
BENCHMARK_CAPTURE(Kernel, sse2, zolt::detail::Kernel::sse2)->Apply(sizes);
BENCHMARK_CAPTURE(Kernel, reference, zolt::detail::Kernel::reference)->Apply(sizes);
BENCHMARK(Straightforward)->Apply(sizes);

}  // namespace

BENCHMARK_MAIN();
