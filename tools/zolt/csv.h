// Reading a price series out of a CSV file.
#ifndef ZOLT_TOOLS_CSV_H
#define ZOLT_TOOLS_CSV_H

#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zolt::host {

// Anything that stops the host: bad input, a library it cannot load, an
// output it cannot write. The message names the file, and the line and
// column where there is one.
class HostError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct CsvOptions {
  // A column name (any case) or a 1-based column number. Empty: the column
  // named "close", else the one named "price".
  std::string column;
  // ',', ';' or '\t'; 0 picks whichever of them the header row holds most.
  char delimiter = 0;
  // Keep each row's cell of the date column (named date, time, datetime or
  // timestamp, any case), for the chart's x-axis.
  bool keepDates = false;
  // The library counts bars in a 32-bit integer.
  std::size_t maxRows = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
};

// The input's text with the position of every data row, so that the rows can
// be written out again as they came, and the prices read from them.
class PriceTable {
 public:
  char delimiter() const { return delimiter_; }
  std::string_view header() const { return slice(header_); }
  const std::vector<std::string>& columnNames() const { return columnNames_; }
  std::size_t priceColumn() const { return priceColumn_; }
  std::size_t rowCount() const { return rows_.size(); }
  std::string_view row(std::size_t index) const { return slice(rows_[index]); }
  const std::vector<float>& prices() const { return prices_; }
  // With CsvOptions::keepDates and a date column: one cell per row.
  const std::vector<std::string>& dates() const { return dates_; }

 private:
  friend PriceTable readPriceTable(std::string text, std::string_view source,
                                   const CsvOptions& options);
  struct Span {
    std::size_t begin = 0;
    std::size_t size = 0;
  };
  std::string_view slice(Span span) const { return std::string_view(text_).substr(span.begin, span.size); }

  std::string text_;
  char delimiter_ = ',';
  Span header_;
  std::vector<std::string> columnNames_;
  std::size_t priceColumn_ = 0;
  std::vector<Span> rows_;
  std::vector<float> prices_;
  std::vector<std::string> dates_;
};

// Parses `text`, a header row and at least one data row. Fields may be
// quoted ("" stands for a quote inside one); blank lines are skipped; a
// leading UTF-8 byte-order mark is ignored. Each price is rounded straight
// to the nearest float; "nan" and "inf" are read as those values, and with a
// ';' or tab delimiter a decimal comma is accepted. Throws HostError naming
// `source` for anything it cannot read.
PriceTable readPriceTable(std::string text, std::string_view source, const CsvOptions& options);

// Reads one cell as a float, or returns false.
bool parsePrice(std::string_view cell, char delimiter, float& value);

}  // namespace zolt::host

#endif
