// The kernels that compute the series. Each one fills
// output[windowLength .. count-1] from prices[0 .. count-1], touches nothing
// else, takes output == prices, and gives the same bits as the reference
// kernel.
#ifndef ZOLT_SRC_KERNELS_KERNELS_H
#define ZOLT_SRC_KERNELS_KERNELS_H

#include <cstdint>

#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
#define ZOLT_X86 1
#endif

namespace zolt::detail {

// The definition of the oscillator, one bar and one change at a time.
void computeSeriesReference(const float* prices, std::int32_t count, float* output);

// A bar at a time, each change taken once: short series, and every series
// where there is no vector kernel.
void computeSeriesScalar(const float* prices, std::int32_t count, float* output);

#if defined(ZOLT_X86)
// Two bars at a time; every x86 build can run it.
void computeSeriesSse2(const float* prices, std::int32_t count, float* output);
// Four bars at a time; only where cpuHasAvx2().
void computeSeriesAvx2(const float* prices, std::int32_t count, float* output);

// Whether the CPU has AVX2 and the operating system saves its registers.
bool cpuHasAvx2();
#endif

}  // namespace zolt::detail

#endif
