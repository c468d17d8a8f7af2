// Which kernel the export runs. Every kernel gives the same bits, so no
// output shows a dispatch that always takes SSE2 on a CPU with AVX2, or one
// that takes AVX2 where the platform withholds it: the library's own
// answer is checked against the CPU's, asked here with the compiler's
// builtins rather than with the library's code.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "dispatch.h"

namespace {

using zolt::detail::Kernel;

#if defined(__x86_64__) || defined(__i386__)
// Whether the CPU has AVX2 and the system saves its registers.
bool cpuRunsAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}

// Whether the process was started with AVX2 taken away by glibc's tunable,
// as tests/kernels/CMakeLists.txt runs the export's tests once more.
bool avx2Withheld() {
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  return tunables != nullptr && std::strstr(tunables, "-AVX2") != nullptr;
}
#endif

// Long enough for any vector kernel, up to the longest series there is.
constexpr std::int32_t longCounts[] = {1000, 1'000'000, std::numeric_limits<std::int32_t>::max()};

std::string nameOf(Kernel kernel) { return zolt::detail::kernelName(kernel); }

TEST(Dispatch, ZOLTRunsTheWidestKernelTheCpuAndPlatformAllow) {
#if defined(__x86_64__) || defined(__i386__)
  const Kernel expected = cpuRunsAvx2() && !avx2Withheld() ? Kernel::avx2 : Kernel::sse2;
#else
  const Kernel expected = Kernel::scalar;
#endif
  for (const std::int32_t count : longCounts)
    EXPECT_EQ(nameOf(zolt::detail::chosenKernel(count)), nameOf(expected)) << count << " bars";
}

// At every count a kernel this CPU has, and never the reference kernel: it
// is the definition the others are proven against, not what a call runs.
TEST(Dispatch, ZOLTRunsAFastKernelThisCpuHasAtEveryCount) {
  for (std::int32_t count = std::numeric_limits<std::int32_t>::min(); count <= 1000;
       count = count < -1 ? count / 2 : count + 1) {
    const Kernel chosen = zolt::detail::chosenKernel(count);
    ASSERT_TRUE(zolt::detail::kernelAvailable(chosen)) << nameOf(chosen) << " for " << count << " bars";
    ASSERT_NE(nameOf(chosen), nameOf(Kernel::reference)) << count << " bars";
  }
}

}  // namespace
