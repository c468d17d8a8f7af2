// The scalar kernel: a bar at a time, for series too short for the vector
// kernels' blocks to pay (dispatch.cpp), and for every length where there
// is no vector kernel. A short call is mostly its
// first bar, so that bar has a path of its own.
#include "../weights.h"
#include "changes.h"
#include "kernels.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define ZOLT_SCALAR_SSE2 1
#endif

namespace zolt::detail {
namespace {

// The value of a bar whose j-th newest change gives rise(j) and fall(j),
// or heldValue when its window is flat. The sums start from their first
// term, which is 0.0 + term to the bit.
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

// The first bar's value, from prices[0 .. 14]. With SSE2, the same
// operations as barValue two at a time: lane 0 of every vector is the up
// sum's, lane 1 the down sum's, so that the bar costs one chain of 14
// vector multiplications and additions rather than two scalar ones, and
// its 14 changes are taken four at a time.
inline double firstBarValue(const float* prices) {
#if defined(ZOLT_SCALAR_SSE2)
  // pairs[c] = {rise, fall} of change c (from prices[c - 1] to prices[c]),
  // c = 1 .. 14, four at a time from later = prices[c .. c + 3] and
  // earlier = prices[c - 1 .. c + 2].
  __m128d pairs[16];
  const __m128 zero = _mm_setzero_ps();
  const auto takeFour = [&pairs, zero](int c, __m128 later, __m128 earlier) {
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
  };
  // The window is loaded in pieces that do not overlap, from its start:
  // prices[0 .. 3], [4 .. 7] and [8 .. 11], 16 bytes each, [12 .. 13], 8
  // bytes, and prices[14] alone; the vectors one price later are put
  // together in registers. A load that takes in a recent store only in
  // part cannot be served from it, and waits until the store has reached
  // the cache: about as long as the whole call (bench/stream_bench.cpp).
  // These loads are served from the stores of a host that has just
  // appended the last price, 4 bytes, as an update of zolt_stream.h does,
  // or copied the window as compilers copy an array, from its start in
  // pieces of 16 or 32 bytes and a shorter tail, as a peek does.
  const __m128 a0 = _mm_loadu_ps(prices);
  const __m128 a4 = _mm_loadu_ps(prices + 4);
  const __m128 a8 = _mm_loadu_ps(prices + 8);
  const __m128 a12 = _mm_loadl_pi(zero, reinterpret_cast<const __m64*>(prices + 12));  // 12, 13, 0, 0
  const __m128 a14 = _mm_load_ss(prices + 14);                                         // 14, 0, 0, 0
  // {a[1], a[2], a[3], b[0]}.
  const auto shifted = [](__m128 a, __m128 b) {
    const __m128 ends = _mm_shuffle_ps(a, b, _MM_SHUFFLE(0, 0, 3, 3));  // a[3], a[3], b[0], b[0]
    return _mm_shuffle_ps(a, ends, _MM_SHUFFLE(2, 0, 2, 1));
  };
  const __m128 a10 = _mm_shuffle_ps(a8, a12, _MM_SHUFFLE(1, 0, 3, 2));  // 10 .. 13
  takeFour(1, shifted(a0, a4), a0);
  takeFour(5, shifted(a4, a8), a4);
  takeFour(9, shifted(a8, a12), a8);
  const __m128 ends = _mm_move_ss(a12, a14);  // 14, 13, 0, 0
  takeFour(11, _mm_shuffle_ps(a10, ends, _MM_SHUFFLE(0, 1, 2, 1)), a10);
  // The j-th newest change is change 15 - j.
  __m128d sums = _mm_mul_pd(_mm_set1_pd(weights[0]), pairs[14]);
  for (int j = 2; j <= windowLength; ++j) sums = _mm_add_pd(sums, _mm_mul_pd(_mm_set1_pd(weights[j - 1]), pairs[15 - j]));
  const double upSum = _mm_cvtsd_f64(sums);
  const double downSum = _mm_cvtsd_f64(_mm_unpackhi_pd(sums, sums));
  return upSum + downSum != 0.0 ? (upSum - downSum) / (upSum + downSum) : 0.0;
#else
  const float* first = prices + windowLength;
  return barValue([first](int j) { return static_cast<double>(riseOf(first[1 - j], first[-j])); },
                  [first](int j) { return static_cast<double>(fallOf(first[1 - j], first[-j])); }, 0.0);
#endif
}

}  // namespace

// The reference kernel's arithmetic (see reference.cpp), without its
// branches: each change is taken once, its rise and fall kept as
// positivePart of the difference (changes.h).
//
// Output may be the prices array itself. The first bar reads its 15 prices
// where they are, before anything is written. For the later ones the kernel
// reads price i before it writes bar i and keeps what it still needs, the
// previous price and the window's 14 changes, in locals. Each change is
// kept twice, windowLength entries apart, so that the window, newest first,
// is always 14 entries in a row. The first bar's sums do not wait for those
// stores, which keeps a short call short.
void computeSeriesScalar(const float* prices, std::int32_t count, float* output) {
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
    double rise;
    double fall;
    widenChange(price, previous, &rise, &fall);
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
