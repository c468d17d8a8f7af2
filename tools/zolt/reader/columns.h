// The columns of the header the command reads and writes, chosen by name
// or number.
#ifndef ZOLT_TOOLS_READER_COLUMNS_H
#define ZOLT_TOOLS_READER_COLUMNS_H

#include "reader/options.h"
#include "reader/records.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zolt::host {

struct Columns {
  char delimiter = ',';
  std::vector<std::string> names;  // as written, without enclosing spaces
  std::size_t price = npos;
  std::size_t series = npos;
  std::size_t date = npos;
  std::size_t time = npos;  // a separate time of day, as MetaTrader writes
  std::size_t zolt = npos;  // an earlier run's output column, to replace
  std::size_t headerLine = 1;  // the lines above it are written as they came
  bool headerless = false;     // the header line is the first row
  // yfinance's to_csv: the header (Price,Close,High,...) is followed by
  // a line of tickers and a line that names the date column; the zolt
  // column gets the ticker in the first and nothing in the second.
  std::size_t subheaders = 0;
  std::string ticker;
  // yfinance's prices of several tickers side by side: each ticker's
  // price column (the first is `price`) and the ticker, one series each.
  std::vector<std::size_t> wide;
  std::vector<std::string> tickers;
  // Whether the rows hold several series: a series column, or tickers
  // side by side.
  bool several() const { return series != npos || !wide.empty(); }
  // Fields a data row must be split into to reach all of them.
  std::size_t needed() const;
  std::string describe(std::size_t column) const;
};

// A column name as the command compares it: without enclosing spaces or
// <>, in lower case.
std::string normalName(std::string_view name);

// The open, high and low columns beside the price, for a chart's candles:
// the columns named open, high and low (as normalName has them, so
// MetaTrader's <OPEN> too), other than the price's; none when one of them
// is missing, or when several tickers' columns stand side by side.
std::optional<std::array<std::size_t, 3>> candleColumns(const Columns& columns);

// Finds the columns in `header` (the context names the file and line for
// messages). Throws HostError for a column that is asked for and missing.
Columns findColumns(const Record& header, const CsvOptions& options, const std::string& context);

}  // namespace zolt::host

#endif
