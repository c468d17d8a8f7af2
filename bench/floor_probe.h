// The arithmetic floor of the rule: 28 double multiplications and 28 double
// additions per bar, as a kernel must issue them, with nothing else in the
// way. Every multiplication takes one operand from memory, the change as a
// kernel would load it, and one from a register, the weight; every product
// is added into one of several independent accumulators, so no addition
// waits for another beyond its accumulator's chain. The data (a few
// kilobytes) stays in the first-level cache, and the loads are aligned.
//
// Included by one translation unit per instruction set, each compiled with
// its own flags (-mavx2 without FMA, or -msse2) and -ffp-contract=off, so
// that the vector type below becomes that set's registers. The generated
// code has been checked with objdump: each loop body is its multiplications,
// additions and loads, interleaved across the accumulators, with no spill.
#ifndef ZOLT_BENCH_FLOOR_PROBE_H
#define ZOLT_BENCH_FLOOR_PROBE_H

#include <cstddef>
#include <cstdint>
#include <utility>

#include "floor_probes.h"

namespace zolt::bench {
namespace {

// 32-bit x86 has 8 vector registers: 6 accumulators, one weight and one
// product. x86-64 has 16: 8 accumulators and 2 weights. Six chains already
// cover the latency of the two adders (3 cycles each).
#if defined(__x86_64__) || defined(_M_X64)
constexpr int probeAccumulators = 8;
constexpr int probeWeights = 2;
#else
constexpr int probeAccumulators = 6;
constexpr int probeWeights = 1;
#endif

// An empty statement that reads every accumulator and hides where the next
// round's data is: the next round's loads, and so its terms, cannot move
// above the terms of this one. Without it GCC regroups the unrolled terms
// into one accumulator's whole chain after another, which leaves the
// processor too few independent additions to keep both adders busy.
template <class Vector>
inline void endRound(const Vector*& terms, const Vector (&s)[8]) {
  __asm__("" : "+r"(terms) : "x"(s[0]), "x"(s[1]), "x"(s[2]), "x"(s[3]), "x"(s[4]), "x"(s[5]), "x"(s[6]), "x"(s[7]));
}
template <class Vector>
inline void endRound(const Vector*& terms, const Vector (&s)[6]) {
  __asm__("" : "+r"(terms) : "x"(s[0]), "x"(s[1]), "x"(s[2]), "x"(s[3]), "x"(s[4]), "x"(s[5]));
}

constexpr int greatestCommonDivisor(int a, int b) { return b == 0 ? a : greatestCommonDivisor(b, a % b); }

// One round: term t of the body for each accumulator a, t = round * A + a.
// The indices are constants, so that the accumulators live in registers.
template <class Vector, std::size_t... a>
inline const Vector* probeRound(Vector (&sums)[sizeof...(a)], const Vector (&weight)[probeWeights],
                                const Vector* terms, std::index_sequence<a...>) {
  ((sums[a] += weight[a % probeWeights] * terms[a]), ...);
  terms += sizeof...(a);
  endRound(terms, sums);
  return terms;
}

template <class Vector, std::size_t... round>
inline const Vector* probeBody(Vector (&sums)[probeAccumulators], const Vector (&weight)[probeWeights],
                               const Vector* terms, std::index_sequence<round...>) {
  ((terms = probeRound(sums, weight, terms, std::make_index_sequence<probeAccumulators + 0 * round>())), ...);
  return terms;
}

template <class Vector>
double runFloorProbe(const double* data, std::int64_t passes) {
  // A loop body is whole rounds (one term for each accumulator) and whole
  // vectors of bars.
  constexpr int bodyVectors = probeAccumulators / greatestCommonDivisor(floorTermsPerBar, probeAccumulators);
  constexpr int rounds = bodyVectors * floorTermsPerBar / probeAccumulators;
  static_assert(floorProbeVectors % bodyVectors == 0, "a pass is whole loop bodies");
  constexpr int bodies = floorProbeVectors / bodyVectors;
  Vector sums[probeAccumulators] = {};
  Vector weight[probeWeights] = {};
  weight[0] += 0.5;
  if constexpr (probeWeights > 1) weight[1] += 0.625;
  for (std::int64_t pass = 0; pass < passes; ++pass) {
    // The compiler cannot tell that each pass loads the same data.
    const double* vectors = data;
    __asm__("" : "+r"(vectors));
    const auto* terms = reinterpret_cast<const Vector*>(vectors);
    for (int body = 0; body < bodies; ++body) terms = probeBody(sums, weight, terms, std::make_index_sequence<rounds>());
  }
  double result = 0.0;
  for (const Vector& sum : sums)
    for (std::size_t l = 0; l < sizeof(Vector) / sizeof(double); ++l) result += sum[l];
  return result;
}

}  // namespace
}  // namespace zolt::bench

#endif
