// The cases whose answer is known without computing a weight: where the
// window is flat, one-sided, or holds a NaN or an infinity.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "guarded.h"
#include "implementations.h"
#include "random_series.h"

namespace {

using zolt::test::bitsOf;
using zolt::test::fromBits;
using zolt::test::Implementation;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();
// Compare it through bitsOf only: as a NaN it is unequal even to itself.
const float sentinel = fromBits(0x7fa5a5a5u);  // a signalling NaN no result can be
constexpr std::size_t slack = 16;              // elements past the end that must stay put

std::vector<float> repeat(std::size_t n, float value) { return std::vector<float>(n, value); }

std::vector<float> concat(std::initializer_list<std::vector<float>> parts) {
  std::vector<float> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Multiplies instead of adding up, so rounding cannot build along the series. The steps used below
// are exact in float, which keeps every change the same size.
std::vector<float> ramp(std::size_t n, float start, float step) {
  std::vector<float> values(n);
  for (std::size_t i = 0; i < n; ++i) values[i] = start + step * static_cast<float>(i);
  return values;
}

struct EdgeCase {
  std::string name;
  std::vector<float> prices;
  // Entry 0 belongs to bar 14, so 40 prices need exactly 26 entries. KnownAnswers indexes by that
  // offset without a bounds check.
  std::vector<float> expected;  // bars 14 .. count-1
};

const std::vector<EdgeCase>& edgeCases() {
  // A window holds the 14 changes ending at its bar, and a flat one repeats the previous result,
  // or gives 0 if there is none yet. In singleFallAtEveryWeight the price drops at bar 20: bars 14
  // to 19 give 0, bars 20 to 33 see the fall, and bars 34 to 39 repeat its -1. A NaN change counts
  // as no change, but an infinite one makes the result NaN, and flat windows then carry that NaN
  // on. In changeOverflowingFloat, -3e38 minus 3e38 exceeds the float range, so bar 15 onwards is
  // NaN.
  static const std::vector<EdgeCase> cases = {
      {"fifteenBarsWriteOnlyBar14", ramp(15, 1.0f, 1.0f), {1.0f}},
      {"constantFromTheStart", repeat(40, 5.0f), repeat(26, 0.0f)},
      {"strictlyRising", ramp(40, 1.0f, 0.5f), repeat(26, 1.0f)},
      {"strictlyFalling", ramp(40, 100.0f, -0.25f), repeat(26, -1.0f)},
      {"oneRiseThenFlat", concat({{1.0f}, repeat(39, 2.0f)}), repeat(26, 1.0f)},
      {"singleFallAtEveryWeight", concat({repeat(20, 3.0f), repeat(20, 2.0f)}),
       concat({repeat(6, 0.0f), repeat(20, -1.0f)})},
      {"risingWithANaN", [] { auto p = ramp(40, 0.0f, 1.0f); p[20] = nan; return p; }(), repeat(26, 1.0f)},
      {"allNaN", repeat(30, nan), repeat(16, 0.0f)},
      {"windowsOfOnlyNaNAndFlatRepeat",
       concat({ramp(15, 20.0f, -1.0f), {nan, 5.0f, nan, 5.0f, 5.0f, nan, nan, 5.0f}, repeat(20, 5.0f)}),
       repeat(29, -1.0f)},
      {"changeOverflowingFloat", concat({repeat(14, 0.0f), {3.0e38f}, repeat(25, -3.0e38f)}),
       concat({{1.0f}, repeat(25, nan)})},
      {"infinitePrice", concat({repeat(14, 1.0f), {inf}, repeat(25, 1.0f)}), repeat(26, nan)},
      {"negativeInfinitePrice", concat({repeat(14, 1.0f), {-inf}, repeat(25, 1.0f)}), repeat(26, nan)},
      {"infinityHeldThroughFlatWindows", concat({repeat(14, 1.0f), repeat(26, inf)}), repeat(26, nan)},
  };
  return cases;
}

class EdgeCases : public testing::TestWithParam<Implementation> {};

// Checks the values and also the extent of the writes: elements 0 to 13 and the slack after the
// last bar must still hold the sentinel.
TEST_P(EdgeCases, KnownAnswers) {
  for (const EdgeCase& c : edgeCases()) {
    SCOPED_TRACE(c.name);
    const auto count = static_cast<std::int32_t>(c.prices.size());
    std::vector<float> output(c.prices.size() + slack, sentinel);
    GetParam().compute(c.prices.data(), count, output.data());

    for (std::size_t i = 0; i < output.size(); ++i) {
      const bool computed = i >= ZOLT_FIRST_INDEX && i < c.prices.size();
      if (!computed) {
        ASSERT_EQ(bitsOf(output[i]), bitsOf(sentinel)) << "element " << i << " was written";
        continue;
      }
      const float expected = c.expected[i - ZOLT_FIRST_INDEX];
      // Any NaN will do here, whatever its sign or payload. Other answers must match to the bit,
      // so -0.0 does not pass for 0.0.
      if (std::isnan(expected))
        EXPECT_TRUE(std::isnan(output[i])) << "bar " << i << " is " << output[i];
      else
        EXPECT_EQ(bitsOf(output[i]), bitsOf(expected)) << "bar " << i << " is " << output[i];
    }
  }
}

TEST_P(EdgeCases, ShortCountsTouchNothing) {
  // Pointers to a no-access page: any read or write faults.
  const float* noAccess = zolt::test::GuardedFloats::noAccessPage();
  // 14 is the largest count without a result, as bar 14 needs 15 prices. The minimum is here
  // because subtracting from it before testing the count would overflow.
  for (std::int32_t count : {14, 13, 1, 0, -1, -15, std::numeric_limits<std::int32_t>::min()}) {
    SCOPED_TRACE(count);
    GetParam().compute(nullptr, count, nullptr);
    GetParam().compute(noAccess, count, const_cast<float*>(noAccess));
  }
}

// The two calls differ only in what the output held before, zeros or NaN. A result read back from
// the output, or state kept from the first call, would make them disagree.
TEST_P(EdgeCases, ResultDoesNotDependOnEarlierCallsOrOnTheOutputsContents) {
  zolt::test::Random random(7);
  const std::vector<float> prices = zolt::test::hostileSeries(random, 500);
  const auto count = static_cast<std::int32_t>(prices.size());
  std::vector<float> first(prices.size(), 0.0f);
  std::vector<float> second(prices.size(), nan);
  GetParam().compute(prices.data(), count, first.data());
  GetParam().compute(prices.data(), count, second.data());
  // Starts at bar 14 because the elements before it keep their different fills.
  for (std::size_t i = ZOLT_FIRST_INDEX; i < prices.size(); ++i)
    ASSERT_EQ(bitsOf(first[i]), bitsOf(second[i])) << "bar " << i;
}

INSTANTIATE_TEST_SUITE_P(All, EdgeCases, testing::ValuesIn(zolt::test::implementations()),
                         zolt::test::parameterName);

// Calls the export directly, because the compute function of an Implementation takes no reserved
// argument.
TEST(Export, ReservedIsIgnoredWhateverItHolds) {
  zolt::test::Random random(11);
  const std::vector<float> prices = zolt::test::hostileSeries(random, 300);
  const auto count = static_cast<std::int32_t>(prices.size());
  const zolt::test::ZoltFunction zolt = zolt::test::exportedZolt();
  std::vector<float> expected(prices.size());
  zolt(prices.data(), 0, count, expected.data());
  // Values no pointer could be, and one that points at a no-access page.
  const auto noAccess = static_cast<std::int32_t>(
      reinterpret_cast<std::uintptr_t>(zolt::test::GuardedFloats::noAccessPage()));
  // On a 64-bit build the cast keeps only the low half of the address, so noAccess is a real
  // pointer only where pointers have 32 bits.
  for (std::int32_t reserved : {1, -1, std::numeric_limits<std::int32_t>::min(),
                                std::numeric_limits<std::int32_t>::max(), 0x0badf00d, noAccess}) {
    // A new zeroed array for each value, so results left from the previous call cannot hide a bar
    // that was not written.
    std::vector<float> output(prices.size());
    zolt(prices.data(), reserved, count, output.data());
    for (std::size_t i = ZOLT_FIRST_INDEX; i < prices.size(); ++i)
      ASSERT_EQ(bitsOf(output[i]), bitsOf(expected[i])) << "reserved " << reserved << ", bar " << i;
  }
}

}  // namespace
