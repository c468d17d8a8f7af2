// AVX2: four bars per vector. Compiled with -mavx2 alone, without FMA, and
// run only where the CPU and the operating system support it.
#include <immintrin.h>

#include "blocked.h"
#include "kernels.h"

namespace zolt::detail {
namespace {

struct Avx2 {
  using Vector = __m256d;
  static constexpr int lanes = 4;
  // Eight accumulators fit the 16 registers of x86-64; 32-bit x86 has 8.
  static constexpr int groups = sizeof(void*) == 8 ? 4 : 2;

  static Vector zero() { return _mm256_setzero_pd(); }
  static Vector broadcast(double x) { return _mm256_set1_pd(x); }
  static Vector load(const double* p) { return _mm256_loadu_pd(p); }
  static Vector add(Vector a, Vector b) { return _mm256_add_pd(a, b); }
  static Vector sub(Vector a, Vector b) { return _mm256_sub_pd(a, b); }
  static Vector mul(Vector a, Vector b) { return _mm256_mul_pd(a, b); }
  static Vector div(Vector a, Vector b) { return _mm256_div_pd(a, b); }
  static int nonzeroMask(Vector x) {
    // Not-equal, true for NaN, as the reference's != is.
    return _mm256_movemask_pd(_mm256_cmp_pd(x, _mm256_setzero_pd(), _CMP_NEQ_UQ));
  }
  static void toFloats(Vector x, float* out) { _mm_storeu_ps(out, _mm256_cvtpd_ps(x)); }

  static void widenChanges(const float* p, int n, double* rises, double* falls) {
    const __m256 zero = _mm256_setzero_ps();
    int c = 0;
    for (; c + 8 <= n; c += 8) {
      const __m256 later = _mm256_loadu_ps(p + c);
      const __m256 earlier = _mm256_loadu_ps(p + c - 1);
      // max(x, 0) is 0 when x is NaN: the second operand wins unless the
      // first is greater.
      const __m256 rise = _mm256_max_ps(_mm256_sub_ps(later, earlier), zero);
      const __m256 fall = _mm256_max_ps(_mm256_sub_ps(earlier, later), zero);
      _mm256_storeu_pd(rises + c, _mm256_cvtps_pd(_mm256_castps256_ps128(rise)));
      _mm256_storeu_pd(rises + c + 4, _mm256_cvtps_pd(_mm256_extractf128_ps(rise, 1)));
      _mm256_storeu_pd(falls + c, _mm256_cvtps_pd(_mm256_castps256_ps128(fall)));
      _mm256_storeu_pd(falls + c + 4, _mm256_cvtps_pd(_mm256_extractf128_ps(fall, 1)));
    }
    widenChangesOneByOne(p, c, n, rises, falls);
  }
};

}  // namespace

void computeSeriesAvx2(const float* prices, std::int32_t count, float* output) {
  computeSeriesBlocked<Avx2>(prices, count, output);
}

}  // namespace zolt::detail
