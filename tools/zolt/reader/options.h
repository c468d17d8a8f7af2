// How to read a table: the command's options, each "as found" by default.
#ifndef ZOLT_TOOLS_READER_OPTIONS_H
#define ZOLT_TOOLS_READER_OPTIONS_H

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

namespace zolt::host {

struct CsvOptions {
  // A column name or a 1-based number. Empty price column: the one named
  // close, else close/last, last, price. Empty series column: one named
  // symbol, ticker, name, code, instrument, isin, coin, pair, asset or
  // security, if any. Empty date column: one named date, datetime,
  // timestamp, datum, trade date, date/time, day, fecha or time, else the
  // one column whose cells all read as dates; "none" takes the rows as
  // they come.
  std::string column;
  std::string by;
  std::string date;
  // ',', ';' or '\t'; 0 picks whichever of them the header row holds most.
  char delimiter = 0;
  // '.', ',' or 0 to decide from the price column's cells.
  char decimal = 0;
  // Lines above the header (or the first row) to pass over: a site's URL,
  // a title. They are written out as they came.
  std::size_t skip = 0;
  // The first line is a row, not names: the columns are named by their
  // numbers from 1 (MetaTrader 4's date,time,open,high,low,close,volume
  // rows are found so without it, and name theirs).
  bool noHeader = false;
  // Dates written 01/02/2023: 'd' day first, 'm' month first, 0 to decide
  // from the file (a first number above 12 means day first, a second one
  // month first).
  char dayOrder = 0;
  // The most data rows a file may hold.
  std::size_t maxRows = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
};

}  // namespace zolt::host

#endif
