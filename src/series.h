// The library's internal entry point: computes the series with the kernel it
// chooses, or with one that a test names.
#ifndef ZOLT_SRC_SERIES_H
#define ZOLT_SRC_SERIES_H

#include <cstdint>

namespace zolt::detail {

enum class Kernel { reference };

// Fills output[14 .. count-1]; touches neither array when count <= 14.
void computeSeries(const float* prices, std::int32_t count, float* output);

// The same with a given kernel, for tests and benchmarks.
void computeSeries(Kernel kernel, const float* prices, std::int32_t count, float* output);

}  // namespace zolt::detail

#endif
