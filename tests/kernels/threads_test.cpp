// Many threads on one price series at once, each with its own output: the
// library keeps no state, so every thread gets the single-threaded answer.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "implementations.h"
#include "random_series.h"

namespace {

using zolt::test::bitsOf;
using zolt::test::Implementation;

class Threads : public testing::TestWithParam<Implementation> {};

TEST_P(Threads, ConcurrentCallsOnOneSeries) {
  const Implementation& implementation = GetParam();
  // The fixed seed gives every run and every implementation the same prices, so a mismatch can be
  // repeated.
  zolt::test::Random random(5);
  const std::vector<float> prices = zolt::test::hostileSeries(random, 20'000);
  const auto count = static_cast<std::int32_t>(prices.size());
  std::vector<float> expected(prices.size(), 0.0f);
  implementation.compute(prices.data(), count, expected.data());

  constexpr int threadCount = 16;
  constexpr int rounds = 20;
  std::atomic<int> mismatches{0};
  // Holds the threads at the start until all sixteen exist; otherwise the first could finish its
  // rounds before the last is created, and few calls would overlap.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < threadCount; ++t) {
    threads.emplace_back([&] {
      std::vector<float> output(prices.size(), 0.0f);
      while (!go.load()) std::this_thread::yield();
      for (int round = 0; round < rounds; ++round) {
        implementation.compute(prices.data(), count, output.data());
        // Compares bits, not values: a NaN never equals itself, and 0.0f == -0.0f would hide a
        // changed sign. Entries below ZOLT_FIRST_INDEX are not compared.
        for (std::size_t i = ZOLT_FIRST_INDEX; i < output.size(); ++i)
          if (bitsOf(output[i]) != bitsOf(expected[i])) ++mismatches;
      }
    });
  }
  go = true;
  // The threads hold references to this function's locals, so all must end before mismatches is
  // read.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(All, Threads, testing::ValuesIn(zolt::test::implementations()),
                         zolt::test::parameterName);

}  // namespace
