// Floor probes and the clock: what the machine can do, measured in the same
// run as the kernels, so that every figure can be given in cycles and as a
// ratio to the floor.
#ifndef ZOLT_BENCH_FLOOR_PROBES_H
#define ZOLT_BENCH_FLOOR_PROBES_H

#include <cstdint>

namespace zolt::bench {

// 14 terms of the up sum and 14 of the down sum: one multiplication and one
// addition each.
inline constexpr int floorTermsPerBar = 28;
// Vectors of bars per pass over the probe's data.
inline constexpr int floorProbeVectors = 12;
// Doubles the probe's data must hold for the widest vector (4 doubles).
inline constexpr int floorProbeDoubles = floorProbeVectors * floorTermsPerBar * 4;

// One pass covers floorProbeVectors * 4 bars (AVX2) or * 2 bars (SSE2).
// data must be 32-byte aligned and hold floorProbeDoubles doubles.
double floorProbeAvx2(const double* data, std::int64_t passes);
double floorProbeSse2(const double* data, std::int64_t passes);
inline constexpr int floorBarsPerPassAvx2 = floorProbeVectors * 4;
inline constexpr int floorBarsPerPassSse2 = floorProbeVectors * 2;

// A chain of dependent integer additions, which every x86 core since the
// Pentium Pro runs at one a cycle: iterations * chainAddsPerIteration
// cycles.
inline constexpr int chainAddsPerIteration = 64;
std::uint32_t dependentAddChain(std::uint32_t iterations);

enum class Floor { avx2, sse2 };

// The processor's clock now, from a few milliseconds of the chain.
double measuredHz();
// The floor probe's seconds per bar now, best of a few short runs.
double floorSecondsPerBar(Floor floor);

}  // namespace zolt::bench

#endif
