// ZOLT as a 32-bit Windows host calls it: __stdcall, so it pops its own 16
// bytes of arguments, and from a stack that may be aligned to 4 bytes only,
// as code built by other compilers leaves it.
#include <gtest/gtest.h>
#include <zolt.h>

#include <cstdint>
#include <vector>

#include "implementations.h"
#include "oracle.h"
#include "random_series.h"

namespace {

struct Call {
  zolt::test::ZoltFunction zolt;
  const float* prices;
  std::int32_t count;
  float* output;
  std::uint32_t misalignment;  // bytes below a 16-byte boundary at the call
};

// Pushes the four arguments right to left from a stack pointer `misalignment`
// bytes below a 16-byte boundary, calls, and returns how far the stack
// pointer is from where it was before the pushes: 0 when the callee popped
// exactly its arguments.
std::int32_t callFromMisalignedStack(const Call& call) {
  std::int32_t drift;
  __asm__ volatile(
      "movl %%esp, %%esi\n\t"
      "andl $-16, %%esp\n\t"
      "subl 16(%%ebx), %%esp\n\t"
      "movl %%esp, %%edi\n\t"
      "pushl 12(%%ebx)\n\t"
      "pushl 8(%%ebx)\n\t"
      "pushl $0\n\t"
      "pushl 4(%%ebx)\n\t"
      "call *(%%ebx)\n\t"
      "movl %%esp, %%eax\n\t"
      "subl %%edi, %%eax\n\t"
      "movl %%esi, %%esp\n\t"
      : "=a"(drift)
      : "b"(&call)
      : "ecx", "edx", "esi", "edi", "memory", "cc", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6",
        "xmm7");
  return drift;
}

TEST(CallingConvention, StdcallFromEveryStackAlignment) {
  zolt::test::Random random(31);
  const std::vector<float> prices = zolt::test::hostileSeries(random, 3000);
  const auto count = static_cast<std::int32_t>(prices.size());
  std::vector<float> expected(prices.size(), 0.0f);
  zolt::test::oracle(prices.data(), count, expected.data());
  for (std::uint32_t misalignment : {0u, 4u, 8u, 12u}) {
    SCOPED_TRACE(misalignment);
    std::vector<float> output(prices.size(), 0.0f);
    const Call call{zolt::test::exportedZolt(), prices.data(), count, output.data(), misalignment};
    EXPECT_EQ(callFromMisalignedStack(call), 0) << "ZOLT must pop its 16 bytes of arguments";
    for (std::size_t i = ZOLT_FIRST_INDEX; i < prices.size(); ++i)
      ASSERT_EQ(zolt::test::bitsOf(output[i]), zolt::test::bitsOf(expected[i])) << "bar " << i;
  }
}

}  // namespace
