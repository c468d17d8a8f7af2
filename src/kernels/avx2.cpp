// AVX2: four bars per vector. Compiled with -mavx2 alone, without FMA, and
// run only where the CPU and the operating system support it.
#include <immintrin.h>

#include "blocked.h"
#include "kernels.h"
#include "x86_order.h"

#if defined(__x86_64__)
// The x86-64 step in assembly, because the compiler will not keep its
// schedule. GCC 12, given the same terms as intrinsics (addTerms in
// blocked.h), keeps some of the 14 weights in registers across the step,
// spills them to the stack and reloads them, and folds the same load of
// changes into several multiplications: the step runs about 1.3 times the
// floor probe's time. Here every slot loads its two vectors of changes
// once and each group broadcasts its own weight from the table, with no
// spill: 8 accumulators (ymm0-7), the changes (ymm8-9), the weight (ymm10)
// and two products (ymm11-12). The weights of j = 1, 2 and 3 stay in the
// three registers left (ymm13-15) for the whole step, which saves 9 of its
// 108 loads: the loads bind as much as the arithmetic, and this is 2%
// faster (Zen 3). The step runs at about 1.2 times the floor.
//
// Slot t (0 .. 25) loads changes 25 - t .. 28 - t; group g adds its j-th
// term, j = t - 11 + 4g, when 1 <= j <= 14, so that every group adds its
// terms in the order j = 1 ... 14 (the first one is its sum's start). The
// same multiplications and additions as addTerms, in the same order: the
// same bits.
//
// Measured slower, side by side (Zen 2, and again on Zen 3): the weights
// as whole vectors folded into the multiplications (+11%, +25%: the loads
// bind), one weight per slot shared by all groups with the changes folded
// instead (skew 0, +16%), a second copy of the changes so that no load
// crosses a 64-byte line (+5 to 10%: the copy's stores cost more than the
// 7% the loads gain), and the ratios formed inside the step (+20%: even
// one division a step holds up the multiplications).
__asm__(
    ".macro zoltAvx2Product j, weight, up, down\n"
    "  .if \\j == 1\n"
    "    vmulpd %ymm8, \\weight, \\up\n"
    "    vmulpd %ymm9, \\weight, \\down\n"
    "  .else\n"
    "    vmulpd %ymm8, \\weight, %ymm11\n"
    "    vmulpd %ymm9, \\weight, %ymm12\n"
    "    vaddpd %ymm11, \\up, \\up\n"
    "    vaddpd %ymm12, \\down, \\down\n"
    "  .endif\n"
    ".endm\n"
    ".macro zoltAvx2Term t, g, up, down, weights\n"
    "  .if (\\t - 11 + 4 * \\g >= 1) && (\\t - 11 + 4 * \\g <= 14)\n"
    "    .if \\t - 11 + 4 * \\g == 1\n"
    "      zoltAvx2Product 1, %ymm13, \\up, \\down\n"
    "    .elseif \\t - 11 + 4 * \\g == 2\n"
    "      zoltAvx2Product 2, %ymm14, \\up, \\down\n"
    "    .elseif \\t - 11 + 4 * \\g == 3\n"
    "      zoltAvx2Product 3, %ymm15, \\up, \\down\n"
    "    .else\n"
    "      vbroadcastsd 8 * (\\t - 12 + 4 * \\g)(\\weights), %ymm10\n"
    "      zoltAvx2Product (\\t - 11 + 4 * \\g), %ymm10, \\up, \\down\n"
    "    .endif\n"
    "  .endif\n"
    ".endm\n"
    ".macro zoltAvx2Slot t, rises, falls, weights\n"
    "  vmovupd 8 * (25 - \\t)(\\rises), %ymm8\n"
    "  vmovupd 8 * (25 - \\t)(\\falls), %ymm9\n"
    "  zoltAvx2Term \\t, 0, %ymm0, %ymm4, \\weights\n"
    "  zoltAvx2Term \\t, 1, %ymm1, %ymm5, \\weights\n"
    "  zoltAvx2Term \\t, 2, %ymm2, %ymm6, \\weights\n"
    "  zoltAvx2Term \\t, 3, %ymm3, %ymm7, \\weights\n"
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
  // The sums of a step's 16 bars (see zoltAvx2Slot), stored to up[0 .. 15]
  // and down[0 .. 15].
  static void sumStep(const double* rises, const double* falls, double* up, double* down) {
    __asm__ volatile(
        "vbroadcastsd (%[weights]), %%ymm13\n"
        "vbroadcastsd 8(%[weights]), %%ymm14\n"
        "vbroadcastsd 16(%[weights]), %%ymm15\n"
        ".irp t, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25\n"
        "zoltAvx2Slot \\t, %[rises], %[falls], %[weights]\n"
        ".endr\n"
        "vmovupd %%ymm0, (%[up])\n"
        "vmovupd %%ymm1, 32(%[up])\n"
        "vmovupd %%ymm2, 64(%[up])\n"
        "vmovupd %%ymm3, 96(%[up])\n"
        "vmovupd %%ymm4, (%[down])\n"
        "vmovupd %%ymm5, 32(%[down])\n"
        "vmovupd %%ymm6, 64(%[down])\n"
        "vmovupd %%ymm7, 96(%[down])\n"
        :
        : [rises] "r"(rises), [falls] "r"(falls), [weights] "r"(weights), [up] "r"(up), [down] "r"(down)
        : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11",
          "xmm12", "xmm13", "xmm14", "xmm15", "memory");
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
