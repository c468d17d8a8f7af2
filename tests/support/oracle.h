// An independent transcription of the oscillator's definition, written from
// the rule rather than from the library: it evaluates the standard cosine
// for every term, inside the loop, and shares no code with the library.
#ifndef ZOLT_TESTS_ORACLE_H
#define ZOLT_TESTS_ORACLE_H

#include <cmath>
#include <cstdint>

namespace zolt::test {

inline void oracle(const float* prices, std::int32_t count, float* output) {
  double heldValue = 0.0;
  for (std::int32_t i = 14; i < count; ++i) {
    double upSum = 0.0;
    double downSum = 0.0;
    for (int j = 1; j <= 14; ++j) {
      const float later = prices[i - j + 1];
      const float earlier = prices[i - j];
      const double weight = 1.0 - std::cos(static_cast<double>(j) * 6.283185307 / 15.0);
      const float rise = later - earlier;
      if (rise > 0.0f) upSum += weight * static_cast<double>(rise);
      const float fall = earlier - later;
      if (fall > 0.0f) downSum += weight * static_cast<double>(fall);
    }
    if (upSum + downSum != 0.0) heldValue = (upSum - downSum) / (upSum + downSum);
    output[i] = static_cast<float>(heldValue);
  }
}

}  // namespace zolt::test

#endif
