// The vector kernels' common shape: one blocked loop, shared by every
// instruction set, and one table of vector operations per instruction set.
//
// Rules for every unit that includes this file. Each instruction set's
// code lives in its own translation unit, compiled with that set's flags,
// and this header puts everything in an unnamed namespace, so that no code
// compiled for one set is shared with another. For the same reason nothing
// here calls a function template of the standard library: an instance that
// the compiler does not inline is a weak symbol, and the linker may keep
// the AVX2 unit's copy for everyone. The shipped library has no C runtime:
// no static or global state, no allocation, and no call to memset or
// memcpy, so every copy and fill is a loop of vector loads and stores
// (check the object code: compilers turn plain byte loops into such calls).
// The stack may be aligned to no more than 16 bytes (32-bit Windows), so
// loads and stores are unaligned and buffers are aligned by hand.
//
// The operations table. A struct Ops provides, as static members:
//   Vector, Floats             vectors of lanes doubles, of 2 * lanes floats;
//   lanes, groups              the kernel's BlockShape (layout.h);
//   ratiosInStep               whether each step forms its own ratios, or
//                              the next block's widening does (see Ratios);
//   assemblySteps              whether the table sums a block's steps
//                              itself: then sumSteps(rises, falls, steps,
//                              up, down) stores the sums of that many
//                              steps, as sumBlock's loop does; otherwise
//   keepOrder(up, down, rises, falls) ends one slot of a step, and
//   keepAddress(const double*&) hides an address from the optimizer: both
//                              may do nothing, or keep the compiler from
//                              regrouping the terms (see x86_order.h);
//   zero(), broadcast(double), load(const double*), store(double*, Vector);
//   add, sub, mul, div         lane by lane, rounded as in scalar code;
//   nonzeroMask(Vector)        bit l set when lane l != 0.0 (NaN included);
//   storeFloats(Vector, float*) the lanes rounded to float, stored;
//   loadFloats(const float*), subFloats(Floats, Floats);
//   widenLow(Floats), widenHigh(Floats) the lower or the upper half of
//                              a Floats (lanes floats), widened to a Vector;
//   negate(Vector)             every lane's sign flipped;
//   positivePart(Vector)       x > 0 ? x : +0.0 lane by lane, a NaN giving
//                              +0.0, as the scalar positivePart (changes.h).
// Nothing else is needed: a table of 2-lane double vectors with add, sub,
// mul, div, compare and convert (WebAssembly's SIMD128 has all of them;
// pmax is the max that keeps SSE's NaN rule) runs the same loop.
//
// The arithmetic. Each bar's two sums depend on no other bar, so a vector
// holds consecutive bars, one per lane, and every lane adds its terms in
// the reference kernel's order, j = 1 ... 14. The rises and falls are taken
// once per change, widened to double once, and kept in a block buffer as
// positive parts (changes.h): the sums are the reference's to the last
// bit. A block's sums are stored, and its ratios formed while the next
// block's changes are widened, so that the division and the rare flat
// window stay out of the loop that is bound by multiplications, additions
// and loads.
//
// In place. With output == prices, a block's outputs overwrite its own
// prices, which the block has already widened; the next block's first 13
// changes and the price before it are carried over instead of being read
// back. A partial overlap of output and prices is not supported.
//
// The loads bind as much as the arithmetic, and a store costs more than
// either: hence the weights broadcast from memory rather than kept in
// registers, sums and widened changes stored once to whole lines where
// possible, and the division where only the widening competes for the
// units.
#ifndef ZOLT_SRC_KERNELS_BLOCKED_H
#define ZOLT_SRC_KERNELS_BLOCKED_H

#include <cstddef>
#include <cstdint>

#include "../weights.h"
#include "changes.h"
#include "layout.h"

