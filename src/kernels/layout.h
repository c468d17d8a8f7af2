// The blocked kernels' shapes and the block length that follows from one.
// The kernels take their lanes and groups from here, and the dispatcher's
// blockBars() answers from here, so that the tests find the block ends
// that the code has. In an unnamed namespace, as everything the kernels'
// units share (blocked.h).
#ifndef ZOLT_SRC_KERNELS_LAYOUT_H
#define ZOLT_SRC_KERNELS_LAYOUT_H

namespace zolt::detail {
namespace {

struct BlockShape {
  // Doubles per vector: consecutive bars summed side by side.
  int lanes;
  // Vectors of bars summed at once, each with an up and a down
  // accumulator: two registers per group, with room left for a weight, a
  // product and the changes.
  int groups;
};

// Bars per block: whole steps of lanes * groups bars, at most 512, so that
// a block's buffers stay in a 32 KiB level-1 cache.
constexpr int blockBarsOf(BlockShape shape) {
  const int step = shape.lanes * shape.groups;
  return 512 / step * step;
}

// x86-64 has 16 vector registers, 32-bit x86 has 8: there 3 groups (6
// accumulators, a weight and a product) is all that fits.
constexpr bool sixteenVectorRegisters = sizeof(void*) == 8;

constexpr BlockShape sse2Shape = {2, sixteenVectorRegisters ? 5 : 3};
// On x86-64 the sums are the assembly's, written for 4 groups (avx2.cpp).
constexpr BlockShape avx2Shape = {4, sixteenVectorRegisters ? 4 : 3};
// The engine, not this compiler, allocates the registers; with more groups
// its allocator spills.
constexpr BlockShape simd128Shape = {2, 2};

}  // namespace
}  // namespace zolt::detail

#endif
