// Throughput of every kernel and of the exported ZOLT on random walks, side
// by side with what the machine can do: the floor probes (the rule's
// arithmetic with nothing else in the way), memcpy of the same bytes warm
// and cold, and the straightforward scalar kernel (one bar at a time, a
// branch on the sign of every change, the cosine inside the loop).
//
// Every benchmark reports ns and cycles per bar, the clock, and its ratio
// to a floor probe measured with it (side_by_side.h). The AVX2 kernel and
// ZOLT (which takes it where the CPU has AVX2) are set against the AVX2
// probe, every other one against the SSE2 probe.
//
// ShortCall times one call on a short series, a different one on each call
// (consecutive calls start 997 bars apart in a 32,768-bar walk), so that
// neither the branch predictor nor the caches learn a single series.
//
// bench/run.sh builds, pins to one core and prints the tables.
#include <benchmark/benchmark.h>
#include <zolt.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <numeric>
#include <vector>

#include "floor_probes.h"
#include "oracle.h"
#include "random_series.h"
#include "dispatch.h"
#include "side_by_side.h"

namespace {

using zolt::bench::Floor;
using zolt::detail::Kernel;
using zolt::bench::report;
using zolt::bench::secondsSince;
using Clock = zolt::bench::Clock;

const std::vector<float>& walk(std::int64_t count) {
  static std::map<std::int64_t, std::vector<float>> walks;
  auto& prices = walks[count];
  if (prices.empty()) {
    zolt::test::Random random(42);
    prices = zolt::test::randomWalk(random, static_cast<std::size_t>(count));
  }
  return prices;
}

using Compute = void (*)(const float* prices, std::int32_t count, float* output);

void series(benchmark::State& state, Floor floor, Compute compute) {
  const std::vector<float>& prices = walk(state.range(0));
  std::vector<float> output(prices.size());
  const auto count = static_cast<std::int32_t>(prices.size());
  const auto start = Clock::now();
  for (auto _ : state) {
    compute(prices.data(), count, output.data());
    benchmark::DoNotOptimize(output.data());
    benchmark::ClobberMemory();
  }
  const double seconds = secondsSince(start);
  state.SetItemsProcessed(state.iterations() * state.range(0));
  report(state, seconds, static_cast<double>(state.iterations() * state.range(0)), floor);
}

void exported(const float* p, std::int32_t n, float* o) { ZOLT(p, 0, n, o); }

template <Kernel kernel>
void withKernel(const float* p, std::int32_t n, float* o) {
  zolt::detail::computeSeries(kernel, p, n, o);
}

Floor exportsFloor() { return zolt::detail::kernelAvailable(Kernel::avx2) ? Floor::avx2 : Floor::sse2; }

void Zolt(benchmark::State& state) { series(state, exportsFloor(), exported); }

void Kernels(benchmark::State& state, Kernel kernel, Compute compute) {
  if (!zolt::detail::kernelAvailable(kernel)) {
    state.SkipWithError("this CPU cannot run the kernel");
    return;
  }
  series(state, kernel == Kernel::avx2 ? Floor::avx2 : Floor::sse2, compute);
}

// The test suite's oracle is that kernel, written from the definition.
void Straightforward(benchmark::State& state) { series(state, Floor::sse2, zolt::test::oracle); }

// The same bytes in and out, again and again: both arrays stay in cache
// as far as they fit.
void MemcpyWarm(benchmark::State& state) {
  series(state, Floor::sse2, [](const float* p, std::int32_t n, float* o) {
    std::memcpy(o, p, static_cast<std::size_t>(n) * sizeof(float));
  });
}

// Each call copies a different pair of arrays, taken in a shuffled order
// from 256 MiB on each side, many times any last-level cache: the arrays
// come from memory, as a host's series does when other work has run since
// it was last touched.
void MemcpyCold(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  constexpr std::size_t arenaFloats = std::size_t{64} << 20;
  const std::size_t slots = std::max<std::size_t>(1, arenaFloats / count);
  std::vector<float> from(slots * count, 1.0f);
  std::vector<float> to(slots * count, 0.0f);
  std::vector<std::size_t> order(slots);
  std::iota(order.begin(), order.end(), std::size_t{0});
  zolt::test::Random random(7);
  for (std::size_t i = slots; i > 1; --i) std::swap(order[i - 1], order[static_cast<std::size_t>(random.next() % i)]);
  std::size_t next = 0;
  const auto start = Clock::now();
  for (auto _ : state) {
    const std::size_t offset = order[next] * count;
    next = next + 1 == slots ? 0 : next + 1;
    std::memcpy(to.data() + offset, from.data() + offset, count * sizeof(float));
    benchmark::ClobberMemory();
  }
  const double seconds = secondsSince(start);
  state.SetItemsProcessed(state.iterations() * state.range(0));
  report(state, seconds, static_cast<double>(state.iterations() * state.range(0)), Floor::sse2);
}

void FloorProbe(benchmark::State& state, Floor floor) {
  struct alignas(64) ProbeData {
    double values[zolt::bench::floorProbeDoubles];
  };
  const auto data = std::make_unique<ProbeData>();
  std::fill(std::begin(data->values), std::end(data->values), 0.25);
  constexpr std::int64_t passes = 100;
  const auto start = Clock::now();
  for (auto _ : state) {
    benchmark::DoNotOptimize(floor == Floor::avx2 ? zolt::bench::floorProbeAvx2(data->values, passes)
                                                  : zolt::bench::floorProbeSse2(data->values, passes));
  }
  const double seconds = secondsSince(start);
  const int barsPerPass = floor == Floor::avx2 ? zolt::bench::floorBarsPerPassAvx2 : zolt::bench::floorBarsPerPassSse2;
  const auto bars = static_cast<double>(state.iterations() * passes * barsPerPass);
  report(state, seconds, bars, floor);
}

void ShortCall(benchmark::State& state, Floor floor, Compute compute) {
  constexpr std::int32_t walkBars = 32'768;
  const std::vector<float>& prices = walk(walkBars + 256);
  std::vector<float> output(prices.size());
  const auto count = static_cast<std::int32_t>(state.range(0));
  std::int32_t offset = 0;
  const auto start = Clock::now();
  for (auto _ : state) {
    compute(prices.data() + offset, count, output.data() + offset);
    offset = (offset + 997) & (walkBars - 1);
    benchmark::ClobberMemory();
  }
  const double seconds = secondsSince(start);
  const double calls = static_cast<double>(state.iterations());
  report(state, seconds, calls * count, floor);
  state.counters["ns/call"] = seconds / calls * 1e9;
  state.counters["cycles/call"] = state.counters["cycles/bar"] * count;
}

void ShortKernel(benchmark::State& state, Kernel kernel, Compute compute) {
  if (!zolt::detail::kernelAvailable(kernel)) {
    state.SkipWithError("this CPU cannot run the kernel");
    return;
  }
  ShortCall(state, kernel == Kernel::avx2 ? Floor::avx2 : Floor::sse2, compute);
}

void ShortZolt(benchmark::State& state) { ShortCall(state, exportsFloor(), exported); }

void sizes(benchmark::internal::Benchmark* b) {
  for (std::int64_t n : {100, 1000, 10000, 1000000}) b->Arg(n);
  b->Unit(benchmark::kMicrosecond);
}

void sizesUpTo100Million(benchmark::internal::Benchmark* b) {
  sizes(b);
  b->Arg(100000000);
}

void shortCounts(benchmark::internal::Benchmark* b) {
  for (std::int64_t n : {15, 16, 18, 20, 22, 24, 26, 28, 30, 32, 36, 40, 48, 64, 100}) b->Arg(n);
  b->Unit(benchmark::kNanosecond);
}

BENCHMARK_CAPTURE(FloorProbe, avx2, Floor::avx2)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(FloorProbe, sse2, Floor::sse2)->Unit(benchmark::kMicrosecond);
BENCHMARK(MemcpyWarm)->Apply(sizesUpTo100Million);
BENCHMARK(MemcpyCold)->Apply(sizesUpTo100Million);
BENCHMARK(Zolt)->Apply(sizesUpTo100Million);
BENCHMARK_CAPTURE(Kernels, avx2, Kernel::avx2, withKernel<Kernel::avx2>)->Apply(sizesUpTo100Million);
BENCHMARK_CAPTURE(Kernels, sse2, Kernel::sse2, withKernel<Kernel::sse2>)->Apply(sizes);
BENCHMARK_CAPTURE(Kernels, scalar, Kernel::scalar, withKernel<Kernel::scalar>)->Apply(sizes);
BENCHMARK_CAPTURE(Kernels, reference, Kernel::reference, withKernel<Kernel::reference>)->Apply(sizes);
BENCHMARK(Straightforward)->Apply(sizes);
BENCHMARK(ShortZolt)->Apply(shortCounts);
BENCHMARK_CAPTURE(ShortKernel, avx2, Kernel::avx2, withKernel<Kernel::avx2>)->Apply(shortCounts);
BENCHMARK_CAPTURE(ShortKernel, sse2, Kernel::sse2, withKernel<Kernel::sse2>)->Apply(shortCounts);
BENCHMARK_CAPTURE(ShortKernel, scalar, Kernel::scalar, withKernel<Kernel::scalar>)->Apply(shortCounts);
BENCHMARK_CAPTURE(ShortKernel, reference, Kernel::reference, withKernel<Kernel::reference>)->Apply(shortCounts);

}  // namespace

BENCHMARK_MAIN();
