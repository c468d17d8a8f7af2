// The kernels that compute the series. Each one fills
// output[windowLength .. count-1] from prices[0 .. count-1], touches nothing
// else, and gives the same bits as the reference kernel.
#ifndef ZOLT_SRC_KERNELS_KERNELS_H
#define ZOLT_SRC_KERNELS_KERNELS_H

#include <cstdint>

namespace zolt::detail {

// The definition of the oscillator, one bar and one change at a time.
void computeSeriesReference(const float* prices, std::int32_t count, float* output);

}  // namespace zolt::detail

#endif
