#include "floor_probes.h"

#include <algorithm>
#include <chrono>
#include <memory>

namespace zolt::bench {

std::uint32_t dependentAddChain(std::uint32_t iterations) {
  std::uint32_t value = 0;
  // Each addition needs the one before; the loop's own count and branch run
  // beside the chain on other ports.
  __asm__ volatile(
      "1:\n"
      ".rept 64\n"
      "add $1, %0\n"
      ".endr\n"
      "sub $1, %1\n"
      "jnz 1b\n"
      : "+r"(value), "+r"(iterations)
      :
      : "cc");
  static_assert(chainAddsPerIteration == 64, "the chain's .rept count");
  return value;
}

namespace {

using Clock = std::chrono::steady_clock;

template <class Run>
double bestSeconds(int runs, Run run) {
  double best = 1e300;
  for (int r = 0; r < runs; ++r) {
    const auto start = Clock::now();
    run();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

}  // namespace

double measuredHz() {
  constexpr std::uint32_t iterations = 20'000;  // 1.28 million cycles: far above the clock's resolution
  const double seconds = bestSeconds(5, [] { dependentAddChain(iterations); });
  return static_cast<double>(iterations) * chainAddsPerIteration / seconds;
}

double floorSecondsPerBar(Floor floor) {
  struct alignas(64) ProbeData {
    double values[floorProbeDoubles];
  };
  const auto probeData = std::make_unique<ProbeData>();
  double* data = probeData->values;
  std::fill(data, data + floorProbeDoubles, 0.25);
  constexpr std::int64_t passes = 5'000;
  const bool avx2 = floor == Floor::avx2;
  volatile double sink = 0.0;
  const auto probe = [&] { sink = avx2 ? floorProbeAvx2(data, passes) : floorProbeSse2(data, passes); };
  // The vector units need some work before they run at full speed, so the
  // probe runs untimed first (docs/speed.md has what the first runs cost).
  for (const auto start = Clock::now(); Clock::now() - start < std::chrono::milliseconds(5);) probe();
  const double seconds = bestSeconds(5, probe);
  const int barsPerPass = avx2 ? floorBarsPerPassAvx2 : floorBarsPerPassSse2;
  return seconds / static_cast<double>(passes * barsPerPass);
}

}  // namespace zolt::bench
