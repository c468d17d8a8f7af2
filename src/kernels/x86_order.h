// The x86 kernels' schedule keeper. GCC gathers the unrolled terms of a
// step into one dependent chain per accumulator and loads every vector of
// changes long before it is used, which spills them and leaves the adders
// waiting on one chain. An empty assembly statement that takes every
// accumulator and both change pointers as operands ends each slot of the
// step: the terms of one slot are computed between two of them, in any
// order, and no load moves ahead. It emits no instruction.
#ifndef ZOLT_SRC_KERNELS_X86_ORDER_H
#define ZOLT_SRC_KERNELS_X86_ORDER_H

namespace zolt::detail {
namespace {

// One statement per group count that a kernel sums with in C++: 3 (both
// kernels on 32-bit x86) and 5 (SSE2 on x86-64).
template <int groups, class Vector>
[[gnu::always_inline]] inline void keepOrder(Vector* up, Vector* down, const double*& rises,
                                             const double*& falls) {
  static_assert(groups == 3 || groups == 5, "one statement per group count in use");
  if constexpr (groups == 3) {
    __asm__(""
            : "+x"(up[0]), "+x"(up[1]), "+x"(up[2]), "+x"(down[0]), "+x"(down[1]), "+x"(down[2]), "+r"(rises),
              "+r"(falls));
  } else {
    __asm__(""
            : "+x"(up[0]), "+x"(up[1]), "+x"(up[2]), "+x"(up[3]), "+x"(up[4]), "+x"(down[0]), "+x"(down[1]),
              "+x"(down[2]), "+x"(down[3]), "+x"(down[4]), "+r"(rises), "+r"(falls));
  }
}

}  // namespace
}  // namespace zolt::detail

#endif
