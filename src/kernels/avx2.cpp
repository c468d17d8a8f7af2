// AVX2: four bars per vector. Compiled with -mavx2 alone, without FMA, and
// run only where the CPU and the operating system support it.
#include <immintrin.h>

#include "blocked.h"
#include "kernels.h"
#include "x86_order.h"

#if defined(__x86_64__)
// The x86-64 sums in assembly, because the compiler will not keep their
// schedule. GCC 12, given the same terms as intrinsics (addTerms in
// blocked.h), keeps some of the 14 weights in registers across a step,
// spills them to the stack and reloads them, and folds the same load of
// changes into several multiplications: a step runs about 1.3 times the
// floor probe's time.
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
// additions as addTerms, in the same order: the same bits. The steps run
// at about 1.07 times the floor probe's time, from 1.2 a step at a time
// (Zen 3, side by side).
//
// Measured slower, side by side (Zen 2, and again on Zen 3): the weights
// as whole vectors folded into the multiplications (+11%, +25%: the loads
// bind), one weight per slot shared by all groups with the changes folded
// instead (skew 0, +16%), a second copy of the changes so that no load
// crosses a 64-byte line (+5 to 10%: the copy's stores cost more than the
// 7% the loads gain), and the ratios formed inside the steps (+20%: even
// one division a step holds up the multiplications).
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
  static constexpr int lanes = 4;
  // x86-64 has 16 registers: 4 groups share each vector of changes.
  // 32-bit x86 has 8: 3 groups (6 accumulators, a weight and a product)
  // share each weight.
  static constexpr int groups = sizeof(void*) == 8 ? 4 : 3;
  static constexpr int skew = sizeof(void*) == 8 ? lanes : 0;
  // With 8 registers the step's sums would be stored and loaded again for
  // the ratios: forming them at the end of each step is 6% faster there
  // (measured on Zen 2 against the floor probe, same run).
  static constexpr bool ratiosInStep = sizeof(void*) == 4;
  static constexpr bool assemblySteps = sizeof(void*) == 8;

#if defined(__x86_64__)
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
#endif

  static Vector zero() { return _mm256_setzero_pd(); }
  static Vector broadcast(double x) { return _mm256_set1_pd(x); }
  static Vector load(const double* p) { return _mm256_loadu_pd(p); }
  static void keepOrder(Vector* up, Vector* down, const double*& rises, const double*& falls) {
    zolt::detail::keepOrder<groups>(up, down, rises, falls);
  }
  static void keepAddress(const double*& p) { __asm__("" : "+r"(p)); }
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

  static void widenChanges(const float* p, int n, double* rises, double* falls) {
    const __m256d zero = _mm256_setzero_pd();
    const __m256d sign = _mm256_set1_pd(-0.0);
    int c = 0;
    for (; c + 8 <= n; c += 8) {
      // earlier - later is exactly -(later - earlier), so one difference,
      // widened once, gives both: the rise max(d, 0) and the fall max(-d,
      // 0). max is 0 when d is NaN: the second operand wins unless the
      // first is greater.
      const __m256 change = _mm256_sub_ps(_mm256_loadu_ps(p + c), _mm256_loadu_ps(p + c - 1));
      const __m256d low = _mm256_cvtps_pd(_mm256_castps256_ps128(change));
      const __m256d high = _mm256_cvtps_pd(_mm256_extractf128_ps(change, 1));
      _mm256_storeu_pd(rises + c, _mm256_max_pd(low, zero));
      _mm256_storeu_pd(rises + c + 4, _mm256_max_pd(high, zero));
      _mm256_storeu_pd(falls + c, _mm256_max_pd(_mm256_xor_pd(low, sign), zero));
      _mm256_storeu_pd(falls + c + 4, _mm256_max_pd(_mm256_xor_pd(high, sign), zero));
    }
    widenChangesOneByOne(p, c, n, rises, falls);
  }
};

}  // namespace

void computeSeriesAvx2(const float* prices, std::int32_t count, float* output) {
  computeSeriesBlocked<Avx2>(prices, count, output);
}

}  // namespace zolt::detail
