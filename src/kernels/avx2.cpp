// AVX2: four bars per vector. Compiled with -mavx2 alone, without FMA, and
// run only where the CPU and the operating system support it.
#include <immintrin.h>

#include "blocked.h"
#include "kernels.h"
#include "x86_order.h"

#if defined(__x86_64__)
// The x86-64 sums are in assembly because the compiler will not keep their
// schedule: given the same terms as intrinsics, GCC keeps some of the 14
// weights in registers across a step, spills and reloads them, and folds
// one load of changes into several multiplications.
//
// A step sums 16 bars, 4 groups of 4. In slot t (0 .. 25) of a step every
// group reads the same vectors of changes, 25 - t .. 28 - t, and group g
// adds its j-th term, j = t - 11 + 4g, when 1 <= j <= 14, so that each
// group adds its terms in the order j = 1 ... 14 (the first one is its
// sum's start). Slots 0 .. 11 and 14 .. 25 have fewer than 4 groups at
// work, and each group's terms are one chain of 13 dependent additions, so
// a step alone leaves the adders waiting. Hence the loop below starts a
// step every 14 slots: period k (0 .. 13) runs slot k of step s and slot
// 14 + k of step s - 1, which together always have 4 groups at work. Group
// g of step s starts after group g of step s - 1 has ended and been stored,
// so both use the same two accumulators. Registers: the accumulators (up
// ymm0-3, down ymm4-7), the changes of step s (ymm8-9) and of step s - 1
// (ymm13-14), the weight broadcast from the table (ymm10), two products
// (ymm11-12), and the weight of j = 7 (ymm15), kept for the whole block
// (the loads bind as much as the arithmetic). The same multiplications and
// additions as the C++ sums (blocked.h), in the same order: the same bits.
//
// Slower here, and so not done: the weights as whole vectors folded into
// the multiplications (the loads bind), one weight per slot shared by all
// groups with the changes folded instead, a second copy of the changes so
// that no load crosses a 64-byte line (its stores cost more than the loads
// gain), and the ratios formed inside the steps (even one division a step
// holds up the multiplications).
__asm__(
    ".macro zoltAvx2Product j, weight, rises, falls, up, down\n"
    "  .if \\j == 1\n"
    "    vmulpd \\rises, \\weight, \\up\n"
    "    vmulpd \\falls, \\weight, \\down\n"
    "  .else\n"
    "    vmulpd \\rises, \\weight, %ymm11\n"
    "    vmulpd \\falls, \\weight, %ymm12\n"
    "    vaddpd %ymm11, \\up, \\up\n"
    "    vaddpd %ymm12, \\down, \\down\n"
    "  .endif\n"
    ".endm\n"
    ".macro zoltAvx2Term j, rises, falls, up, down, weights\n"
    "  .if (\\j >= 1) && (\\j <= 14)\n"
    "    .if \\j == 7\n"
    "      zoltAvx2Product \\j, %ymm15, \\rises, \\falls, \\up, \\down\n"
    "    .else\n"
    "      vbroadcastsd 8 * (\\j - 1)(\\weights), %ymm10\n"
    "      zoltAvx2Product \\j, %ymm10, \\rises, \\falls, \\up, \\down\n"
    "    .endif\n"
    "  .endif\n"
    ".endm\n"
    // Period k: with head, slot k of the step at rises, up and down; with
    // tail, slot 14 + k of the step before, 16 bars back. A group's sums
    // are stored right after its last term.
    ".macro zoltAvx2Period k, head, tail, rises, falls, up, down, weights\n"
    "  .if \\head\n"
    "    vmovupd 8 * (25 - \\k)(\\rises), %ymm8\n"
    "    vmovupd 8 * (25 - \\k)(\\falls), %ymm9\n"
    "    zoltAvx2Term (\\k - 11), %ymm8, %ymm9, %ymm0, %ymm4, \\weights\n"
    "    zoltAvx2Term (\\k - 7), %ymm8, %ymm9, %ymm1, %ymm5, \\weights\n"
    "    zoltAvx2Term (\\k - 3), %ymm8, %ymm9, %ymm2, %ymm6, \\weights\n"
    "    zoltAvx2Term (\\k + 1), %ymm8, %ymm9, %ymm3, %ymm7, \\weights\n"
    "    .if \\k == 13\n"
    "      vmovupd %ymm3, 96(\\up)\n"
    "      vmovupd %ymm7, 96(\\down)\n"
    "    .endif\n"
    "  .endif\n"
    "  .if \\tail && (\\k <= 11)\n"
    "    vmovupd -8 * (5 + \\k)(\\rises), %ymm13\n"
    "    vmovupd -8 * (5 + \\k)(\\falls), %ymm14\n"
    "    zoltAvx2Term (\\k + 3), %ymm13, %ymm14, %ymm0, %ymm4, \\weights\n"
    "    zoltAvx2Term (\\k + 7), %ymm13, %ymm14, %ymm1, %ymm5, \\weights\n"
    "    zoltAvx2Term (\\k + 11), %ymm13, %ymm14, %ymm2, %ymm6, \\weights\n"
    "    .if \\k == 3\n"
    "      vmovupd %ymm2, -64(\\up)\n"
    "      vmovupd %ymm6, -64(\\down)\n"
    "    .elseif \\k == 7\n"
    "      vmovupd %ymm1, -96(\\up)\n"
    "      vmovupd %ymm5, -96(\\down)\n"
    "    .elseif \\k == 11\n"
    "      vmovupd %ymm0, -128(\\up)\n"
    "      vmovupd %ymm4, -128(\\down)\n"
    "    .endif\n"
    "  .endif\n"
    ".endm\n"
    ".macro zoltAvx2Periods head, tail, rises, falls, up, down, weights\n"
    "  .irp k, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13\n"
    "    zoltAvx2Period \\k, \\head, \\tail, \\rises, \\falls, \\up, \\down, \\weights\n"
    "  .endr\n"
    ".endm\n");
