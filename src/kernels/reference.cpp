// The definition of the oscillator, written as the rule reads: every bar's
// 14 changes taken afresh, one at a time. The faster kernels are proven
// identical to it, bit for bit (tests/ and fuzz/); it is not tuned and is
// not what the library runs.
#include "../weights.h"
#include "kernels.h"

namespace zolt::detail {

// For each bar i from 14 on, the change of its j-th newest one-bar step,
// j = 1 (prices[i - 1] to prices[i]) to 14, is the difference of two
// prices in single precision. Each rise (a difference > 0) and each fall
// (the reverse difference > 0) is widened to double, weighted, and added
// to its sum in that order, newest first: the order fixes the sums' last
// bits. The bar's value is (up - down) / (up + down) rounded to float, or,
// when the window has no rise and no fall, the last value this call
// computed (0 before the first).
//
// Output may be the prices array itself: each price is copied before the
// bar at its index is written over it.
void computeSeriesReference(const float* prices, std::int32_t count, float* output) {
  if (count <= windowLength) return;
  // recent[n % 15] holds prices[n] for the 15 prices of the current bar.
  constexpr std::int32_t kept = windowLength + 1;
  float recent[kept];
  const auto price = [&recent](std::int32_t n) { return recent[n % kept]; };
  for (std::int32_t n = 0; n < windowLength; ++n) recent[n] = prices[n];

  double heldValue = 0.0;
  for (std::int32_t i = windowLength; i < count; ++i) {
    recent[i % kept] = prices[i];
    double upSum = 0.0;
    double downSum = 0.0;
    for (int j = 1; j <= windowLength; ++j) {
      const float later = price(i - j + 1);
      const float earlier = price(i - j);
      const double weight = weights[j - 1];
      const float rise = later - earlier;
      if (rise > 0.0f) upSum += weight * static_cast<double>(rise);
      const float fall = earlier - later;
      if (fall > 0.0f) downSum += weight * static_cast<double>(fall);
    }
    if (upSum + downSum != 0.0) heldValue = (upSum - downSum) / (upSum + downSum);
    output[i] = static_cast<float>(heldValue);
  }
}

}  // namespace zolt::detail
