// SSE2: two bars per vector. The baseline of every x86 build, the 32-bit
// DLL included.
#include <emmintrin.h>

#include "blocked.h"
#include "kernels.h"
#include "x86_order.h"

namespace zolt::detail {
namespace {

struct Sse2 {
  using Vector = __m128d;
  static constexpr int lanes = 2;
  // x86-64 has 16 registers: 5 groups share each vector of changes.
  // 32-bit x86 has 8: 3 groups (6 accumulators, a weight and a product)
  // share each weight.
  static constexpr int groups = sizeof(void*) == 8 ? 5 : 3;
  static constexpr int skew = 0;
  // Forming the ratios at the end of each step, as 32-bit AVX2 does, is
  // 13% slower here: two-lane divisions are twice as many per bar.
  static constexpr bool ratiosInStep = false;
  static constexpr bool assemblySteps = false;

  static Vector zero() { return _mm_setzero_pd(); }
  static Vector broadcast(double x) { return _mm_set1_pd(x); }
  static Vector load(const double* p) { return _mm_loadu_pd(p); }
  static void keepOrder(Vector* up, Vector* down, const double*& rises, const double*& falls) {
    zolt::detail::keepOrder<groups>(up, down, rises, falls);
  }
  static void keepAddress(const double*& p) { __asm__("" : "+r"(p)); }
  static void store(double* p, Vector x) { _mm_storeu_pd(p, x); }
  static Vector add(Vector a, Vector b) { return _mm_add_pd(a, b); }
  static Vector sub(Vector a, Vector b) { return _mm_sub_pd(a, b); }
  static Vector mul(Vector a, Vector b) { return _mm_mul_pd(a, b); }
  static Vector div(Vector a, Vector b) { return _mm_div_pd(a, b); }
  static int nonzeroMask(Vector x) { return _mm_movemask_pd(_mm_cmpneq_pd(x, _mm_setzero_pd())); }
  static void storeFloats(Vector x, float* out) { _mm_storel_pi(reinterpret_cast<__m64*>(out), _mm_cvtpd_ps(x)); }

  static void widenChanges(const float* p, int n, double* rises, double* falls) {
    const __m128d zero = _mm_setzero_pd();
    const __m128d sign = _mm_set1_pd(-0.0);
    int c = 0;
    for (; c + 4 <= n; c += 4) {
      // earlier - later is exactly -(later - earlier), so one difference,
      // widened once, gives both: the rise max(d, 0) and the fall max(-d,
      // 0). max is 0 when d is NaN: SSE's max returns its second operand
      // unless the first is greater.
      const __m128 change = _mm_sub_ps(_mm_loadu_ps(p + c), _mm_loadu_ps(p + c - 1));
      const __m128d low = _mm_cvtps_pd(change);
      const __m128d high = _mm_cvtps_pd(_mm_movehl_ps(change, change));
      _mm_storeu_pd(rises + c, _mm_max_pd(low, zero));
      _mm_storeu_pd(rises + c + 2, _mm_max_pd(high, zero));
      _mm_storeu_pd(falls + c, _mm_max_pd(_mm_xor_pd(low, sign), zero));
      _mm_storeu_pd(falls + c + 2, _mm_max_pd(_mm_xor_pd(high, sign), zero));
    }
    widenChangesOneByOne(p, c, n, rises, falls);
  }
};

}  // namespace

void computeSeriesSse2(const float* prices, std::int32_t count, float* output) {
  computeSeriesBlocked<Sse2>(prices, count, output);
}

}  // namespace zolt::detail
