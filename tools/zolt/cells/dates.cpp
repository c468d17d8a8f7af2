/*
 * Turns the text of a cell into microseconds since 1970-01-01 and back into ISO text. readDate
 * handles the usual ISO shapes by fixed positions and sends the other formats through a Cursor to
 * finish, which checks the date and adds the time of day. DateReader::read keeps the last day it
 * read, so that a run of cells on one day costs only the reading of their times. A reader accepts
 * a cell only when it has used all of it. Times with a zone are moved to UTC; those without are
 * taken as written.
 */
#include "cells/dates.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace zolt::host {
namespace {

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar
// (H. Hinnant's days_from_civil).
std::int64_t daysFromCivil(std::int64_t y, int m, int d) {
  // The year is counted from March, so that a leap day falls at its end: January and February
  // belong to the year before.
  y -= m <= 2;
  // Rounds down for negative years too, where plain division would round towards zero: -1 becomes
  // -400 / 400 = -1, not 0.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  // Day of the year from 1 March, which is 0. For 31 January the month index is 10, and (1530 + 2)
  // / 5 + 30 = 336.
  const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // A 400-year era has 146097 days, and 719468 is the count from 0000-03-01 to 1970-01-01, which
  // therefore gives 0.
  return era * 146097 + doe - 719468;
}

// The inverse of daysFromCivil: it works from the same March-based years and 400-year eras.
void civilFromDays(std::int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  // Takes out the leap days before dividing by 365. On the last day of an era, 146096, this gives
  // 145999 / 365 = 399; without the corrections it would be year 400.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February go back to the civil year that follows the March-based one.
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

bool validDate(int y, int m, int d) {
  static const int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is checked before it is used as an index into lengths.
  if (m < 1 || m > 12 || d < 1) return false;
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return d <= lengths[m - 1] + (m == 2 && leap ? 1 : 0);
}

// Walks forward through a cell whose text it does not own. At the end peek gives '\0', which is
// what stops the digit, letter and space loops. A failed read does not step back, so callers give
// up on the cell or look at what is left.
class Cursor {
 public:
  explicit Cursor(std::string_view s) : s_(s) {}
  bool done() const { return at_ == s_.size(); }
  char peek() const { return done() ? '\0' : s_[at_]; }
  bool take(char c) {
    if (peek() != c) return false;
    ++at_;
    return true;
  }
  // Between `least` and `most` decimal digits.
  bool number(int least, int most, int& value, int* count = nullptr) {
    // Stops at `most` digits and leaves any further ones for the next read; this is how 20230131
    // is split by widths 4, 2 and 2.
    int n = 0;
    value = 0;
    while (n < most && std::isdigit(static_cast<unsigned char>(peek()))) value = value * 10 + (s_[at_++] - '0'), ++n;
    if (count != nullptr) *count = n;
    return n >= least;
  }
  std::size_t spaces() {
    std::size_t n = 0;
    while (peek() == ' ') ++at_, ++n;
    return n;
  }
  std::string_view rest() const { return s_.substr(at_); }
  void skip(std::size_t n) { at_ += n; }

 private:
  std::string_view s_;
  std::size_t at_ = 0;
};

// HH:MM[:SS[.fraction]] [AM|PM] [Z|+HH[:]MM|-HH[:]MM], to the end.
bool clock(Cursor& c, std::int64_t& micros) {
  int h = 0, mi = 0, s = 0;
  if (!c.number(1, 2, h) || !c.take(':') || !c.number(2, 2, mi)) return false;
  std::int64_t fraction = 0;
  if (c.take(':')) {
    if (!c.number(2, 2, s)) return false;
    if (c.take('.') || c.take(',')) {
      int digits = 0, part = 0;
      std::int64_t scale = 1'000'000;
      while (std::isdigit(static_cast<unsigned char>(c.peek()))) {
        c.number(1, 1, part);
        // The first six digits count and the rest are read but dropped: .5 adds 5 * 100000, and
        // .1234567 gives 123456.
        if (digits++ < 6) scale /= 10, fraction += part * scale;
      }
      if (digits == 0) return false;
    }
  }
  c.spaces();
  const std::string_view rest = c.rest();
  if (rest.size() >= 2 && (rest[1] == 'M' || rest[1] == 'm') &&
      (rest[0] == 'A' || rest[0] == 'a' || rest[0] == 'P' || rest[0] == 'p')) {
    // The hour is checked as written, before the conversion: 0 PM and 13 PM are refused.
    if (h < 1 || h > 12) return false;
    // The remainder makes 12 AM 0 and 12 PM 12, while 3 PM becomes 15.
    h = h % 12 + (rest[0] == 'P' || rest[0] == 'p' ? 12 : 0);
    c.skip(2);
    c.spaces();
  }
  // Second 60 is let through for leap seconds; 23:59:60 comes out as midnight of the next day.
  if (h > 23 || mi > 59 || s > 60) return false;
  std::int64_t offset = 0;
  const std::string_view zone = c.rest();
  if (zone.size() == 3 && (zone == "UTC" || zone == "utc" || zone == "GMT" || zone == "gmt")) {
    c.skip(3);
  } else if (!c.take('Z') && (c.peek() == '+' || c.peek() == '-')) {
    const bool east = c.peek() == '+';
    c.skip(1);
    int oh = 0, om = 0;
    if (!c.number(2, 2, oh)) return false;
    // The colon and the minutes are optional: +05, +0530 and +05:30 all pass.
    c.take(':');
    if (!c.done() && !c.number(2, 2, om)) return false;
    offset = (oh * 60 + om) * std::int64_t{60'000'000} * (east ? 1 : -1);
  }
  c.spaces();
  // UTC is local time less the offset, so the result can leave the day: 01:00+02:00 is minus one
  // hour, which finish turns into 23:00 of the day before. It is stored before the check for
  // leftover text, so it means something only when true is returned.
  micros = ((h * 60 + mi) * 60 + s) * std::int64_t{1'000'000} + fraction - offset;
  return c.done();
}

// After a date: nothing, or a time of day after a space or a T.
bool timeAfterDate(Cursor& c, std::int64_t& micros) {
  micros = 0;
  // With neither a space nor a T the cell must end here, so 2023-01-31x is refused. Trailing
  // spaces alone are accepted below.
  if (c.spaces() == 0 && !c.take('T')) return c.done();
  c.spaces();
  return c.done() || clock(c, micros);
}

bool finish(Cursor& c, int y, int m, int d, std::int64_t& micros) {
  std::int64_t time = 0;
  // micros is written only after both checks pass, so a refused cell leaves the caller's value
  // alone.
  if (!validDate(y, m, d) || !timeAfterDate(c, time)) return false;
  micros = daysFromCivil(y, m, d) * microsPerDay + time;
  return true;
}

int monthNumber(Cursor& c) {
  static const char* const names[] = {"january", "february", "march",     "april",   "may",      "june",
                                      "july",    "august",   "september", "october", "november", "december"};
  std::string word;
  while (std::isalpha(static_cast<unsigned char>(c.peek()))) {
    word += static_cast<char>(std::tolower(static_cast<unsigned char>(c.peek())));
    c.skip(1);
  }
  c.take('.');
  for (int k = 0; k < 12; ++k) {
    const std::string_view name = names[k];
    // Takes the first three letters or the full name in any case, and sept as the one other short
    // form; janu is refused. The length test comes first so that a longer word cannot match.
    if (word.size() >= 3 && word.size() <= name.size() && name.compare(0, word.size(), word) == 0 &&
        (word.size() == 3 || word.size() == name.size() || word == "sept"))
      return k + 1;
  }
  return 0;
}

bool unixTime(std::string_view cell, std::int64_t& micros) {
  std::size_t n = 0;
  std::int64_t whole = 0;
  while (n < cell.size() && cell[n] >= '0' && cell[n] <= '9') {
    // Eighteen digits always fit in 64 bits, so whole cannot overflow.
    if (n == 18) return false;
    whole = whole * 10 + (cell[n++] - '0');
  }
  if (n == 0) return false;
  std::int64_t fraction = 0;
  if (n < cell.size()) {
    // A fraction is allowed only after a count of seconds, at most ten digits, and needs at least
    // one digit after the point.
    if (cell[n] != '.' || n > 10 || n + 1 == cell.size()) return false;
    std::int64_t scale = 1'000'000;
    for (std::size_t k = n + 1; k < cell.size(); ++k) {
      if (cell[k] < '0' || cell[k] > '9') return false;
      if (scale > 1) scale /= 10, fraction += (cell[k] - '0') * scale;
    }
  }
  // Seconds up to 10 digits (the year 2286), then milliseconds,
  // microseconds and nanoseconds.
  if (n <= 10) micros = whole * 1'000'000 + fraction;
  else if (n <= 13) micros = whole * 1'000;
  else if (n <= 16) micros = whole;
  else micros = whole / 1'000;
  return true;
}

inline bool twoDigits(const char* s, int& value) {
  // A character below '0' wraps round to a huge unsigned number, so one test against 9 rejects
  // characters on both sides of the digits. value is set even then; callers must look at the
  // result first.
  const unsigned tens = static_cast<unsigned char>(s[0]) - unsigned{'0'};
  const unsigned ones = static_cast<unsigned char>(s[1]) - unsigned{'0'};
  value = static_cast<int>(tens * 10 + ones);
  return tens <= 9 && ones <= 9;
}

// The ten bytes of 2023-01-31, compared in two loads.
inline bool sameDay(const char* a, const char* b) {
  // The copies allow loads from any alignment. Both pointers must have ten readable bytes, which
  // the caller's size test ensures.
  std::uint64_t a8, b8;
  std::uint16_t a2, b2;
  std::memcpy(&a8, a, 8);
  std::memcpy(&b8, b, 8);
  std::memcpy(&a2, a + 8, 2);
  std::memcpy(&b2, b + 8, 2);
  return a8 == b8 && a2 == b2;
}

}  // namespace

bool readDate(DateFormat format, std::string_view cell, std::int64_t& micros) {
  // The common cases first: 2023-01-31, alone or with 09:30 or 09:30:15.
  const std::size_t n = cell.size();
  // The length is tested first, which keeps the fixed positions 4, 7, 10, 13 and 16 inside the
  // cell.
  if (format == DateFormat::iso && (n == 10 || ((n == 16 || n == 19) && (cell[10] == ' ' || cell[10] == 'T') &&
                                                cell[13] == ':' && (n == 16 || cell[16] == ':'))) &&
      cell[4] == '-' && cell[7] == '-') {
    const char* const c = cell.data();
    int century = 0, year = 0, m = 0, d = 0, h = 0, mi = 0, sec = 0;
    bool ok = twoDigits(c, century) && twoDigits(c + 2, year) && twoDigits(c + 5, m) && twoDigits(c + 8, d);
    if (n > 10) ok = ok && twoDigits(c + 11, h) && twoDigits(c + 14, mi) && (n == 16 || twoDigits(c + 17, sec));
    const int y = century * 100 + year;
    if (!ok || !validDate(y, m, d) || h > 23 || mi > 59 || sec > 60) return false;
    micros = daysFromCivil(y, m, d) * microsPerDay + ((h * 60 + mi) * 60 + sec) * std::int64_t{1'000'000};
    return true;
  }
  Cursor c(cell);
  int y = 0, m = 0, d = 0;
  switch (format) {
    case DateFormat::iso: {
      if (!c.number(4, 4, y)) return false;
      const char separator = c.peek();
      // Testing the separator before take also refuses a cell that ended after the year, where
      // peek gave '\0'. The second separator must equal the first: 2023-01/31 fails.
      if ((separator != '-' && separator != '/') || !c.take(separator) || !c.number(1, 2, m) || !c.take(separator) ||
          !c.number(1, 2, d))
        return false;
      return finish(c, y, m, d, micros);
    }
    case DateFormat::dotted:
      if (!c.number(4, 4, y) || !c.take('.') || !c.number(1, 2, m) || !c.take('.') || !c.number(1, 2, d)) return false;
      return finish(c, y, m, d, micros);
    case DateFormat::compact:
      if (!c.number(4, 4, y) || !c.number(2, 2, m) || !c.number(2, 2, d)) return false;
      return finish(c, y, m, d, micros);
    case DateFormat::us:
      if (!c.number(1, 2, m) || !c.take('/') || !c.number(1, 2, d) || !c.take('/') || !c.number(4, 4, y)) return false;
      return finish(c, y, m, d, micros);
    case DateFormat::dayFirst:
      if (!c.number(1, 2, d) || !c.take('/') || !c.number(1, 2, m) || !c.take('/') || !c.number(4, 4, y)) return false;
      return finish(c, y, m, d, micros);
    case DateFormat::european:
      if (!c.number(1, 2, d) || !c.take('.') || !c.number(1, 2, m) || !c.take('.') || !c.number(4, 4, y)) return false;
      return finish(c, y, m, d, micros);
    case DateFormat::monthName:
      m = monthNumber(c);
      if (m == 0 || c.spaces() == 0 || !c.number(1, 2, d)) return false;
      c.take(',');
      if (c.spaces() == 0 || !c.number(4, 4, y)) return false;
      return finish(c, y, m, d, micros);
    case DateFormat::dayMonth: {
      // 31-Jan-23 (Excel, banks' exports) or 03 Jan 2023; a two-digit year
      // is 1969 ... 2068, as strptime reads it.
      int digits = 0;
      if (!c.number(1, 2, d)) return false;
      const char separator = c.peek();
      if ((separator != '-' && separator != ' ') || !c.take(separator)) return false;
      m = monthNumber(c);
      // The year may have two or four digits, not three, and must follow the same separator as the
      // month.
      if (m == 0 || !c.take(separator) || !c.number(2, 4, y, &digits) || digits == 3) return false;
      if (digits == 2) y += y < 69 ? 2000 : 1900;
      return finish(c, y, m, d, micros);
    }
    case DateFormat::unix:
      return unixTime(cell, micros);
    case DateFormat::unknown:
      break;
  }
  return false;
}

namespace {

// The ten bytes of a day written with two-digit months and days, as the
// format writes it: 2023-01-31 (or 2023/01/31), 2023.01.31, 01/31/2023,
// 31/01/2023 or 31.01.2023. Such a day reads the same whatever follows.
bool tenByteDay(DateFormat format, std::string_view cell) {
  if (cell.size() < 10) return false;
  const auto digits = [&](std::initializer_list<std::size_t> at) {
    for (std::size_t k : at)
      if (static_cast<unsigned>(static_cast<unsigned char>(cell[k])) - unsigned{'0'} > 9) return false;
    return true;
  };
  switch (format) {
    case DateFormat::iso:
    case DateFormat::dotted: {
      // For iso the separator is whatever stands at position 4; it must be a dash or a slash and
      // appear again at 7.
      const char separator = format == DateFormat::dotted ? '.' : cell[4];
      return (separator == '-' || separator == '/' || format == DateFormat::dotted) && cell[4] == separator &&
             cell[7] == separator && digits({0, 1, 2, 3, 5, 6, 8, 9});
    }
    case DateFormat::us:
    case DateFormat::dayFirst:
    case DateFormat::european: {
      const char separator = format == DateFormat::european ? '.' : '/';
      return cell[2] == separator && cell[5] == separator && digits({0, 1, 3, 4, 6, 7, 8, 9});
    }
    // Compact days, month names and Unix times have no such form, so DateReader never remembers a
    // day for them.
    default:
      return false;
  }
}

// What follows a ten-byte day, as readDate reads it when it is nothing,
// or a space or a T and HH:MM, HH:MM:SS or HH:MM:SS.fraction (or with a
// comma) to the end; false for anything else, left to readDate.
inline bool fixedTime(std::string_view cell, std::int64_t& micros) {
  const std::size_t n = cell.size();
  micros = 0;
  if (n == 10) return true;
  const char* const c = cell.data();
  const auto digit = [&](std::size_t k) {
    return static_cast<unsigned>(static_cast<unsigned char>(c[k])) - unsigned{'0'};
  };
  if (n < 16 || (c[10] != ' ' && c[10] != 'T')) return false;
  unsigned h = 0, mi = 0, sec = 0;
  std::int64_t fraction = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  if (n >= 19) {
    // HH:MM:SS as one word: the colons, then every other byte a digit.
    if (c[13] != ':' || c[16] != ':') return false;
    std::uint64_t x = 0;
    // Loads the characters at 11 to 18, which n >= 19 guarantees. On a little-endian machine the
    // first of them is the lowest byte, as byte() expects.
    std::memcpy(&x, c + 11, 8);
    // The two colons, already checked, are replaced by '0' so that the digit test can cover all
    // eight bytes.
    x = (x & 0xFFFF00FFFF00FFFFULL) | 0x0000300000300000ULL;
    const std::uint64_t d = x - 0x3030303030303030ULL;
    // A byte that is no digit sets a top bit: ':' gives 0x3A + 0x46 = 0x80 while '9' stops at
    // 0x7F, and '/' less 0x30 borrows and leaves 0xFF. Higher bytes show theirs in the difference.
    if ((((x + 0x4646464646464646ULL) | d) & 0x8080808080808080ULL) != 0) return false;
    const auto byte = [&](unsigned k) { return static_cast<unsigned>(d >> (8 * k) & 0xFF); };
    h = byte(0) * 10 + byte(1);
    mi = byte(3) * 10 + byte(4);
    sec = byte(6) * 10 + byte(7);
  } else
#endif
  {
    if (c[13] != ':') return false;
    const unsigned h1 = digit(11), h2 = digit(12), m1 = digit(14), m2 = digit(15);
    if ((h1 > 9) | (h2 > 9) | (m1 > 9) | (m2 > 9)) return false;
    h = h1 * 10 + h2, mi = m1 * 10 + m2;
    if (n > 16) {
      // Lengths 17 and 18 cannot hold whole seconds and are left to readDate.
      if (n < 19 || c[16] != ':') return false;
      const unsigned s1 = digit(17), s2 = digit(18);
      if ((s1 > 9) | (s2 > 9)) return false;
      sec = s1 * 10 + s2;
    }
  }
  if (n > 16) {
    if (n > 19) {
      if ((c[19] != '.' && c[19] != ',') || n == 20) return false;
      // The first six digits count, as in clock().
      std::uint32_t first = 0;
      std::size_t k = 20;
      for (; k < n && k < 26; ++k) {
        if (digit(k) > 9) return false;
        first = first * 10 + digit(k);
      }
      static constexpr std::uint32_t scales[] = {1, 100'000, 10'000, 1'000, 100, 10, 1};
      // k - 20 is the number of digits read, from 1 to 6, and picks the factor that brings them to
      // microseconds: .123 gives 123 * 1000.
      fraction = static_cast<std::int64_t>(first) * scales[k - 20];
      for (; k < n; ++k)
        if (digit(k) > 9) return false;
    }
  }
  if (h > 23 || mi > 59 || sec > 60) return false;
  micros = ((h * 60 + mi) * 60 + sec) * std::int64_t{1'000'000} + fraction;
  return true;
}

}  // namespace

// Reads a cell in format_, using the day kept from an earlier one when the first ten bytes match.
// If the rest is not a plain time, such as one with AM or a zone, the whole cell goes through
// readDate. A refused cell changes neither micros nor the remembered day.
bool DateReader::read(std::string_view cell, std::int64_t& micros) {
  std::int64_t time = 0;
  // The day of the cell before, which was read whole: only the time is read.
  if (known_ && cell.size() >= 10 && sameDay(cell.data(), day_) && fixedTime(cell, time)) {
    micros = dayStart_ + time;
    return true;
  }
  if (!readDate(format_, cell, micros)) return false;
  // The day is kept only if fixedTime can read the rest, since then micros less time is exactly
  // the start of the day. A zone offset would otherwise be carried into dayStart_ and shift later
  // cells.
  if (tenByteDay(format_, cell) && fixedTime(cell, time)) {
    std::memcpy(day_, cell.data(), sizeof day_);
    dayStart_ = micros - time;
    known_ = true;
  }
  return true;
}

// The order decides: unix comes last because it takes up to 18 bare digits and would read 20230131
// as seconds. dayFirst is not tried, so 01/02/2023 is taken as 2 January and 31/01/2023 gives
// unknown; a caller that wants dayFirst must name it.
DateFormat detectDateFormat(std::string_view cell) {
  std::int64_t micros = 0;
  for (DateFormat format : {DateFormat::iso, DateFormat::dotted, DateFormat::compact, DateFormat::us,
                            DateFormat::european, DateFormat::monthName, DateFormat::dayMonth,
                            DateFormat::unix})
    if (readDate(format, cell, micros)) return format;
  return DateFormat::unknown;
}

bool readTimeOfDay(std::string_view cell, std::int64_t& micros) {
  Cursor c(cell);
  if (cell.find(':') != std::string_view::npos) return clock(c, micros);
  // 093015 or 0930, as MetaStock writes it.
  int h = 0, m = 0, s = 0, n = 0;
  // All the digits land in h, and a seventh leaves the cursor short of the end, so only four or
  // six pass.
  if (!c.number(1, 6, h, &n) || !c.done() || (n != 4 && n != 6)) return false;
  // Peels pairs off the right: 093015 leaves s = 15 and h = 930, then m = 30 and h = 9.
  if (n == 6) s = h % 100, h /= 100;
  m = h % 100, h /= 100;
  if (h > 23 || m > 59 || s > 60) return false;
  micros = ((h * 60 + m) * 60 + s) * std::int64_t{1'000'000};
  return true;
}

std::string isoText(std::int64_t micros, bool withTime) {
  std::int64_t days = micros / microsPerDay;
  std::int64_t rest = micros % microsPerDay;
  // Division rounds towards zero, so a time before 1970 needs the day moved back: -1 becomes day
  // -1 with 86399999999 left, shown as 1969-12-31 23:59. Seconds are cut off, not rounded.
  if (rest < 0) rest += microsPerDay, --days;
  int y = 0, m = 0, d = 0;
  civilFromDays(days, y, m, d);
  char text[48];
  const std::int64_t seconds = rest / 1'000'000;
  if (withTime)
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", y, m, d, static_cast<int>(seconds / 3600),
                  static_cast<int>(seconds / 60 % 60));
  else
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", y, m, d);
  return text;
}

void yearMonth(std::int64_t micros, int& year, int& month) {
  std::int64_t days = micros / microsPerDay;
  // The same rounding down as in isoText, so both put a time before 1970 in the same month.
  if (micros % microsPerDay < 0) --days;
  int d = 0;
  civilFromDays(days, year, month, d);
}

}  // namespace zolt::host
