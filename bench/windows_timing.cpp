// Timing of ZOLT.dll under Windows (or Wine), where Google Benchmark is not
// built: ZOLT through LoadLibrary and GetProcAddress, each kernel, the
// straightforward scalar kernel and memcpy, on one 1,000,000-bar random
// walk, interleaved, best of several rounds. Prints ns per bar and each
// one's speed-up over the straightforward kernel.
#include <windows.h>
#include <zolt.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "oracle.h"
#include "random_series.h"
#include "series.h"

namespace {

using ZoltFunction = void(ZOLT_CALL*)(const float*, std::int32_t, std::int32_t, float*);

ZoltFunction exported = nullptr;

struct Candidate {
  const char* name;
  void (*run)(const float*, std::int32_t, float*);
  double best = 1e300;
};

template <zolt::detail::Kernel kernel>
void withKernel(const float* p, std::int32_t n, float* o) {
  zolt::detail::computeSeries(kernel, p, n, o);
}

double seconds() {
  LARGE_INTEGER now, frequency;
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

}  // namespace

int main() {
  HMODULE library = LoadLibraryA("ZOLT.dll");
  exported = library ? reinterpret_cast<ZoltFunction>(reinterpret_cast<void (*)()>(GetProcAddress(library, "ZOLT")))
                     : nullptr;
  if (exported == nullptr) {
    std::fprintf(stderr, "cannot load ZOLT from ZOLT.dll\n");
    return 1;
  }
  using zolt::detail::Kernel;
  std::vector<Candidate> candidates{
      {"memcpy", [](const float* p, std::int32_t n, float* o) { std::memcpy(o, p, static_cast<std::size_t>(n) * 4); }},
      {"ZOLT (ZOLT.dll)", [](const float* p, std::int32_t n, float* o) { exported(p, 0, n, o); }},
      {"straightforward", zolt::test::oracle},
      {"reference", withKernel<Kernel::reference>},
  };
  if (zolt::detail::kernelAvailable(Kernel::sse2)) candidates.push_back({"sse2", withKernel<Kernel::sse2>});
  if (zolt::detail::kernelAvailable(Kernel::avx2)) candidates.push_back({"avx2", withKernel<Kernel::avx2>});

  constexpr std::int32_t count = 1'000'000;
  zolt::test::Random random(42);
  const std::vector<float> prices = zolt::test::randomWalk(random, count);
  std::vector<float> output(count);
  for (int round = 0; round < 5; ++round) {
    for (Candidate& c : candidates) {
      const double start = seconds();
      c.run(prices.data(), count, output.data());
      c.best = std::min(c.best, seconds() - start);
    }
  }
  const double baseline = candidates[2].best;
  std::printf("%-18s %10s %12s\n", "", "ns/bar", "speed-up");
  for (const Candidate& c : candidates)
    std::printf("%-18s %10.3f %11.1fx\n", c.name, c.best * 1e9 / count, baseline / c.best);
  return 0;
}
