// A per-row array that grows a block at a time, so that it never needs
// room for two copies of itself, and gives its memory back as it is read.
#ifndef ZOLT_TOOLS_SERIES_BLOCKS_H
#define ZOLT_TOOLS_SERIES_BLOCKS_H

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

namespace zolt::host {

template <class T>
class Blocks {
 public:
  void push(T value) {
    if ((size_ & mask) == 0) blocks_.emplace_back(new T[mask + 1]);
    blocks_.back()[size_ & mask] = value;
    ++size_;
  }
  T operator[](std::size_t i) const { return blocks_[i >> shift][i & mask]; }
  // Element i and those after it in its block, as an array of the count
  // returned.
  std::size_t run(std::size_t i, const T*& first) const {
    first = &blocks_[i >> shift][i & mask];
    return std::min(size_ - i, (mask + 1) - (i & mask));
  }
  std::size_t size() const { return size_; }
  // For a reader going through in order: frees the block that element i
  // ends, if it ends one. The elements before it are no longer readable.
  void releaseAfter(std::size_t i) {
    if ((i & mask) == mask) blocks_[i >> shift].reset();
  }
  void clear() {
    blocks_.clear();
    blocks_.shrink_to_fit();
    size_ = 0;
  }

 private:
  // Blocks of 1 MiB: large enough for the allocator to map each one on its
  // own, so that a freed block goes back to the system.
  static constexpr unsigned shift = sizeof(T) == 1 ? 20 : sizeof(T) == 2 ? 19 : sizeof(T) == 4 ? 18 : 17;
  static_assert(sizeof(T) <= 8 && (sizeof(T) & (sizeof(T) - 1)) == 0);
  static constexpr std::size_t mask = (std::size_t{1} << shift) - 1;
  std::vector<std::unique_ptr<T[]>> blocks_;
  std::size_t size_ = 0;
};

}  // namespace zolt::host

#endif
