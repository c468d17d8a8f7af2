// Both arrays flush against no-access pages, on either side: a single
// element read or written out of bounds faults.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "guarded.h"
#include "implementations.h"
#include "oracle.h"
#include "random_series.h"

namespace {

using zolt::test::bitsOf;
using zolt::test::Flush;
using zolt::test::GuardedFloats;
using zolt::test::Implementation;

class GuardPages : public testing::TestWithParam<Implementation> {};

// Every count up to 300 (every lane and step remainder of the vector
// kernels), and counts around the ends of their blocks, whose lengths the
// library tells.
std::vector<std::size_t> counts() {
  std::vector<std::size_t> all;
  for (std::size_t count = 0; count <= 300; ++count) all.push_back(count);
  for (const std::int32_t bars : zolt::test::blockLengths()) {
    const auto block = static_cast<std::size_t>(bars);
    for (std::size_t blocks : {1u, 2u, 6u})
      for (std::size_t count = 14 + blocks * block - 17; count <= 14 + blocks * block + 17; ++count)
        all.push_back(count);
  }
  return all;
}

TEST_P(GuardPages, NothingOutsideTheArraysIsTouched) {
  const float sentinel = zolt::test::fromBits(0x7fa5a5a5u);
  zolt::test::Random random(99);
  for (const std::size_t count : counts()) {
    const std::vector<float> source = zolt::test::hostileSeries(random, count);
    std::vector<float> expected(count, sentinel);
    zolt::test::oracle(source.data(), static_cast<std::int32_t>(count), expected.data());
    for (Flush pricesFlush : {Flush::front, Flush::back}) {
      for (Flush outputFlush : {Flush::front, Flush::back}) {
        GuardedFloats prices(count, pricesFlush);
        GuardedFloats output(count, outputFlush);
        for (std::size_t i = 0; i < count; ++i) {
          prices[i] = source[i];
          output[i] = sentinel;
        }
        GetParam().compute(prices.data(), static_cast<std::int32_t>(count), output.data());
        for (std::size_t i = 0; i < count; ++i)
          ASSERT_EQ(bitsOf(output[i]), bitsOf(expected[i])) << "count " << count << ", element " << i;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(All, GuardPages, testing::ValuesIn(zolt::test::implementations()),
                         zolt::test::parameterName);

}  // namespace
