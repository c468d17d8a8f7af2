#include "dispatch.h"

#include "kernels/kernels.h"
#include "kernels/layout.h"

#if defined(ZOLT_X86) && defined(_WIN32)
#include <windows.h>
#elif defined(ZOLT_X86) && defined(__has_include)
#if __has_include(<sys/platform/x86.h>)
// glibc 2.33 on. Its inline functions are C and return _Bool, which clang
// does not take as C++.
#define ZOLT_GLIBC_CPU_FEATURES 1
#if defined(__clang__)
#define _Bool bool
#include <sys/platform/x86.h>
#undef _Bool
#else
#include <sys/platform/x86.h>
#endif
#endif
#endif

namespace zolt::detail {

const char* kernelName(Kernel kernel) {
  switch (kernel) {
    case Kernel::reference:
      return "reference";
    case Kernel::scalar:
      return "scalar";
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
    case Kernel::scalar:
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

int blockBars(Kernel kernel) {
  switch (kernel) {
#if defined(ZOLT_X86)
    case Kernel::sse2:
      return blockBarsOf(sse2Shape);
    case Kernel::avx2:
      return blockBarsOf(avx2Shape);
#endif
    default:
      return 0;
  }
}

void computeSeries(Kernel kernel, const float* prices, std::int32_t count, float* output) {
  switch (kernel) {
    case Kernel::reference:
      return computeSeriesReference(prices, count, output);
#if defined(ZOLT_X86)
    case Kernel::sse2:
      return computeSeriesSse2(prices, count, output);
    case Kernel::avx2:
      return computeSeriesAvx2(prices, count, output);
#endif
    default:
      return computeSeriesScalar(prices, count, output);
  }
}

// A short series costs the vector kernels more in setting up their block
// buffers than in summing; below this many bars the scalar kernel is
// faster (bench/zolt_benchmark.cpp, ShortCall, finds the break-even).
constexpr std::int32_t vectorKernelsFrom = 18;

#if defined(ZOLT_X86)
namespace {

// Whether the process may run AVX2, from what the platform worked out before
// the library was loaded, asked again on every call: the library runs no
// code of its own at load and keeps no answer. glibc's dynamic loader
// records the processor's features, and what the system and the user's
// GLIBC_TUNABLES let the process use, for the whole process; reading them
// is a call and a load. Windows keeps a table of processor features that
// IsProcessorFeaturePresent reads. Elsewhere the library asks the
// processor itself, which is slow in a virtual machine, where CPUID traps.
bool platformRunsAvx2() {
#if defined(_WIN32)
  // PF_AVX2_INSTRUCTIONS_AVAILABLE (Windows 10 on; earlier ones say no).
  constexpr DWORD avx2Feature = 40;
  return IsProcessorFeaturePresent(avx2Feature) != 0;
#elif defined(ZOLT_GLIBC_CPU_FEATURES)
  return CPU_FEATURE_ACTIVE(AVX2);
#else
  return cpuHasAvx2();
#endif
}

}  // namespace
#endif

Kernel chosenKernel(std::int32_t count) {
#if defined(ZOLT_X86)
  if (count >= vectorKernelsFrom) return platformRunsAvx2() ? Kernel::avx2 : Kernel::sse2;
#else
  static_cast<void>(count);
#endif
  return Kernel::scalar;
}

void computeSeries(const float* prices, std::int32_t count, float* output) {
  computeSeries(chosenKernel(count), prices, count, output);
}

}  // namespace zolt::detail
