// The library's internal entry point: chooses the kernel for each call, or
// runs one that a test or a benchmark names, and tells which it chooses.
// Internal: the shipped library exports ZOLT alone, and the tests reach
// these through the objects they link.
#ifndef ZOLT_SRC_DISPATCH_H
#define ZOLT_SRC_DISPATCH_H

#include <cstdint>

namespace zolt::detail {

enum class Kernel { reference, scalar, sse2, avx2 };

inline constexpr Kernel allKernels[] = {Kernel::reference, Kernel::scalar, Kernel::sse2, Kernel::avx2};

const char* kernelName(Kernel kernel);

// Whether this build has the kernel and this CPU can run it.
bool kernelAvailable(Kernel kernel);

// The kernel computeSeries(prices, count, output) runs for this count, now:
// the scalar kernel for short series, else the widest vector kernel the
// platform lets the process run, asked on every call.
Kernel chosenKernel(std::int32_t count);

// The bars in each block of a blocked kernel that this build has (the
// first block starts at bar 14); 0 for a kernel that works a bar at a
// time, or that this build does not have.
int blockBars(Kernel kernel);

// Fills output[14 .. count-1] with the kernel chosenKernel(count) names.
// Touches neither array when count <= 14; output may be prices itself.
void computeSeries(const float* prices, std::int32_t count, float* output);

// The same with a given kernel, which must be available.
void computeSeries(Kernel kernel, const float* prices, std::int32_t count, float* output);

}  // namespace zolt::detail

#endif
