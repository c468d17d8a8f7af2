// A host may pass one array as both prices and output. Then every bar must
// come out as it does into a separate array, and elements 0..13 keep the
// prices: a kernel that reads a price after it has written that bar over it
// gets another answer. The vector kernels work in blocks (the first
// starting at bar 14) whose lengths the library tells, and each block
// needs the 13 changes before it, so the cases straddle those boundaries,
// with flat runs, NaN and infinities right at them.
#include <gtest/gtest.h>
#include <zolt.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "implementations.h"
#include "random_series.h"

namespace {

using zolt::test::bitsOf;
using zolt::test::Implementation;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

struct InPlaceCase {
  std::string name;
  std::vector<float> prices;
};

std::vector<float> walk(std::uint64_t seed, std::size_t count) {
  zolt::test::Random random(seed);
  return zolt::test::randomWalk(random, count);
}

// Every kind of series at each count, and series with their specials put
// at the given bars.
std::vector<InPlaceCase> cases(const std::vector<std::int32_t>& counts, const std::vector<std::int32_t>& specialBars) {
  std::vector<InPlaceCase> all;
  std::uint64_t seed = 1;
  for (const std::int32_t count : counts) {
    for (const auto& kind : zolt::test::seriesKinds) {
      zolt::test::Random random(seed++);
      all.push_back({std::string(kind.name) + "Of" + std::to_string(count),
                     kind.make(random, static_cast<std::size_t>(count))});
    }
  }
  const std::int32_t longest = *std::max_element(counts.begin(), counts.end());
  for (const std::int32_t bar : specialBars) {
    const auto at = static_cast<std::size_t>(bar);
    const std::string where = "At" + std::to_string(bar);
    auto flat = walk(seed++, static_cast<std::size_t>(longest));
    const std::size_t runEnd = std::min(at + 20, flat.size());
    std::fill(flat.begin() + static_cast<std::ptrdiff_t>(at - 20), flat.begin() + static_cast<std::ptrdiff_t>(runEnd),
              flat[at - 21]);
    all.push_back({"flatRunAcross" + where, flat});
    auto flatAfterRise = flat;
    flatAfterRise[at - 21] += 1.0f;
    all.push_back({"flatRunAfterARiseAcross" + where, flatAfterRise});
    for (const float special : {nan, inf, -inf}) {
      for (const std::int32_t offset : {-14, -13, -1, 0, 1, 13}) {
        auto prices = walk(seed++, static_cast<std::size_t>(longest));
        prices[static_cast<std::size_t>(bar + offset)] = special;
        all.push_back({std::to_string(special) + where + "Plus" + std::to_string(offset), prices});
      }
    }
    auto heldInfinity = walk(seed++, static_cast<std::size_t>(longest));
    std::fill(heldInfinity.begin() + static_cast<std::ptrdiff_t>(at - 3), heldInfinity.end(), inf);
    all.push_back({"infinityThenFlatAcross" + where, heldInfinity});
  }
  return all;
}

// In place, on a copy of the prices, against out of place.
void expectSameInPlace(const Implementation& implementation, const std::vector<InPlaceCase>& all) {
  for (const InPlaceCase& c : all) {
    SCOPED_TRACE(c.name);
    const auto count = static_cast<std::int32_t>(c.prices.size());
    std::vector<float> expected(c.prices.size(), 0.0f);
    implementation.compute(c.prices.data(), count, expected.data());
    std::vector<float> inPlace = c.prices;
    implementation.compute(inPlace.data(), count, inPlace.data());
    for (std::size_t i = 0; i < ZOLT_FIRST_INDEX; ++i)
      ASSERT_EQ(bitsOf(inPlace[i]), bitsOf(c.prices[i])) << "element " << i << " was written";
    for (std::size_t i = ZOLT_FIRST_INDEX; i < c.prices.size(); ++i)
      ASSERT_EQ(bitsOf(inPlace[i]), bitsOf(expected[i])) << "bar " << i << " of " << count;
  }
}

class InPlace : public testing::TestWithParam<Implementation> {};

TEST_P(InPlace, WithinTheFirstBlockIsTheSameAsIntoAnotherArray) {
  std::vector<std::int32_t> counts = {15, 16, 20, 28, 29, 30, 31, 32, 33, 47, 100};
  std::vector<std::int32_t> specialBars = {40};
  const std::vector<std::int32_t> blocks = zolt::test::blockLengths();
  if (!blocks.empty()) {
    const std::int32_t secondBlock = ZOLT_FIRST_INDEX + blocks.front();
    counts.insert(counts.end(), {secondBlock - 1, secondBlock});
    specialBars.push_back(secondBlock - 14);
  }
  expectSameInPlace(GetParam(), cases(counts, specialBars));
}

TEST_P(InPlace, AcrossBlocksIsTheSameAsIntoAnotherArray) {
  std::vector<std::int32_t> counts = {5000};
  std::vector<std::int32_t> specialBars = {4000};
  for (const std::int32_t block : zolt::test::blockLengths()) {
    const std::int32_t second = ZOLT_FIRST_INDEX + block;
    for (const std::int32_t past : {1, 2, 13, 14, 15}) counts.push_back(second + past);
    counts.push_back(second + block);
    counts.push_back(second + block + 1);
    counts.push_back(second + 2 * block + 7);
    for (const std::int32_t bar : {second, second + 1, second + block}) specialBars.push_back(bar);
  }
  expectSameInPlace(GetParam(), cases(counts, specialBars));
}

INSTANTIATE_TEST_SUITE_P(All, InPlace, testing::ValuesIn(zolt::test::implementations()), zolt::test::parameterName);

}  // namespace
