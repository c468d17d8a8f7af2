// AVX2: four bars per vector. Compiled with -mavx2 alone, without FMA, and
// run only where the CPU and the operating system support it.
#include <immintrin.h>

#include "blocked.h"
#include "kernels.h"
#include "x86_order.h"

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
  static constexpr bool shiftedCopy = false;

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
