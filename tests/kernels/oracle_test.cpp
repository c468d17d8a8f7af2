// Every implementation against the independent transcription of the rule,
// bit for bit, on many seeded series of every kind.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "implementations.h"
#include "oracle.h"
#include "random_series.h"

namespace {

using zolt::test::bitsOf;
using zolt::test::Implementation;

// Runs each listed implementation and the oracle on the same prices, into separate buffers, and
// looks for the first bar whose bits differ. One test sweeps many short seeded series of each
// kind, the other takes a single walk of a million bars.
class Oracle : public testing::TestWithParam<Implementation> {};

// The first bar that differs, or -1.
std::int64_t firstDifference(const std::vector<float>& a, const std::vector<float>& b) {
  // Bits, not values: +0.0 and -0.0 differ, while NaNs with equal payloads match. b must be at
  // least as long as a.
  for (std::size_t i = 0; i < a.size(); ++i)
    if (bitsOf(a[i]) != bitsOf(b[i])) return static_cast<std::int64_t>(i);
  return -1;
}

TEST_P(Oracle, SeededSeriesOfEveryKind) {
  for (const auto& kind : zolt::test::seriesKinds) {
    for (std::uint64_t seed = 1; seed <= 200; ++seed) {
      // Reseeded for each series, so the kind and seed in a failure message are enough to rebuild
      // it.
      zolt::test::Random random(seed * 1000003u);
      // Seeds 1 to 40 give exactly 1 to 40 bars, covering each short length; later seeds draw the
      // count before the prices, from the same generator.
      const std::size_t count = seed <= 40 ? static_cast<std::size_t>(seed) : random.below(2000);
      const std::vector<float> prices = kind.make(random, count);
      // Equal fills make bars that neither side writes compare equal.
      std::vector<float> expected(count, 0.0f);
      std::vector<float> actual(count, 0.0f);
      zolt::test::oracle(prices.data(), static_cast<std::int32_t>(count), expected.data());
      GetParam().compute(prices.data(), static_cast<std::int32_t>(count), actual.data());
      const std::int64_t bar = firstDifference(expected, actual);
      // The message is evaluated only on failure, so bar is never -1 as an index.
      ASSERT_EQ(bar, -1) << kind.name << ", seed " << seed << ", count " << count << ": bar " << bar
                         << " is " << actual[static_cast<std::size_t>(bar)] << ", expected "
                         << expected[static_cast<std::size_t>(bar)];
    }
  }
}

TEST_P(Oracle, LongRandomWalk) {
  zolt::test::Random random(2026);
  const std::vector<float> prices = zolt::test::randomWalk(random, 1'000'000);
  const auto count = static_cast<std::int32_t>(prices.size());
  std::vector<float> expected(prices.size(), 0.0f);
  std::vector<float> actual(prices.size(), 0.0f);
  zolt::test::oracle(prices.data(), count, expected.data());
  GetParam().compute(prices.data(), count, actual.data());
  EXPECT_EQ(firstDifference(expected, actual), -1);
}

INSTANTIATE_TEST_SUITE_P(All, Oracle, testing::ValuesIn(zolt::test::implementations()),
                         zolt::test::parameterName);

}  // namespace
