// SSE2: two bars per vector. The baseline of every x86 build, the 32-bit
// DLL included.
#include <emmintrin.h>

#include "blocked.h"
#include "kernels.h"

namespace zolt::detail {
namespace {

struct Sse2 {
  using Vector = __m128d;
  static constexpr int lanes = 2;
  // Eight accumulators fit the 16 registers of x86-64; 32-bit x86 has 8.
  static constexpr int groups = sizeof(void*) == 8 ? 4 : 2;

  static Vector zero() { return _mm_setzero_pd(); }
  static Vector broadcast(double x) { return _mm_set1_pd(x); }
  static Vector load(const double* p) { return _mm_loadu_pd(p); }
  static Vector add(Vector a, Vector b) { return _mm_add_pd(a, b); }
  static Vector sub(Vector a, Vector b) { return _mm_sub_pd(a, b); }
  static Vector mul(Vector a, Vector b) { return _mm_mul_pd(a, b); }
  static Vector div(Vector a, Vector b) { return _mm_div_pd(a, b); }
  static int nonzeroMask(Vector x) { return _mm_movemask_pd(_mm_cmpneq_pd(x, _mm_setzero_pd())); }
  static void toFloats(Vector x, float* out) { _mm_storel_pi(reinterpret_cast<__m64*>(out), _mm_cvtpd_ps(x)); }

  static void widenChanges(const float* p, int n, double* rises, double* falls) {
    const __m128 zero = _mm_setzero_ps();
    int c = 0;
    for (; c + 4 <= n; c += 4) {
      const __m128 later = _mm_loadu_ps(p + c);
      const __m128 earlier = _mm_loadu_ps(p + c - 1);
      // max(x, 0) is 0 when x is NaN: SSE's max returns its second operand
      // unless the first is greater.
      const __m128 rise = _mm_max_ps(_mm_sub_ps(later, earlier), zero);
      const __m128 fall = _mm_max_ps(_mm_sub_ps(earlier, later), zero);
      _mm_storeu_pd(rises + c, _mm_cvtps_pd(rise));
      _mm_storeu_pd(rises + c + 2, _mm_cvtps_pd(_mm_movehl_ps(rise, rise)));
      _mm_storeu_pd(falls + c, _mm_cvtps_pd(fall));
      _mm_storeu_pd(falls + c + 2, _mm_cvtps_pd(_mm_movehl_ps(fall, fall)));
    }
    widenChangesOneByOne(p, c, n, rises, falls);
  }
};

}  // namespace

void computeSeriesSse2(const float* prices, std::int32_t count, float* output) {
  computeSeriesBlocked<Sse2>(prices, count, output);
}

}  // namespace zolt::detail
