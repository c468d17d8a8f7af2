// The vector kernels' common shape. Included by each instruction set's
// translation unit, with that unit's own vector operations, and kept in an
// unnamed namespace so that no code compiled for one instruction set is
// shared with another. For the same reason it calls no function template of
// the standard library: an instance that the compiler does not inline is a
// weak symbol, and the linker may keep the AVX2 unit's copy for everyone.
//
// Each bar's two sums depend on no other bar, so a vector holds several
// consecutive bars, one per lane, and every lane adds its terms in the same
// order as the reference kernel, j = 1 ... 14. The rises and falls are
// taken once per change, widened to double once, and kept in a block
// buffer: rises[c] = max(rise, 0) and falls[c] = max(fall, 0), so a change
// that is not a rise (or is NaN) contributes w * +0.0 = +0.0 to the up sum.
// Adding +0.0 leaves a non-negative sum as it was, and w * max(d, 0) is the
// reference's term whenever d > 0 because every weight is positive: the
// sums are the reference's to the last bit.
#ifndef ZOLT_SRC_KERNELS_BLOCKED_H
#define ZOLT_SRC_KERNELS_BLOCKED_H

#include <cstddef>
#include <cstdint>

#include "../weights.h"

namespace zolt::detail {
namespace {

constexpr int smaller(int a, int b) { return a < b ? a : b; }

// Changes from .. to - 1, one at a time: the vector kernels' remainder.
inline void widenChangesOneByOne(const float* p, int from, int to, double* rises, double* falls) {
  for (int c = from; c < to; ++c) {
    const float rise = p[c] - p[c - 1];
    const float fall = p[c - 1] - p[c];
    rises[c] = rise > 0.0f ? static_cast<double>(rise) : 0.0;
    falls[c] = fall > 0.0f ? static_cast<double>(fall) : 0.0;
  }
}

// Ops provides: Vector (doubles), lanes, groups (vectors summed at once),
// zero(), broadcast(), load(), add(), sub(), mul(), div(), nonzeroMask()
// (bit l set when lane l != 0.0), toFloats() (lanes floats, rounded), and
// widenChanges(prices, n, rises, falls) for changes 0 .. n-1, where change c
// is prices[c] - prices[c - 1].
template <class Ops>
void computeSeriesBlocked(const float* prices, std::int32_t count, float* output) {
  using Vector = typename Ops::Vector;
  constexpr int lanes = Ops::lanes;
  constexpr int step = lanes * Ops::groups;
  constexpr int blockBars = 1024;
  static_assert(blockBars % step == 0, "a block holds whole steps");
  constexpr int allLanes = (1 << lanes) - 1;

  // A block's bars need their own changes and the 13 before the first; the
  // last step may read up to step - 1 entries past them, which are zero.
  constexpr auto bufferSize = static_cast<std::size_t>(blockBars + windowLength - 1 + step);
  double rises[bufferSize];
  double falls[bufferSize];

  float held = 0.0f;  // the last value stored, repeated by flat windows
  // 64-bit, so that stepping past a count near INT32_MAX cannot overflow.
  for (std::int64_t first = windowLength; first < count; first += blockBars) {
    const int bars = count - first < blockBars ? static_cast<int>(count - first) : blockBars;
    const int changes = bars + windowLength - 1;
    // Change c of the block is the one that ends at bar first - 13 + c.
    Ops::widenChanges(prices + (first - windowLength + 1), changes, rises, falls);
    for (int c = changes; c < changes + step; ++c) rises[c] = falls[c] = 0.0;

    for (int b = 0; b < bars; b += step) {
      Vector up[Ops::groups];
      Vector down[Ops::groups];
      for (int g = 0; g < Ops::groups; ++g) up[g] = down[g] = Ops::zero();
      // Bar first + b + l has its j-th newest change at b + l + 14 - j.
      for (int j = 1; j <= windowLength; ++j) {
        const Vector weight = Ops::broadcast(weights[j - 1]);
        const int offset = b + windowLength - j;
        for (int g = 0; g < Ops::groups; ++g) {
          up[g] = Ops::add(up[g], Ops::mul(weight, Ops::load(rises + offset + g * lanes)));
          down[g] = Ops::add(down[g], Ops::mul(weight, Ops::load(falls + offset + g * lanes)));
        }
      }

      const int valid = smaller(step, bars - b);
      float* out = output + first + b;
      for (int g = 0; g < Ops::groups && g * lanes < valid; ++g) {
        const Vector sum = Ops::add(up[g], down[g]);
        float ratio[static_cast<std::size_t>(lanes)];
        Ops::toFloats(Ops::div(Ops::sub(up[g], down[g]), sum), ratio);
        const int nonzero = Ops::nonzeroMask(sum);
        const int inGroup = smaller(lanes, valid - g * lanes);
        if (nonzero == allLanes && inGroup == lanes) {
          for (int l = 0; l < lanes; ++l) out[g * lanes + l] = ratio[l];
          held = ratio[lanes - 1];
          continue;
        }
        // A flat window (0/0 here) repeats the value before it.
        for (int l = 0; l < inGroup; ++l) {
          if (nonzero & (1 << l)) held = ratio[l];
          out[g * lanes + l] = held;
        }
      }
    }
  }
}

}  // namespace
}  // namespace zolt::detail

#endif
