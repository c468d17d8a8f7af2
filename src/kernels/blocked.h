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
//   Vector                     lanes doubles;
//   lanes                      2 or 4;
//   groups                     vectors of bars summed at once, each with an
//                              up and a down accumulator: two per group must
//                              fit in the registers with four more;
//   skew                       0 or lanes, the schedule (see termOf);
//   ratiosInStep               whether each step forms its own ratios, or
//                              the next block's widening does (see Ratios);
//   assemblySteps              whether the table sums a block's steps
//                              itself: then sumSteps(rises, falls, steps,
//                              up, down) stores the sums of that many
//                              steps, as sumBlock's loop does;
//   zero(), broadcast(double), load(const double*), store(double*, Vector);
//   add, sub, mul, div         lane by lane, rounded as in scalar code;
//   nonzeroMask(Vector)        bit l set when lane l != 0.0 (NaN included);
//   storeFloats(Vector, float*) the lanes rounded to float, stored;
//   keepOrder(up, down, rises, falls) ends one slot of a step, and
//   keepAddress(const double*&) hides an address from the optimizer: both
//                              may do nothing, or keep the compiler from
//                              regrouping the terms (see x86_order.h);
//   widenChanges(p, n, rises, falls) for c = 0 .. n-1, with
//                              d = p[c] - p[c - 1] in float:
//                              rises[c] = double(d > 0 ? d : 0) and
//                              falls[c] = double(-d > 0 ? -d : 0), where a
//                              NaN difference gives 0 (SSE's max(d, 0));
//                              widenChangesOneByOne does it without vectors.
// Nothing else is needed: a table of 2-lane double vectors with add, sub,
// mul, div, compare and convert (WebAssembly's SIMD128 has all of them;
// pmax is the max that keeps SSE's NaN rule) runs the same loop.
//
// The arithmetic. Each bar's two sums depend on no other bar, so a vector
// holds consecutive bars, one per lane, and every lane adds its terms in
// the reference kernel's order, j = 1 ... 14. The rises and falls are taken
// once per change, widened to double once, and kept in a block buffer as
// max(rise, 0) and max(fall, 0): a change that is not a rise (or is NaN)
// contributes w * +0.0 = +0.0 to the up sum. Adding +0.0 leaves a
// non-negative sum as it was, and w * max(d, 0) is the reference's term
// whenever d > 0 because every weight is positive: the sums are the
// reference's to the last bit. A block's sums are stored, and its ratios
// formed while the next block's changes are widened, so that the division
// and the rare flat window stay out of the loop that is bound by
// multiplications, additions and loads.
//
// In place. With output == prices, a block's outputs overwrite its own
// prices, which the block has already widened; the next block's first 13
// changes and the price before it are carried over instead of being read
// back. A partial overlap of output and prices is not supported.
//
// Speed, measured on Zen 2 against a probe of the same 28 multiplications
// and 28 additions per bar: the loads bind as much as the arithmetic, and
// a store costs more than either. Hence one vector of changes per slot
// where 16 registers allow it (skew = lanes), the weights broadcast from
// memory rather than kept in registers, sums and widened changes stored
// once to whole lines where possible, and the division where only the
// widening competes for the units.
#ifndef ZOLT_SRC_KERNELS_BLOCKED_H
#define ZOLT_SRC_KERNELS_BLOCKED_H

#include <cstddef>
#include <cstdint>

#include "../weights.h"

