// The host's two passes over a CSV file: the first reads every row's price,
// series and date into a few bytes per row; the values are computed per
// series, oldest bar first; the second pass copies the rows out with them.
#ifndef ZOLT_TOOLS_ROWS_H
#define ZOLT_TOOLS_ROWS_H

#include "chart.h"
#include "csv.h"
#include "library.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zolt::host {

// A per-row array that grows a block at a time, so that it never needs
// room for two copies of itself.
template <class T>
class Blocks {
 public:
  void push(T value) {
    if ((size_ & mask) == 0) blocks_.emplace_back(new T[mask + 1]);
    blocks_.back()[size_ & mask] = value;
    ++size_;
  }
  T operator[](std::size_t i) const { return blocks_[i >> shift][i & mask]; }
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

struct Series {
  std::string name;
  std::size_t bars = 0;    // rows with a price
  std::size_t offset = 0;  // of its values in Values::values
  int order = 0;           // +1 oldest first, -1 newest first, 0 not known (no dates, or all equal)
  std::int64_t last = 0;   // the date of its last bar so far
  std::size_t lastLine = 0;
};

// What the first pass keeps.
struct Scan {
  std::string source;  // the input's name, for messages
  Columns columns;
  char decimal = '.';  // the price column's decimal separator, also the zolt column's
  std::size_t rows = 0;
  std::vector<Series> series;
  bool dated = false;
  // Per row: its price (an ambiguous cell's thousands reading), its series
  // (when there is a series column) and flags. computeValues uses up the
  // prices and flags, and leaves one bit per row for the gaps.
  Blocks<float> prices;
  Blocks<std::uint32_t> ids;
  Blocks<std::uint8_t> flags;
  std::vector<std::uint64_t> gaps;  // empty when there are none
  // The series to draw, and its dates in file order.
  std::size_t chartSeries = npos;
  Blocks<std::int64_t> chartTimes;
  bool timesHaveClock = false;

  enum Flag : std::uint8_t { gap = 1, sameDate = 2, ambiguous = 4, ambiguousComma = 8 };
  std::uint32_t idOf(std::size_t row) const { return ids.size() != 0 ? ids[row] : 0; }
  bool isGap(std::size_t row) const { return !gaps.empty() && (gaps[row / 64] >> (row % 64) & 1) != 0; }
};

// Pass 1. `chartSymbol`: with a series column, the series whose dates to
// keep for the chart ("" for none, or for the only series).
Scan scanPrices(ByteSource& input, const std::string& source, const CsvOptions& options,
                bool chart, const std::string& chartSymbol);

// The library's values for every series, each series' block in file order;
// bars without a value (each series' first 14) hold `noValue`.
// Elements are left uninitialised, so that the memory of a large array
// is only taken up as it is written.
template <class T>
struct UninitialisedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitialisedAllocator<U>;
  };
  UninitialisedAllocator() = default;
  template <class U>
  UninitialisedAllocator(const UninitialisedAllocator<U>&) {}
  template <class U>
  void construct(U* p) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

struct Values {
  std::vector<float, UninitialisedAllocator<float>> values;
};
bool isNoValue(float value);

// Computes every series on its own bars, oldest first. With a chart series,
// fills `chart` with its prices, values and dates, oldest first. Given
// `draw`, the values are not copied: `draw` is called while they are in
// order, with `chart->values` pointing at them, and the chart's prices and
// dates are freed afterwards.
using DrawChart = std::function<void(const ChartInput&)>;
Values computeValues(Scan& scan, ZoltFunction zolt, ChartInput* chart, const DrawChart& draw = {});

// Somewhere to write, a bounded buffer at a time.
class Sink {
 public:
  virtual ~Sink() = default;
  void append(std::string_view text) {
    if (text.size() > capacity - used_) spill(text);
    else if (!text.empty()) {  // an empty view may have no data at all, which memcpy must not get
      std::memcpy(buffer_.data() + used_, text.data(), text.size());
      used_ += text.size();
    }
  }
  // The same for text that has at least `slack` readable bytes after it
  // (a record in the reader's buffer or view, a cell in a buffer of its
  // own): copied in fixed blocks of that size, without a call.
  static constexpr std::size_t slack = 32;
  void appendWithSlack(std::string_view text) {
    if (text.size() > capacity - used_) return spill(text);
    char* const to = buffer_.data() + used_;
    for (std::size_t at = 0; at < text.size(); at += slack) std::memcpy(to + at, text.data() + at, slack);
    used_ += text.size();
  }
  void flush();

 protected:
  Sink() : buffer_(capacity + slack) {}
  virtual void drain(const char* data, std::size_t size) = 0;

 private:
  static constexpr std::size_t capacity = std::size_t{1} << 20;
  void spill(std::string_view text);
  std::vector<char> buffer_;  // capacity, and room for the blocks past it
  std::size_t used_ = 0;
};

class StringSink : public Sink {
 public:
  std::string text;

 protected:
  void drain(const char* data, std::size_t size) override { text.append(data, size); }
};

// Pass 2: the input again, every byte as it came, with each row's value in
// the zolt column (added at the end, or replacing the one there).
void writeRows(ByteSource& input, Scan& scan, const Values& values, Sink& out);

}  // namespace zolt::host

#endif
