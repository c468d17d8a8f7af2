#include "kernels.h"

#include "../weights.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define ZOLT_REFERENCE_SSE2 1
#endif

namespace zolt::detail {
namespace {

// d > 0 ? d : +0.0f, a NaN giving +0.0f. SSE's MAXSS is exactly that (it
// returns its second operand when the first is not greater, NaN included);
// the compiler would otherwise branch on the sign of every change.
// (_mm_set_ss would send every change through an integer register to
// clear the other lanes, which MAXSS does not read.)
inline float positivePart(float d) {
#if defined(ZOLT_REFERENCE_SSE2) && defined(__GNUC__)
  __asm__("maxss %1, %0" : "+x"(d) : "x"(0.0f));
  return d;
#elif defined(ZOLT_REFERENCE_SSE2)
  return _mm_cvtss_f32(_mm_max_ss(_mm_set_ss(d), _mm_setzero_ps()));
#else
  return d > 0.0f ? d : 0.0f;
#endif
}

// The value of a bar whose j-th newest change gives rise(j) and fall(j),
// or heldValue when its window is flat.
template <class Rise, class Fall>
inline double barValue(Rise rise, Fall fall, double heldValue) {
  double upSum = weights[0] * rise(1);
  double downSum = weights[0] * fall(1);
  for (int j = 2; j <= windowLength; ++j) {
    upSum += weights[j - 1] * rise(j);
    downSum += weights[j - 1] * fall(j);
  }
  return upSum + downSum != 0.0 ? (upSum - downSum) / (upSum + downSum) : heldValue;
}

// The first bar's value, from prices[0 .. 14]. The same operations as
// barValue, two at a time: lane 0 of every vector is the up sum's, lane 1
// the down sum's, so that a short call's one bar costs a chain of 14
// vector multiplications and additions rather than twice as many scalar
// ones, and its 14 changes are taken four at a time.
inline double firstBarValue(const float* prices) {
#if defined(ZOLT_REFERENCE_SSE2)
  // pairs[c] = {rise, fall} of change c (from prices[c - 1] to prices[c]),
  // c = 1 .. 14; the last four loads end at prices[14].
  __m128d pairs[16];
  const __m128 zero = _mm_setzero_ps();
  constexpr int starts[] = {1, 5, 9, 11};
  for (const int c : starts) {
    const __m128 later = _mm_loadu_ps(prices + c);
    const __m128 earlier = _mm_loadu_ps(prices + c - 1);
    // MAXPS returns its second operand unless the first is greater: a NaN
    // change gives +0.0f, as positivePart does.
    const __m128 rise = _mm_max_ps(_mm_sub_ps(later, earlier), zero);
    const __m128 fall = _mm_max_ps(_mm_sub_ps(earlier, later), zero);
    const __m128 low = _mm_unpacklo_ps(rise, fall);
    const __m128 high = _mm_unpackhi_ps(rise, fall);
    pairs[c] = _mm_cvtps_pd(low);
    pairs[c + 1] = _mm_cvtps_pd(_mm_movehl_ps(low, low));
    pairs[c + 2] = _mm_cvtps_pd(high);
    pairs[c + 3] = _mm_cvtps_pd(_mm_movehl_ps(high, high));
  }
  // The j-th newest change is change 15 - j.
  __m128d sums = _mm_mul_pd(_mm_set1_pd(weights[0]), pairs[14]);
  for (int j = 2; j <= windowLength; ++j) sums = _mm_add_pd(sums, _mm_mul_pd(_mm_set1_pd(weights[j - 1]), pairs[15 - j]));
  const double upSum = _mm_cvtsd_f64(sums);
  const double downSum = _mm_cvtsd_f64(_mm_unpackhi_pd(sums, sums));
  return upSum + downSum != 0.0 ? (upSum - downSum) / (upSum + downSum) : 0.0;
#else
  const float* first = prices + windowLength;
  return barValue([first](int j) { return static_cast<double>(positivePart(first[1 - j] - first[-j])); },
                  [first](int j) { return static_cast<double>(positivePart(first[-j] - first[1 - j])); }, 0.0);
#endif
}

}  // namespace

// Each change is rounded to float before it is weighted, exactly as a
// single-precision host would compute it; the weighting and the sums are in
// double. The terms are added from the newest change (j = 1) to the oldest,
// and that order fixes the last bits of the sums, so every faster kernel
// must keep it. A change that is not a rise (a NaN change included) adds
// w * +0.0 = +0.0 to the up sum, which leaves a non-negative sum as it was:
// the same bits as skipping the term, without a branch to mispredict. The
// sums start from their first term, which is 0.0 + term to the bit. When a
// window holds no rise and no fall the ratio is 0/0, so the last ratio of
// this call is repeated instead.
//
// Output may be the prices array itself. The first bar reads its 15 prices
// where they are, before anything is written. For the later ones the kernel
// reads price i before it writes bar i and keeps what it still needs, the
// previous price and the window's 14 changes, in locals. Each change is
// kept twice, windowLength entries apart, so that the window, newest first,
// is always 14 entries in a row. The first bar's sums do not wait for those
// stores, which keeps a short call short.
void computeSeriesReference(const float* prices, std::int32_t count, float* output) {
  if (count <= windowLength) return;
  double heldValue = firstBarValue(prices);
  if (count == windowLength + 1) {
    output[windowLength] = static_cast<float>(heldValue);
    return;
  }

  double rises[2 * windowLength];
  double falls[2 * windowLength];
  int newest = windowLength;
  float previous = prices[0];
  const auto takeChange = [&](float price) {
    newest = (newest == 0 ? windowLength : newest) - 1;
    const auto rise = static_cast<double>(positivePart(price - previous));
    const auto fall = static_cast<double>(positivePart(previous - price));
    rises[newest] = rises[newest + windowLength] = rise;
    falls[newest] = falls[newest + windowLength] = fall;
    previous = price;
  };
  for (int c = 1; c <= windowLength; ++c) takeChange(prices[c]);
  output[windowLength] = static_cast<float>(heldValue);

  for (std::int32_t i = windowLength + 1; i < count; ++i) {
    takeChange(prices[i]);
    const double* up = rises + newest;
    const double* down = falls + newest;
    heldValue = barValue([up](int j) { return up[j - 1]; }, [down](int j) { return down[j - 1]; }, heldValue);
    output[i] = static_cast<float>(heldValue);
  }
}

}  // namespace zolt::detail
