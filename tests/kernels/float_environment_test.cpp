// Hosts change the floating-point environment: some flush denormals to
// zero, some round otherwise, some trap on invalid operations, and on 32-bit
// Windows some set the x87 unit to 24-bit precision. None of it may change
// a result or make a call fault.
#include <gtest/gtest.h>
#include <zolt.h>

#include <xmmintrin.h>

#include <cstdint>
#include <vector>

#if defined(_WIN32) && defined(__i386__)
#include <float.h>
#endif

#include "implementations.h"
#include "random_series.h"

namespace {

using zolt::test::bitsOf;

constexpr unsigned flushToZero = 0x8000;
constexpr unsigned denormalsAreZero = 0x0040;
constexpr unsigned roundTowardZero = 0x6000;
constexpr unsigned trapInvalidOverflowAndDivision = 0x0080 | 0x0200 | 0x0400;
constexpr unsigned statusFlags = 0x003f;
constexpr unsigned inexact = 0x0020;

struct Environment {
  const char* name;
  unsigned mxcsr;
};

TEST(FloatEnvironment, TheHostsSettingsChangeNothing) {
  const auto zolt = zolt::test::implementations().front();
  ASSERT_EQ(zolt.name, "ZOLT");
  zolt::test::Random random(23);
  std::vector<float> prices = zolt::test::hostileSeries(random, 5000);
  for (std::size_t i = 100; i < 200; ++i) prices[i] = 1e-40f * static_cast<float>(i % 7);  // denormal changes
  const auto count = static_cast<std::int32_t>(prices.size());
  std::vector<float> expected(prices.size(), 0.0f);
  zolt.compute(prices.data(), count, expected.data());

  const unsigned defaults = _mm_getcsr();
  const Environment environments[] = {
      {"flushToZeroAndDenormalsAreZero", defaults | flushToZero | denormalsAreZero},
      {"roundTowardZero", defaults | roundTowardZero},
      {"trapsUnmasked", defaults & ~trapInvalidOverflowAndDivision},
      {"allAtOnce", (defaults | flushToZero | denormalsAreZero | roundTowardZero) & ~trapInvalidOverflowAndDivision},
  };
  for (const Environment& environment : environments) {
    SCOPED_TRACE(environment.name);
    std::vector<float> output(prices.size(), 0.0f);
    _mm_setcsr(environment.mxcsr);
    zolt.compute(prices.data(), count, output.data());
    const unsigned after = _mm_getcsr();
    _mm_setcsr(defaults);
    EXPECT_EQ(after, environment.mxcsr) << "the host's SSE control register was not given back";
    for (std::size_t i = ZOLT_FIRST_INDEX; i < prices.size(); ++i)
      ASSERT_EQ(bitsOf(output[i]), bitsOf(expected[i])) << "bar " << i;
  }
}

// Under the default control settings the call leaves the register alone:
// the computation may raise status flags, as floating-point code does, but
// must keep the control bits and clear no flag the host had raised. Every
// length counts, since short series take another path.
TEST(FloatEnvironment, UnderTheDefaultsOnlyStatusFlagsMayBeRaised) {
  const auto zolt = zolt::test::implementations().front();
  zolt::test::Random random(31);
  const std::vector<float> prices = zolt::test::hostileSeries(random, 3000);
  const unsigned defaults = _mm_getcsr() & ~statusFlags;
  const unsigned flagSettings[] = {0u, inexact, statusFlags};
  for (const std::int32_t count : {15, 16, 31, 32, 33, 1100, 3000}) {
    for (const unsigned flags : flagSettings) {
      SCOPED_TRACE(testing::Message() << count << " bars, flags " << flags);
      std::vector<float> output(prices.size(), 0.0f);
      _mm_setcsr(defaults | flags);
      zolt.compute(prices.data(), count, output.data());
      const unsigned after = _mm_getcsr();
      _mm_setcsr(defaults);
      EXPECT_EQ(after & ~statusFlags, defaults) << "the control bits changed";
      EXPECT_EQ(after & flags, flags) << "a status flag the host had raised was cleared";
    }
  }
}

#if defined(_WIN32) && defined(__i386__)
TEST(FloatEnvironment, X87PrecisionOf24BitsChangesNothing) {
  const auto zolt = zolt::test::implementations().front();
  zolt::test::Random random(29);
  const std::vector<float> prices = zolt::test::hostileSeries(random, 5000);
  const auto count = static_cast<std::int32_t>(prices.size());
  std::vector<float> expected(prices.size(), 0.0f);
  std::vector<float> output(prices.size(), 0.0f);
  zolt.compute(prices.data(), count, expected.data());
  const unsigned int saved = _control87(0, 0);
  _control87(_PC_24, _MCW_PC);
  zolt.compute(prices.data(), count, output.data());
  _control87(saved, _MCW_PC);
  for (std::size_t i = ZOLT_FIRST_INDEX; i < prices.size(); ++i)
    ASSERT_EQ(bitsOf(output[i]), bitsOf(expected[i])) << "bar " << i;
}
#endif

}  // namespace
