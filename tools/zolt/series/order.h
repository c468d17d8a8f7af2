// Time order: each series is computed oldest first, whichever way the file
// runs; dates that go both ways are refused, and equal dates keep their
// file order.
#ifndef ZOLT_TOOLS_SERIES_ORDER_H
#define ZOLT_TOOLS_SERIES_ORDER_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zolt::host {

// One series' dates in file order: the first change of date sets the
// direction; a change the other way is refused.
struct TimeOrder {
  int direction = 0;       // +1 oldest first, -1 newest first, 0 not known (no dates, or all equal)
  std::int64_t last = 0;   // the date of the last bar so far
  std::size_t lastLine = 0;  // its line; 0 before the first bar

  // The next bar's `date`, on `line`: true when it is the date of the bar
  // before. A step against the direction is refused, with the date cell's
  // `text()`; `series` names the series, or is null when the file holds
  // one.
  template <class Text>
  bool follow(std::int64_t date, std::size_t line, Text text, const std::string& source, const std::string* series) {
    const bool first = lastLine == 0;
    const int step = date > last ? 1 : date < last ? -1 : 0;
    if (!first && step != 0 && direction == -step) refuse(step, line, text(), source, series);
    if (!first && step != 0) direction = step;
    last = date;
    lastLine = line;
    return !first && step == 0;
  }

 private:
  [[noreturn]] void refuse(int step, std::size_t line, std::string_view text, const std::string& source,
                           const std::string* series) const;
};

// A newest-first series into oldest-first order, and back. Runs of equal
// dates keep their file order either way; sameDate(p) says whether the
// bar at file position p has the date of the one before it.
template <class T, class SameDate>
void toOldestFirst(T* a, std::size_t m, SameDate sameDate) {
  std::reverse(a, a + m);
  std::size_t start = 0;
  for (std::size_t q = 1; q < m; ++q)
    if (!sameDate(m - q)) std::reverse(a + start, a + q), start = q;
  std::reverse(a + start, a + m);
}

template <class T, class SameDate>
void toFileOrder(T* a, std::size_t m, SameDate sameDate) {
  std::reverse(a, a + m);
  std::size_t start = 0;
  for (std::size_t p = 1; p < m; ++p)
    if (!sameDate(p)) std::reverse(a + start, a + p), start = p;
  std::reverse(a + start, a + m);
}

}  // namespace zolt::host

#endif