namespace zolt::detail {
namespace {

constexpr int smaller(int a, int b) { return a < b ? a : b; }

// x > 0 ? x : +0.0f, a NaN giving +0.0f. On x86 that is exactly SSE's
// MAXSS (its second operand unless the first is greater), written out
// because GCC otherwise branches on the sign of every change, which
// mispredicts on a random walk: a short series' few changes left over
// from the vector loop then cost more than the vector loop.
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

inline void widenChange(float later, float earlier, double* rise, double* fall) {
  *rise = static_cast<double>(positivePart(later - earlier));
  *fall = static_cast<double>(positivePart(earlier - later));
}

// Changes from .. to - 1, one at a time: the vector kernels' remainder.
inline void widenChangesOneByOne(const float* p, int from, int to, double* rises, double* falls) {
  for (int c = from; c < to; ++c) widenChange(p[c], p[c - 1], rises + c, falls + c);
}

// A block's changes start 2 doubles into a 64-byte line, so that those after
// the 14 carried from the block before (the most) are stored whole vectors
// to a line: a store that straddles two lines costs two.
constexpr int originOffset = 2;

// The block buffers' sizes, in doubles.
template <class Ops>
struct Layout {
  static constexpr int step = Ops::lanes * Ops::groups;
  // Small enough that the buffers stay in a 32 KiB level-1 cache.
  static constexpr int blockBars = (512 / step) * step;
  static constexpr int carried = windowLength - 1;  // changes a block shares with the next
  // A block's bars need their own changes and the 13 before the first; the
  // last step may read up to step - 1 entries past them, which are zero.
  static constexpr int changes = blockBars + carried + step + Ops::lanes;
  static constexpr int changesStride = (changes + 7) / 8 * 8;
  static constexpr int sums = blockBars + step;
  static constexpr int changesStorage = 2 * changesStride + 8 + 8;
};

// The sums' schedule. A step sums lanes * groups bars, group g the lanes
// bars from lanes * g on, one time slot after another; in slot t group g
// adds its j-th term, j = 1 + t - skew * (groups - 1 - g), so that each
// group adds its terms in the order j = 1 ... 14. With skew 0 every group
// adds the same j, sharing the slot's weight, each loading its own changes;
// with skew = lanes every group reads the same vector of changes, each with
// its own weight.
template <class Ops, int t, int g>
constexpr int termOf = 1 + t - Ops::skew * (Ops::groups - 1 - g);

template <class Ops>
constexpr int slots = windowLength + Ops::skew * (Ops::groups - 1);

template <class Ops, int t, int g>
[[gnu::always_inline]] inline void addTerms(const double* rises, const double* falls, const double* weightTable,
                                            typename Ops::Vector* up, typename Ops::Vector* down,
                                            const typename Ops::Vector* shared) {
  using Vector = typename Ops::Vector;
  if constexpr (g < Ops::groups) {
    constexpr int j = termOf<Ops, t, g>;
    if constexpr (j >= 1 && j <= windowLength) {
      Vector rise;
      Vector fall;
      if constexpr (Ops::skew == 0) {
        // Bar l of group g has its j-th newest change at lanes * g + l + 14 - j.
        constexpr int offset = Ops::lanes * g + windowLength - j;
        rise = Ops::mul(shared[0], Ops::load(rises + offset));
        fall = Ops::mul(shared[0], Ops::load(falls + offset));
      } else {
        const Vector weight = Ops::broadcast(weightTable[j - 1]);
        rise = Ops::mul(weight, shared[0]);
        fall = Ops::mul(weight, shared[1]);
      }
      // Every term is +0.0 or more, so 0.0 + term is the term itself.
      if constexpr (j == 1) {
        up[g] = rise;
        down[g] = fall;
      } else {
        up[g] = Ops::add(up[g], rise);
        down[g] = Ops::add(down[g], fall);
      }
    }
    addTerms<Ops, t, g + 1>(rises, falls, weightTable, up, down, shared);
  }
}

// The operand that every group shares in slot t, made once: the weight
// (skew 0) or the vectors of changes (skew = lanes).
template <class Ops, int t>
[[gnu::always_inline]] inline void addTermsFrom(const double* rises, const double* falls, typename Ops::Vector* up,
                                                typename Ops::Vector* down) {
  if constexpr (t < slots<Ops>) {
    typename Ops::Vector shared[2];
    // The weights' address, opaque to the compiler, which would otherwise
    // keep a few of them in registers and spill the accumulators.
    const double* weightTable = weights;
    Ops::keepAddress(weightTable);
    if constexpr (Ops::skew == 0) {
      shared[0] = Ops::broadcast(weightTable[t]);
    } else {
      constexpr int offset = windowLength - termOf<Ops, t, 0>;
      shared[0] = Ops::load(rises + offset);
      shared[1] = Ops::load(falls + offset);
    }
    addTerms<Ops, t, 0>(rises, falls, weightTable, up, down, shared);
    Ops::keepOrder(up, down, rises, falls);
    addTermsFrom<Ops, t + 1>(rises, falls, up, down);
  }
}

// A flat window (0/0) repeats the value stored before it: the previous
// bar's output, or 0 for the first bar of the series.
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
    addTermsFrom<Ops, 0>(rises + b, falls + b, up, down);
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
    return;
  }
  for (int b = 0; b < bars; b += step) {
    typename Ops::Vector up[Ops::groups];
    typename Ops::Vector down[Ops::groups];
    for (int g = 0; g < Ops::groups; ++g) up[g] = down[g] = Ops::zero();
    addTermsFrom<Ops, 0>(rises + b, falls + b, up, down);
    for (int g = 0; g < Ops::groups; ++g) {
      Ops::store(upSums + b + Ops::lanes * g, up[g]);
      Ops::store(downSums + b + Ops::lanes * g, down[g]);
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
    Ops::widenChanges(p + c, piece, rises + c, falls + c);
    storeRatioStep<Ops>(pending);
  }
  Ops::widenChanges(p + c, n - c, rises + c, falls + c);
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
      Ops::widenChanges(prices + (first - carried), changes, rises, falls);
    } else {
      copyDoubles<Ops>(rises + previousBars, carryCopy, rises);
      copyDoubles<Ops>(falls + previousBars, carryCopy, falls);
      widenChange(prices[first], before, rises + carried, falls + carried);
      if constexpr (Ops::ratiosInStep) {
        Ops::widenChanges(prices + (first + 1), bars - 1, rises + carried + 1, falls + carried + 1);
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
