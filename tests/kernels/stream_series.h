// What the stream's tests share (stream_test.cpp, stream_saved_test.cpp):
// the batch to compare with, series put together from pieces, the check
// of a stream's answer against the batch, and the windows and the quiet,
// broken data where a stream's own rules are at work.
#ifndef ZOLT_TESTS_KERNELS_STREAM_SERIES_H
#define ZOLT_TESTS_KERNELS_STREAM_SERIES_H

#include <gtest/gtest.h>
#include <zolt.h>
#include <zolt_stream.h>

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include "random_series.h"

namespace zolt::test::stream {

using Series = std::vector<float>;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float denormal = std::numeric_limits<float>::denorm_min();
constexpr float largest = std::numeric_limits<float>::max();
inline const float noValue = fromBits(0x7fa5a5a5u);  // a signalling NaN no result can be

inline Series batch(const Series& prices) {
  Series values(prices.size(), noValue);
  ZOLT(prices.data(), 0, static_cast<std::int32_t>(prices.size()), values.data());
  return values;
}

inline std::string hex(float value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(bitsOf(value)));
  return text;
}

inline Series repeat(std::size_t n, float value) { return Series(n, value); }

inline Series ramp(std::size_t n, float start, float step) {
  Series values(n);
  for (std::size_t i = 0; i < n; ++i) values[i] = start + step * static_cast<float>(i);
  return values;
}

// The stream's window, oldest first, as its fields give it.
inline Series window(const zolt_stream& stream) {
  const float* first = stream.ring + stream.newest + 1;
  return Series(first, first + ZOLT_STREAM_WINDOW);
}

inline Series concat(std::initializer_list<Series> parts) {
  Series all;
  for (const Series& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// What the stream says of bar `bar` (whether it has a value, and the
// value), against the batch.
inline testing::AssertionResult asBatch(int has, float value, const Series& expected, std::size_t bar) {
  const int batchHas = bar >= ZOLT_FIRST_INDEX ? 1 : 0;
  if (has != batchHas)
    return testing::AssertionFailure() << "bar " << bar << ": has a value " << has << ", the batch " << batchHas;
  if (has && bitsOf(value) != bitsOf(expected[bar]))
    return testing::AssertionFailure() << "bar " << bar << ": " << hex(value) << ", the batch " << hex(expected[bar]);
  return testing::AssertionSuccess();
}

// A window with changes whose value is exactly +0.0: a rise of 1 at j = 1
// against falls at j = 4, 7 and 10 whose weighted sum rounds to the same
// double (the NaN prices keep the changes apart). A stream that took +0.0
// for a window without change would repeat the value before it instead.
inline const Series balancedWindow = {0.0f, 0.0f, 0.0f, nan, 0x1.aafdb0p-60f, 0.0f, nan, 0x1.e805eap-31f,
                                      0.0f, nan,  0x1.409afcp-4f, 0.0f, nan, 0.0f, 1.0f};

// Quiet and broken data: a walk with runs of unchanged prices, some longer
// than the opening's chunk of bars, runs of NaN and of signed zeros, both
// infinities, denormals and prices whose differences overflow.
inline Series flatRuns(Random& random, std::size_t count) {
  const float specials[] = {nan,      fromBits(0xffc00000u), inf,       -inf, 3.0e38f, -3.0e38f, largest,
                            -largest, denormal,              -denormal, 1.0e-40f, 0.0f, -0.0f};
  Series prices;
  float price = 100.0f;
  while (prices.size() < count) {
    const std::uint32_t length = 1 + random.below(random.below(4) == 0 ? 300 : 20);
    switch (random.below(6)) {
      case 0:
        prices.insert(prices.end(), length, price);
        break;
      case 1:
        prices.insert(prices.end(), length, nan);
        break;
      case 2:
        price = specials[random.below(sizeof specials / sizeof specials[0])];
        prices.insert(prices.end(), length, price);
        if (!(price - price == 0.0f)) price = 100.0f;
        break;
      case 3:
        for (std::uint32_t i = 0; i < length; ++i) prices.push_back(random.below(2) ? 0.0f : -0.0f);
        break;
      default:
        for (std::uint32_t i = 0; i < length; ++i) prices.push_back(price += random.unit());
        break;
    }
  }
  prices.resize(count);
  return prices;
}

}  // namespace zolt::test::stream

#endif
