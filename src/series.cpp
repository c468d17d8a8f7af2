#include "series.h"

#include "kernels/kernels.h"

#if defined(ZOLT_X86) && defined(_WIN32)
#include <windows.h>
#endif

namespace zolt::detail {

using KernelFunction = void (*)(const float*, std::int32_t, float*);

namespace {

KernelFunction kernelFunction(Kernel kernel) {
  switch (kernel) {
#if defined(ZOLT_X86)
    case Kernel::sse2:
      return computeSeriesSse2;
    case Kernel::avx2:
      return computeSeriesAvx2;
#endif
    default:
      return computeSeriesReference;
  }
}

}  // namespace

const char* kernelName(Kernel kernel) {
  switch (kernel) {
    case Kernel::reference:
      return "reference";
    case Kernel::sse2:
      return "sse2";
    case Kernel::avx2:
      return "avx2";
  }
  return "unknown";
}

bool kernelAvailable(Kernel kernel) {
  switch (kernel) {
    case Kernel::reference:
      return true;
#if defined(ZOLT_X86)
    case Kernel::sse2:
      return true;
    case Kernel::avx2:
      return cpuHasAvx2();
#endif
    default:
      return false;
  }
}

void computeSeries(Kernel kernel, const float* prices, std::int32_t count, float* output) {
  kernelFunction(kernel)(prices, count, output);
}

// Choosing the kernel keeps no state of the library's own. On ELF systems
// the dynamic loader asks once, when it binds the symbol (GNU ifunc). On
// Windows the kernel's table of processor features is read on each call,
// which costs a few nanoseconds; CPUID itself can cost a microsecond in a
// virtual machine.
#if defined(ZOLT_X86) && defined(__ELF__)

}  // namespace zolt::detail

// The resolver must have an unmangled name of its own for the ifunc
// attribute to name; the library's version script keeps it private.
extern "C" zolt::detail::KernelFunction zoltResolveComputeSeries() {
  return zolt::detail::cpuHasAvx2() ? zolt::detail::computeSeriesAvx2 : zolt::detail::computeSeriesSse2;
}

namespace zolt::detail {

void computeSeries(const float* prices, std::int32_t count, float* output)
    __attribute__((ifunc("zoltResolveComputeSeries")));

#elif defined(ZOLT_X86) && defined(_WIN32)

void computeSeries(const float* prices, std::int32_t count, float* output) {
  // PF_AVX2_INSTRUCTIONS_AVAILABLE (Windows 10 on; earlier ones say no).
  constexpr DWORD avx2Feature = 40;
  const KernelFunction kernel = IsProcessorFeaturePresent(avx2Feature) ? computeSeriesAvx2 : computeSeriesSse2;
  kernel(prices, count, output);
}

#elif defined(ZOLT_X86)

void computeSeries(const float* prices, std::int32_t count, float* output) {
  (cpuHasAvx2() ? computeSeriesAvx2 : computeSeriesSse2)(prices, count, output);
}

#else

void computeSeries(const float* prices, std::int32_t count, float* output) {
  computeSeriesReference(prices, count, output);
}

#endif

}  // namespace zolt::detail
