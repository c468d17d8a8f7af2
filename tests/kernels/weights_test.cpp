// The weight table is written out in hexadecimal; it must be exactly what
// the rule gives with the standard cosine.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "weights.h"

namespace {

using zolt::detail::weights;

std::uint64_t bitsOf(double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

TEST(Weights, EveryEntryIsTheRuleToTheLastBit) {
  for (int j = 1; j <= 14; ++j) {
    // The angle is formed in this order: j, times the angle factor, over 15.
    const double angle = static_cast<double>(j) * 6.283185307 / 15.0;
    const double expected = 1.0 - std::cos(angle);
    EXPECT_EQ(bitsOf(weights[j - 1]), bitsOf(expected)) << "j = " << j << ": table " << std::hexfloat
                                                        << weights[j - 1] << ", rule " << expected;
  }
}

TEST(Weights, TheTruncatedTwoPiMakesTheWindowLopsided) {
  // With full-precision two-pi w(j) would equal w(15 - j); with 6.283185307
  // every pair differs, the middle pair from the twelfth digit on.
  for (int j = 1; j <= 7; ++j) EXPECT_LT(weights[j - 1], weights[14 - j]) << "j = " << j;
  EXPECT_NEAR(weights[6], weights[7], 1e-10);
  EXPECT_GT(weights[6], 1.978);
  EXPECT_LT(weights[0], 0.09);
}

}  // namespace