#endif

namespace zolt::detail {
namespace {

struct Avx2 {
  using Vector = __m256d;
  using Floats = __m256;
  static constexpr int lanes = avx2Shape.lanes;
  static constexpr int groups = avx2Shape.groups;
  // With 8 registers the step's sums would be stored and loaded again for
  // the ratios, which costs more than forming them at the end of each step.
  static constexpr bool ratiosInStep = !sixteenVectorRegisters;

#if defined(__x86_64__)
  static constexpr bool assemblySteps = true;
  // The sums of steps 0 .. steps - 1, 16 bars each (see the periods above),
  // stored to up[0 ..] and down[0 ..].
  static void sumSteps(const double* rises, const double* falls, int steps, double* up, double* down) {
    std::intptr_t left = steps - 1;
    __asm__ volatile(
        "vbroadcastsd 8 * (7 - 1)(%[weights]), %%ymm15\n"
        "zoltAvx2Periods 1, 0, %[rises], %[falls], %[up], %[down], %[weights]\n"
        "test %[left], %[left]\n"
        "jz 2f\n"
        "1:\n"
        "add $128, %[rises]\n"
        "add $128, %[falls]\n"
        "add $128, %[up]\n"
        "add $128, %[down]\n"
        "zoltAvx2Periods 1, 1, %[rises], %[falls], %[up], %[down], %[weights]\n"
        "sub $1, %[left]\n"
        "jnz 1b\n"
        "2:\n"
        "add $128, %[rises]\n"
        "add $128, %[falls]\n"
        "add $128, %[up]\n"
        "add $128, %[down]\n"
        "zoltAvx2Periods 0, 1, %[rises], %[falls], %[up], %[down], %[weights]\n"
        : [rises] "+r"(rises), [falls] "+r"(falls), [up] "+r"(up), [down] "+r"(down), [left] "+r"(left)
        : [weights] "r"(weights)
        : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11",
          "xmm12", "xmm13", "xmm14", "xmm15", "cc", "memory");
  }
#else
  static constexpr bool assemblySteps = false;
  static void keepOrder(Vector* up, Vector* down, const double*& rises, const double*& falls) {
    zolt::detail::keepOrder<groups>(up, down, rises, falls);
  }
  static void keepAddress(const double*& p) { __asm__("" : "+r"(p)); }
#endif

