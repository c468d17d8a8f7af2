// The ring of blocks the command fills on threads of their own: every
// block once and in order whatever the number of fillers, an error after
// the blocks before it, and no more weight filled ahead than its budget.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "series/ahead.h"

namespace {

using zolt::host::Ahead;

struct Block {
  std::size_t index = 0;
};

// Filler i of n fills blocks i, i + n, ...: each knows which from its count.
struct Counting {
  explicit Counting(std::size_t fillers) : filled(fillers, 0) {}
  std::size_t index(std::size_t filler) { return filler + filled[filler]++ * filled.size(); }
  std::vector<std::size_t> filled;
};

TEST(Ring, EveryBlockOnceAndInOrderThenAnErrorOrTheEnd) {
  constexpr std::size_t blocks = 1000, failing = 371;
  struct Case {
    std::size_t fillers;
    bool fails;
  };
  for (const Case c : {Case{1, false}, Case{2, false}, Case{3, false}, Case{1, true}, Case{3, true}}) {
    SCOPED_TRACE(std::to_string(c.fillers) + (c.fails ? " fillers, one fails" : " fillers"));
    Counting counting(c.fillers);
    Ahead<Block> ring(c.fillers, [&](std::size_t filler, Block& block) {
      block.index = counting.index(filler);
      if (c.fails && block.index == failing) throw std::runtime_error("block 371");
      return block.index < blocks;
    });
    std::size_t taken = 0;
    try {
      while (const Block* block = ring.next()) ASSERT_EQ(block->index, taken++);
      EXPECT_FALSE(c.fails);
    } catch (const std::runtime_error& error) {
      EXPECT_TRUE(c.fails);
      EXPECT_STREQ(error.what(), "block 371");
    }
    EXPECT_EQ(taken, c.fails ? failing : blocks);
  }
}

TEST(Ring, FillsNoMoreThanItsBudgetAheadOfTheTaker) {
  std::atomic<std::size_t> filled{0};
  // Blocks of weight 10, a budget of 30: a filler stops once more than 30
  // is filled and not taken, that is after 4 blocks.
  Ahead<Block> ring(
      1, [&](std::size_t, Block& block) {
        block.index = filled++;
        return true;
      },
      [](const Block&) { return std::size_t{10}; }, 30);
  for (int wait = 0; wait < 1000 && filled.load() < 4; ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // time for a fifth, were it let
  EXPECT_EQ(filled.load(), 4u);
  for (std::size_t k = 0; k < 100; ++k) ASSERT_EQ(ring.next()->index, k);
}

}  // namespace
