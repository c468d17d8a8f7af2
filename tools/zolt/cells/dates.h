// Date cells as exports write them, read into one count that orders
// them: microseconds since 1970-01-01 00:00 UTC.
#ifndef ZOLT_TOOLS_CELLS_DATES_H
#define ZOLT_TOOLS_CELLS_DATES_H

#include <cstdint>
#include <string>
#include <string_view>

namespace zolt::host {

enum class DateFormat {
  unknown,
  iso,        // 2023-01-31, 2023-01-31 09:30, 2023-01-31T09:30:00.5Z, 2023-01-31 09:30:00 UTC, 2023/01/31
  dotted,     // 2023.01.31 (MetaTrader)
  compact,    // 20230131
  us,         // 01/31/2023, month first
  dayFirst,   // 31/01/2023
  european,   // 31.01.2023
  monthName,  // Jan 31 2023, Jan 31, 2023, January 31 2023
  dayMonth,   // 31-Jan-23, 31-Jan-2023, 03 Jan 2023, 3 January 2023
  unix,       // seconds since 1970 (milliseconds from 11 digits on)
};

// The format of a column, judged from its first cell; slashes are month
// first (dayFirst is decided for the column, from all its cells).
DateFormat detectDateFormat(std::string_view cell);

// Reads `cell` in `format`, with an optional time of day after it;
// false if it is not such a date.
bool readDate(DateFormat format, std::string_view cell, std::int64_t& micros);

// readDate for one column, cell after cell: bars of the same day written
// with a ten-byte day and a time of day, as in 2023-01-31 09:30,
// 01/31/2023 09:30:15 or 31.01.2023 09:30:15.250, share the day, which is
// then not read again.
class DateReader {
 public:
  explicit DateReader(DateFormat format) : format_(format) {}
  bool read(std::string_view cell, std::int64_t& micros);

 private:
  DateFormat format_;
  char day_[10] = {};
  std::int64_t dayStart_ = 0;
  bool known_ = false;
};

// A time of day alone (MetaTrader's <TIME>): 09:30, 09:30:15, 093015.
bool readTimeOfDay(std::string_view cell, std::int64_t& micros);

// How the chart writes a point in time: 2023-01-31, with the time of day
// when `withTime`.
std::string isoText(std::int64_t micros, bool withTime);

// The civil year and month of a point in time.
void yearMonth(std::int64_t micros, int& year, int& month);

inline constexpr std::int64_t microsPerDay = 86'400'000'000;

}  // namespace zolt::host

#endif
