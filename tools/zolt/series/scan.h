// Pass 1: every row's price, series and date read into a few bytes per
// row, the columns and the decimal separator decided.
#ifndef ZOLT_TOOLS_SERIES_SCAN_H
#define ZOLT_TOOLS_SERIES_SCAN_H

#include "cells/dates.h"
#include "error.h"
#include "reader/columns.h"
#include "reader/options.h"
#include "reader/records.h"
#include "reader/source.h"
#include "series/blocks.h"
#include "series/order.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zolt::host {

struct Series {
  std::string name;
  std::size_t bars = 0;    // rows with a price
  std::size_t offset = 0;  // of its values in Values::values
  TimeOrder time;
};

// What the first pass keeps.
struct Scan {
  std::string source;  // the input's name, for messages
  Columns columns;
  char decimal = '.';  // the price column's decimal separator, also the zolt column's
  std::size_t rows = 0;
  std::vector<Series> series;
  bool dated = false;
  bool crLines = false;  // lines end in '\r' alone: read with SwappedLineEnds
  // Per row: its price (an ambiguous cell's thousands reading), its series
  // (when there is a series column) and flags. computeValues uses up the
  // prices and flags, and leaves one bit per row for the gaps.
  Blocks<float> prices;
  Blocks<std::uint32_t> ids;
  Blocks<std::uint8_t> flags;
  std::vector<std::uint64_t> gaps;  // empty when there are none
  // The rows with fewer fields than the header, in order: the row and the
  // fields it lacks, so that its zolt cell goes under the zolt column.
  std::vector<std::pair<std::size_t, std::size_t>> shortRows;
  // The series to draw, and its dates in file order.
  std::size_t chartSeries = npos;
  Blocks<std::int64_t> chartTimes;
  bool timesHaveClock = false;

  enum Flag : std::uint8_t { gap = 1, sameDate = 2, ambiguous = 4, ambiguousComma = 8 };
  std::uint32_t idOf(std::size_t row) const { return ids.size() != 0 ? ids[row] : 0; }
  bool isGap(std::size_t row) const { return !gaps.empty() && (gaps[row / 64] >> (row % 64) & 1) != 0; }
};

// The refusal of rows that mostly repeat the date before them, with no
// series column (checked on the whole input by scanPrices and
// RowScan::finish, on the rows so far by RowScan::checkSoFar).
class RepeatedDatesError : public HostError {
 public:
  using HostError::HostError;
};

// A record's date read ahead, as the first pass reads it (format unknown:
// the pass would refuse it). The pass takes the key when it reads dates in
// that format.
struct DateRead {
  std::int64_t key = 0;
  DateFormat format = DateFormat::unknown;
};
// The records below the header, read ahead of the first pass on a thread
// of their own (the command's).
class RecordsAhead {
 public:
  virtual ~RecordsAhead() = default;
  // The next record, blank ones included; false at the end. Its text stays
  // valid until the next call, with at least 64 readable bytes after it.
  // `date`: its date read ahead, or null.
  virtual bool next(Record& record, const DateRead*& date) = 0;
};
using ReadDate = std::function<DateRead(const Record& record)>;
// Reads the records from `reader`, and their dates with `date`, on a
// thread of its own, or gives null to read them on the pass' thread.
using ReadRecordsAhead = std::function<std::unique_ptr<RecordsAhead>(RecordReader& reader, ReadDate date)>;

// `chartSymbol`: with a series column, the series whose dates to keep for
// the chart ("" for none, or for the only series). Throws HostError for
// input it refuses, naming the line and why.
Scan scanPrices(ByteSource& input, const std::string& source, const CsvOptions& options,
                bool chart, const std::string& chartSymbol, const ReadRecordsAhead& ahead = {});

// Pass 1 a record at a time, for input read as it arrives (the command's
// live filter), with scanPrices' rules and messages: the header, and the
// choices scanPrices makes from the input's first 64 KiB, from what
// `reader` can look at without waiting (ByteSource::ready).
class RowScan {
 public:
  RowScan(RecordReader& reader, const std::string& source, const CsvOptions& options);
  ~RowScan();
  RowScan(const RowScan&) = delete;
  RowScan& operator=(const RowScan&) = delete;

  // The columns, the series and their time order; the per-row arrays and
  // shortRows as pass 1 fills them, for the caller to use up and release.
  Scan& scan();
  // The next record below the header, blank ones included, its bars added
  // to scan() (a headerless input's first row comes first, with no line
  // end); false at the end. Throws HostError for a row it refuses.
  bool next(Record& record);
  // The decimal separator the price cells have shown so far, or 0
  // (DecimalVote::soFar).
  char decimalSoFar() const;
  // At the end of the input: scanPrices' checks of the whole, and
  // scan().decimal set.
  void finish();
  // scanPrices' check of rows that repeat dates, on the rows so far:
  // throws RepeatedDatesError where the whole input of those rows would be
  // refused for them.
  void checkSoFar() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace zolt::host

#endif