  static Vector zero() { return _mm256_setzero_pd(); }
  static Vector broadcast(double x) { return _mm256_set1_pd(x); }
  static Vector load(const double* p) { return _mm256_loadu_pd(p); }
  static void store(double* p, Vector x) { _mm256_storeu_pd(p, x); }
  static Vector add(Vector a, Vector b) { return _mm256_add_pd(a, b); }
  static Vector sub(Vector a, Vector b) { return _mm256_sub_pd(a, b); }
  static Vector mul(Vector a, Vector b) { return _mm256_mul_pd(a, b); }
  static Vector div(Vector a, Vector b) { return _mm256_div_pd(a, b); }
  static int nonzeroMask(Vector x) {
    // Not-equal, true for NaN, as the reference's != is.
    return _mm256_movemask_pd(_mm256_cmp_pd(x, _mm256_setzero_pd(), _CMP_NEQ_UQ));
  }
  static void storeFloats(Vector x, float* out) { _mm_storeu_ps(out, _mm256_cvtpd_ps(x)); }

  static Floats loadFloats(const float* p) { return _mm256_loadu_ps(p); }
  static Floats subFloats(Floats a, Floats b) { return _mm256_sub_ps(a, b); }
  static Vector widenLow(Floats x) { return _mm256_cvtps_pd(_mm256_castps256_ps128(x)); }
  static Vector widenHigh(Floats x) { return _mm256_cvtps_pd(_mm256_extractf128_ps(x, 1)); }
  static Vector negate(Vector x) { return _mm256_xor_pd(x, _mm256_set1_pd(-0.0)); }
  // VMAXPD returns its second operand unless the first is greater: NaN
  // gives +0.0.
  static Vector positivePart(Vector x) { return _mm256_max_pd(x, _mm256_setzero_pd()); }
};

#if defined(__x86_64__)
// The assembly's numbers, from the layout, each checked against the
// literal the assembly is written with: a change of shape, window or step
// that the assembly does not follow stops the build.
constexpr int assemblyStep = Layout<Avx2>::step;                                  // bars
constexpr int assemblySlots = windowLength + Avx2::lanes * (Avx2::groups - 1);  // of one step
constexpr int assemblyPeriods = windowLength;                                     // slots between steps
static_assert(Avx2::lanes == 4 && Avx2::groups == 4, "ymm0-3 and ymm4-7: 4 groups' sums of 4 bars");
static_assert(assemblyStep * sizeof(double) == 128, "add $128 to every pointer: the next step");
static_assert(assemblyPeriods == 14, "zoltAvx2Periods: .irp k, 0 .. 13; zoltAvx2Term: 1 <= j <= 14");
static_assert(assemblySlots - 1 == 25, "head: slot k reads changes 25 - k on");
static_assert(assemblySlots - 1 - assemblyPeriods - assemblyStep == -5,
              "tail: slot 14 + k of the step before reads changes -(5 + k) on");
static_assert(assemblySlots - assemblyPeriods - 1 == 11, "tail: k <= 11");
static_assert(Avx2::lanes * (Avx2::groups - 1) - 1 == 11, "head: j = k - 11 + 4g; tail: j = k + 3 + 4g");
static_assert(Avx2::lanes * (Avx2::groups - 1) * sizeof(double) == 96, "head: the last group's sums at 96(up)");
static_assert(assemblyStep * sizeof(double) == 128 && Avx2::lanes * sizeof(double) == 32,
              "tail: group g's sums at -128 + 32g (up)");
static_assert(7 <= windowLength, "ymm15: the weight of j = 7, at 8 * (7 - 1)(weights)");
#endif

}  // namespace

void computeSeriesAvx2(const float* prices, std::int32_t count, float* output) {
  computeSeriesBlocked<Avx2>(prices, count, output);
}

}  // namespace zolt::detail
