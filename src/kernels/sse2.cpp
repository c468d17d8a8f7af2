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
  using Floats = __m128;
  static constexpr int lanes = sse2Shape.lanes;
  static constexpr int groups = sse2Shape.groups;
  // Unlike 32-bit AVX2, the ratios wait for the next block's widening even
  // where registers are few: two-lane divisions are twice as many per bar,
  // and inside the steps they would hold up the sums.
  static constexpr bool ratiosInStep = false;
  static constexpr bool assemblySteps = false;

  static void keepOrder(Vector* up, Vector* down, const double*& rises, const double*& falls) {
    zolt::detail::keepOrder<groups>(up, down, rises, falls);
  }
  static void keepAddress(const double*& p) { __asm__("" : "+r"(p)); }

  static Vector zero() { return _mm_setzero_pd(); }
  static Vector broadcast(double x) { return _mm_set1_pd(x); }
  static Vector load(const double* p) { return _mm_loadu_pd(p); }
  static void store(double* p, Vector x) { _mm_storeu_pd(p, x); }
  static Vector add(Vector a, Vector b) { return _mm_add_pd(a, b); }
  static Vector sub(Vector a, Vector b) { return _mm_sub_pd(a, b); }
  static Vector mul(Vector a, Vector b) { return _mm_mul_pd(a, b); }
  static Vector div(Vector a, Vector b) { return _mm_div_pd(a, b); }
  static int nonzeroMask(Vector x) { return _mm_movemask_pd(_mm_cmpneq_pd(x, _mm_setzero_pd())); }
  static void storeFloats(Vector x, float* out) { _mm_storel_pi(reinterpret_cast<__m64*>(out), _mm_cvtpd_ps(x)); }

  static Floats loadFloats(const float* p) { return _mm_loadu_ps(p); }
  static Floats subFloats(Floats a, Floats b) { return _mm_sub_ps(a, b); }
  static Vector widenLow(Floats x) { return _mm_cvtps_pd(x); }
  static Vector widenHigh(Floats x) { return _mm_cvtps_pd(_mm_movehl_ps(x, x)); }
  static Vector negate(Vector x) { return _mm_xor_pd(x, _mm_set1_pd(-0.0)); }
  // MAXPD returns its second operand unless the first is greater: NaN
  // gives +0.0.
  static Vector positivePart(Vector x) { return _mm_max_pd(x, _mm_setzero_pd()); }
};

}  // namespace

void computeSeriesSse2(const float* prices, std::int32_t count, float* output) {
  computeSeriesBlocked<Sse2>(prices, count, output);
}

}  // namespace zolt::detail
