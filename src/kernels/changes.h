// One change of price as the fast kernels take it, and what it tells about
// a window: the scalar helpers that every kernel file and the WebAssembly
// export share. Everything is inline in an unnamed namespace, so that each
// instruction set's unit compiles its own copy (see blocked.h).
#ifndef ZOLT_SRC_KERNELS_CHANGES_H
#define ZOLT_SRC_KERNELS_CHANGES_H

namespace zolt::detail {
namespace {

// x > 0 ? x : +0.0f, a NaN giving +0.0f. On x86 that is exactly SSE's
// MAXSS (its second operand unless the first is greater), written out
// because GCC otherwise branches on the sign of every change, which
// mispredicts on a random walk. Under AVX the VEX form avoids mixing
// legacy SSE and AVX instructions.
inline float positivePart(float x) {
#if defined(__AVX__) && defined(__GNUC__)
  float result;
  __asm__("vmaxss %2, %1, %0" : "=x"(result) : "x"(x), "x"(0.0f));
  return result;
#elif (defined(__SSE__) || defined(__x86_64__)) && defined(__GNUC__)
  __asm__("maxss %1, %0" : "+x"(x) : "x"(0.0f));
  return x;
#else
  return x > 0.0f ? x : 0.0f;
#endif
}

// The change from `earlier` to `later` is their difference in single
// precision. Its rise is that difference when it is > 0, else +0.0; its
// fall is the difference the other way round, likewise. A rise or fall of
// +0.0 adds w * +0.0 = +0.0 to a sum, which leaves a non-negative sum as it
// was: the same bits as the definition's strict test, without a branch.
inline float riseOf(float later, float earlier) { return positivePart(later - earlier); }
inline float fallOf(float later, float earlier) { return positivePart(earlier - later); }

// The rise and the fall widened to double, as the sums take them.
inline void widenChange(float later, float earlier, double* rise, double* fall) {
  *rise = static_cast<double>(riseOf(later, earlier));
  *fall = static_cast<double>(fallOf(later, earlier));
}

// The flat window. A bar whose up and down sums are both 0 has no ratio
// (0/0) and repeats the value of the bar before it (0 for the first bar).
// That happens exactly when none of its 14 changes is a rise or a fall:
// every weight is positive, so a positive rise or fall, however small,
// gives a positive term, and a sum of such terms is positive. Code that
// must know where a series' flat windows are without computing their sums
// asks this of each change.
inline bool isRiseOrFall(float later, float earlier) {
  return riseOf(later, earlier) > 0.0f || fallOf(later, earlier) > 0.0f;
}

}  // namespace
}  // namespace zolt::detail

#endif
