// The library's internal entry point: computes the series with the kernel it
// chooses, or with one that a test or a benchmark names.
#ifndef ZOLT_SRC_SERIES_H
#define ZOLT_SRC_SERIES_H

#include <cstdint>

namespace zolt::detail {

enum class Kernel { reference, sse2, avx2 };

inline constexpr Kernel allKernels[] = {Kernel::reference, Kernel::sse2, Kernel::avx2};

const char* kernelName(Kernel kernel);

// Whether this build has the kernel and this CPU can run it.
bool kernelAvailable(Kernel kernel);

// Fills output[14 .. count-1] with the fastest kernel for this CPU and
// this count: the reference kernel for short series, else the widest
// vector kernel the platform lets the process run, asked on every call.
// Touches neither array when count <= 14; output may be prices itself.
void computeSeries(const float* prices, std::int32_t count, float* output);

// The same with a given kernel, which must be available.
void computeSeries(Kernel kernel, const float* prices, std::int32_t count, float* output);

}  // namespace zolt::detail

#endif
