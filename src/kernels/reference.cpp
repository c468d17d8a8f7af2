#include "kernels.h"

#include "../weights.h"

namespace zolt::detail {

// Each change is rounded to float before it is weighted, exactly as a
// single-precision host would compute it; the weighting and the sums are in
// double. The terms are added from the newest change (j = 1) to the oldest,
// and that order fixes the last bits of the sums, so every faster kernel
// must keep it. A NaN change fails both strict tests and adds nothing.
// When a window holds no rise and no fall the ratio is 0/0, so the last
// ratio of this call is repeated instead.
void computeSeriesReference(const float* prices, std::int32_t count, float* output) {
  double heldValue = 0.0;
  for (std::int32_t i = windowLength; i < count; ++i) {
    double upSum = 0.0;
    double downSum = 0.0;
    for (int j = 1; j <= windowLength; ++j) {
      const float later = prices[i - j + 1];
      const float earlier = prices[i - j];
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
