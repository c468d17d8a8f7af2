// Pass 2: the input again, every byte as it came, with each row's value in
// the zolt column (added at the end, or replacing the one there).
#ifndef ZOLT_TOOLS_SERIES_WRITE_H
#define ZOLT_TOOLS_SERIES_WRITE_H

#include "output/sink.h"
#include "reader/source.h"
#include "series/compute.h"
#include "series/scan.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zolt::host {

// The zolt cells of a block of bars, in file order, each at a place of its
// own: a cell's digits do not wait for the length of the one before.
struct CellBlock {
  static constexpr std::size_t bars = 1024;
  static constexpr std::size_t room = 32;  // the longest cell, quoted, and the writer's stores past its end
  char text[bars][room];
  std::uint8_t size[bars];
};

// Formats the cells of one block of bars after another, from the first,
// on whichever thread calls it.
class CellFormatter {
 public:
  CellFormatter(const Scan& scan, const Values& values);
  // The next block's cells into `into` (empty ones past the last bar).
  void next(CellBlock& into);
  // Past the next block, without formatting it.
  void skip();

 private:
  const Scan& scan_;
  const Values& values_;
  std::vector<std::size_t> next_;  // each series' next value
  std::size_t bar_ = 0;
};

// Where the second pass takes the cells from, a block at a time, in order.
class CellBlocks {
 public:
  virtual ~CellBlocks() = default;
  // The next block; it stays valid until the next call.
  virtual const CellBlock& next() = 0;
};

// `cells`: the cells formatted elsewhere (on a thread of the command's),
// or null to format them here, a block ahead of the rows. Throws HostError
// when the input is not the one the first pass read.
void writeRows(ByteSource& input, Scan& scan, const Values& values, Sink& out, CellBlocks* cells = nullptr);

}  // namespace zolt::host

#endif