namespace zolt::detail {
namespace {

constexpr int smaller(int a, int b) { return a < b ? a : b; }

// Changes from .. to - 1, one at a time: the vector loop's remainder.
inline void widenChangesOneByOne(const float* p, int from, int to, double* rises, double* falls) {
  for (int c = from; c < to; ++c) widenChange(p[c], p[c - 1], rises + c, falls + c);
}

// For c = 0 .. n-1, the rise and the fall of the change from p[c - 1] to
// p[c], widened to double, into rises[c] and falls[c] (changes.h). The
// difference the other way round is exactly the negated difference, so one
// subtraction, widened once, gives both.
template <class Ops>
inline void widenChanges(const float* p, int n, double* rises, double* falls) {
  using Vector = typename Ops::Vector;
  constexpr int lanes = Ops::lanes;
  int c = 0;
  for (; c + 2 * lanes <= n; c += 2 * lanes) {
    const typename Ops::Floats change = Ops::subFloats(Ops::loadFloats(p + c), Ops::loadFloats(p + c - 1));
    const Vector low = Ops::widenLow(change);
    const Vector high = Ops::widenHigh(change);
    Ops::store(rises + c, Ops::positivePart(low));
    Ops::store(rises + c + lanes, Ops::positivePart(high));
    Ops::store(falls + c, Ops::positivePart(Ops::negate(low)));
    Ops::store(falls + c + lanes, Ops::positivePart(Ops::negate(high)));
  }
  widenChangesOneByOne(p, c, n, rises, falls);
}

// A block's changes start 2 doubles into a 64-byte line, so that those after
// the 14 carried from the block before (the most) are stored whole vectors
// to a line: a store that straddles two lines costs two.
constexpr int originOffset = 2;

// The block buffers' sizes, in doubles.
template <class Ops>
struct Layout {
  static constexpr int step = Ops::lanes * Ops::groups;
  static constexpr int blockBars = blockBarsOf({Ops::lanes, Ops::groups});
  static constexpr int carried = windowLength - 1;  // changes a block shares with the next
  // A block's bars need their own changes and the 13 before the first; the
  // last step may read up to step - 1 entries past them, which are zero.
  static constexpr int changes = blockBars + carried + step + Ops::lanes;
  static constexpr int changesStride = (changes + 7) / 8 * 8;
  static constexpr int sums = blockBars + step;
  static constexpr int changesStorage = 2 * changesStride + 8 + 8;
};

// The sums' schedule. A step sums lanes * groups bars, group g the lanes
// bars from lanes * g on. Slot j (1 .. 14) adds every group's j-th term,
// the groups sharing the slot's weight and each loading its own changes,
// so that each group adds its terms in the order j = 1 ... 14.
template <class Ops, int j, int g>
[[gnu::always_inline]] inline void addTerms(const double* rises, const double* falls, typename Ops::Vector weight,
                                            typename Ops::Vector* up, typename Ops::Vector* down) {
  if constexpr (g < Ops::groups) {
    // Bar l of group g has its j-th newest change at lanes * g + l + 14 - j.
    constexpr int offset = Ops::lanes * g + windowLength - j;
    const typename Ops::Vector rise = Ops::mul(weight, Ops::load(rises + offset));
    const typename Ops::Vector fall = Ops::mul(weight, Ops::load(falls + offset));
    // Every term is +0.0 or more, so 0.0 + term is the term itself.
    if constexpr (j == 1) {
      up[g] = rise;
      down[g] = fall;
    } else {
      up[g] = Ops::add(up[g], rise);
      down[g] = Ops::add(down[g], fall);
    }
    addTerms<Ops, j, g + 1>(rises, falls, weight, up, down);
  }
}

template <class Ops, int j>
[[gnu::always_inline]] inline void addTermsFrom(const double* rises, const double* falls, typename Ops::Vector* up,
                                                typename Ops::Vector* down) {
  if constexpr (j <= windowLength) {
    // The weights' address, opaque to the compiler, which would otherwise
    // keep a few of them in registers and spill the accumulators.
    const double* weightTable = weights;
    Ops::keepAddress(weightTable);
    addTerms<Ops, j, 0>(rises, falls, Ops::broadcast(weightTable[j - 1]), up, down);
    Ops::keepOrder(up, down, rises, falls);
    addTermsFrom<Ops, j + 1>(rises, falls, up, down);
  }
}

// A flat window (changes.h) repeats the value stored before it: the
// previous bar's output, or 0 for the first bar of the series.
inline void storeRatiosOneByOne(const float* ratios, int nonzero, int n, bool seriesStart, float* out) {
  for (int l = 0; l < n; ++l) {
    if (nonzero & (1 << l)) {
      out[l] = ratios[l];
    } else {
      out[l] = l == 0 && seriesStart ? 0.0f : out[l - 1];
    }
  }
}

// The outputs of a step's bars from their sums; n of them (fewer at the
// end of the series). The division and the flat-window test come after the
// step's last terms, and the next step's terms overlap them.
template <class Ops>
[[gnu::always_inline]] inline void storeRatios(const typename Ops::Vector* up, const typename Ops::Vector* down,
                                               int n, bool seriesStart, float* out) {
  using Vector = typename Ops::Vector;
  constexpr int lanes = Ops::lanes;
  constexpr int groups = Ops::groups;
  constexpr int allLanes = (1 << lanes) - 1;
  Vector ratio[static_cast<std::size_t>(groups)];
  int nonzero[static_cast<std::size_t>(groups)];
  int allNonzero = allLanes;
  for (int g = 0; g < groups; ++g) {
    const Vector sum = Ops::add(up[g], down[g]);
    ratio[g] = Ops::div(Ops::sub(up[g], down[g]), sum);
    nonzero[g] = Ops::nonzeroMask(sum);
    allNonzero &= nonzero[g];
  }
  if (allNonzero == allLanes && n == lanes * groups) {
    for (int g = 0; g < groups; ++g) Ops::storeFloats(ratio[g], out + lanes * g);
    return;
  }
  for (int g = 0; g < groups && lanes * g < n; ++g) {
    float ratios[static_cast<std::size_t>(lanes)];
    Ops::storeFloats(ratio[g], ratios);
    storeRatiosOneByOne(ratios, nonzero[g], smaller(lanes, n - lanes * g), seriesStart && g == 0,
                        out + lanes * g);
  }
}

// The outputs of a block's bars 0 .. bars - 1, a step at a time, each step's
// ratios formed from its accumulators: where the registers are few (32-bit
// x86), storing and reloading the sums costs more than the division's
// competition with the additions.
template <class Ops>
void storeBlock(const double* rises, const double* falls, int bars, bool seriesStart, float* out) {
  constexpr int step = Layout<Ops>::step;
  for (int b = 0; b < bars; b += step) {
    typename Ops::Vector up[Ops::groups];
    typename Ops::Vector down[Ops::groups];
    for (int g = 0; g < Ops::groups; ++g) up[g] = down[g] = Ops::zero();
    addTermsFrom<Ops, 1>(rises + b, falls + b, up, down);
    storeRatios<Ops>(up, down, smaller(step, bars - b), seriesStart && b == 0, out + b);
  }
}

// A block's sums whose ratios are still to be stored: they are formed while
// the next block's changes are widened, a loop that leaves the divider and
// most of the arithmetic units idle.
struct Ratios {
  const double* up = nullptr;
  const double* down = nullptr;
  float* out = nullptr;
  int bars = 0;
  int done = 0;
  bool seriesStart = false;
};

// The next ratios of r, a step's worth (fewer at its end).
template <class Ops>
[[gnu::always_inline]] inline void storeRatioStep(Ratios& r) {
  using Vector = typename Ops::Vector;
  constexpr int lanes = Ops::lanes;
  constexpr int groups = Ops::groups;
  Vector up[static_cast<std::size_t>(groups)];
  Vector down[static_cast<std::size_t>(groups)];
  for (int g = 0; g < groups; ++g) {
    up[g] = Ops::load(r.up + r.done + lanes * g);
    down[g] = Ops::load(r.down + r.done + lanes * g);
  }
  const int n = smaller(lanes * groups, r.bars - r.done);
  storeRatios<Ops>(up, down, n, r.seriesStart && r.done == 0, r.out + r.done);
  r.done += n;
}

// The up and down sums of a block's bars 0 .. bars - 1 (and up to a step
// past them), a step at a time, from the step's changes at rises[0 ..].
template <class Ops>
void sumBlock(const double* rises, const double* falls, int bars, double* upSums, double* downSums) {
  constexpr int step = Layout<Ops>::step;
  if constexpr (Ops::assemblySteps) {
    Ops::sumSteps(rises, falls, (bars + step - 1) / step, upSums, downSums);
  } else {
    for (int b = 0; b < bars; b += step) {
      typename Ops::Vector up[Ops::groups];
      typename Ops::Vector down[Ops::groups];
      for (int g = 0; g < Ops::groups; ++g) up[g] = down[g] = Ops::zero();
      addTermsFrom<Ops, 1>(rises + b, falls + b, up, down);
      for (int g = 0; g < Ops::groups; ++g) {
        Ops::store(upSums + b + Ops::lanes * g, up[g]);
        Ops::store(downSums + b + Ops::lanes * g, down[g]);
      }
    }
  }
}

// Changes 0 .. n-1 of p (see widenChanges), storing pending ratios between
// the pieces.
template <class Ops>
void widenChangesAndStoreRatios(const float* p, int n, double* rises, double* falls, Ratios& pending) {
  constexpr int piece = 16;
  int c = 0;
  for (; c + piece <= n && pending.done < pending.bars; c += piece) {
    widenChanges<Ops>(p + c, piece, rises + c, falls + c);
    storeRatioStep<Ops>(pending);
  }
  widenChanges<Ops>(p + c, n - c, rises + c, falls + c);
  while (pending.done < pending.bars) storeRatioStep<Ops>(pending);
}

inline double* alignedTo64(double* storage) {
  const auto address = reinterpret_cast<std::uintptr_t>(storage);
  return reinterpret_cast<double*>((address + 63) & ~static_cast<std::uintptr_t>(63));
}

template <class Ops>
void copyDoubles(const double* from, int n, double* to) {
  for (int i = 0; i < n; i += Ops::lanes) Ops::store(to + i, Ops::load(from + i));
}

template <class Ops>
void zeroDoubles(double* to, int n) {
  for (int i = 0; i < n; i += Ops::lanes) Ops::store(to + i, Ops::zero());
}

template <class Ops>
void computeSeriesBlocked(const float* prices, std::int32_t count, float* output) {
  using L = Layout<Ops>;
  constexpr int lanes = Ops::lanes;
  constexpr int step = L::step;
  constexpr int blockBars = L::blockBars;
  constexpr int carried = L::carried;
  constexpr int carryCopy = (carried + lanes - 1) / lanes * lanes;

  double changesStorage[static_cast<std::size_t>(L::changesStorage)];
  double* const rises = alignedTo64(changesStorage) + originOffset;
  double* const falls = rises + L::changesStride;
  double sumsStorage[static_cast<std::size_t>(2 * L::sums + 8)];
  double* const upSums = alignedTo64(sumsStorage);
  double* const downSums = upSums + L::sums;
  Ratios pending;

  float before = 0.0f;  // the price before the block, which output may have overwritten
  int previousBars = 0;
  // 64-bit, so that stepping past a count near INT32_MAX cannot overflow.
  for (std::int64_t first = windowLength; first < count; first += blockBars) {
    const int bars = count - first < blockBars ? static_cast<int>(count - first) : blockBars;
    const int changes = bars + carried;
    // Change c of the block is the one that ends at bar first - 13 + c.
    if (previousBars == 0) {
      widenChanges<Ops>(prices + (first - carried), changes, rises, falls);
    } else {
      copyDoubles<Ops>(rises + previousBars, carryCopy, rises);
      copyDoubles<Ops>(falls + previousBars, carryCopy, falls);
      widenChange(prices[first], before, rises + carried, falls + carried);
      if constexpr (Ops::ratiosInStep) {
        widenChanges<Ops>(prices + (first + 1), bars - 1, rises + carried + 1, falls + carried + 1);
      } else {
        widenChangesAndStoreRatios<Ops>(prices + (first + 1), bars - 1, rises + carried + 1, falls + carried + 1,
                                        pending);
      }
    }
    zeroDoubles<Ops>(rises + changes, step);
    zeroDoubles<Ops>(falls + changes, step);
    before = prices[first + bars - 1];

    if constexpr (Ops::ratiosInStep) {
      storeBlock<Ops>(rises, falls, bars, previousBars == 0, output + first);
      previousBars = bars;
      continue;
    }
    sumBlock<Ops>(rises, falls, bars, upSums, downSums);
    pending.up = upSums;
    pending.down = downSums;
    pending.out = output + first;
    pending.bars = bars;
    pending.done = 0;
    pending.seriesStart = previousBars == 0;
    previousBars = bars;
  }
  while (pending.done < pending.bars) storeRatioStep<Ops>(pending);
}

}  // namespace
}  // namespace zolt::detail

#endif
