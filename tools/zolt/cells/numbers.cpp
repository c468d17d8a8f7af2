#include "cells/numbers.h"

#include <fast_float/fast_float.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <string>
#include <system_error>

namespace zolt::host {
namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// NaN is a gap too, as in every front door: the series goes on without the
// bar, rather than losing the two changes next to it as the library would.
bool isGap(std::string_view cell) {
  using namespace std::string_view_literals;
  for (std::string_view token : {""sv, "."sv, "null"sv, "na"sv, "n/a"sv, "-"sv, "#n/a"sv, "nan"sv})
    if (equalsIgnoringCase(cell, token)) return true;
  return false;
}

// $, and the UTF-8 forms of the cent, pound and yen signs and of the
// currency block U+20A0 ... U+20BF (the euro, the rupee, ...).
bool hasCurrencySign(std::string_view cell) {
  for (std::size_t i = 0; i < cell.size(); ++i) {
    const auto c = static_cast<unsigned char>(cell[i]);
    const auto next = i + 1 < cell.size() ? static_cast<unsigned char>(cell[i + 1]) : 0u;
    const auto third = i + 2 < cell.size() ? static_cast<unsigned char>(cell[i + 2]) : 0u;
    if (c == '$' || (c == 0xC2 && (next == 0xA2 || next == 0xA3 || next == 0xA5)) ||
        (c == 0xE2 && next == 0x82 && third >= 0xA0 && third <= 0xBF))
      return true;
  }
  return false;
}

// Thousands grouped by spaces, as French and other locales write them:
// a space, a no-break space (U+00A0) or a narrow one (U+202F) between
// groups of three digits. The cell without them in `out`; false when it
// has none, or they do not group digits so.
bool withoutSpaceGroups(std::string_view cell, std::string& out) {
  out.clear();
  bool found = false;
  std::size_t group = 0;  // digits since the start of the number or the last space
  bool inInteger = true, started = false;
  for (std::size_t i = 0; i < cell.size(); ++i) {
    const char c = cell[i];
    std::size_t width = 0;
    if (inInteger) {
      if (c == ' ') width = 1;
      else if (cell.compare(i, 2, "\xC2\xA0") == 0) width = 2;
      else if (cell.compare(i, 3, "\xE2\x80\xAF") == 0) width = 3;
    }
    if (width > 0) {
      if (!started || group == 0 || group > 3 || (found && group != 3)) return false;
      found = true;
      group = 0;
      i += width - 1;
      continue;
    }
    if (c >= '0' && c <= '9') {
      started = true;
      ++group;
    } else if (started) {
      if (found && group != 3) return false;
      inInteger = false;
    }
    out += c;
  }
  return found && (!inInteger || group == 3);
}

// The size of the currency sign at `at` in `cell`, or 0.
std::size_t signAt(std::string_view cell, std::size_t at) {
  const auto byte = [&](std::size_t k) { return k < cell.size() ? static_cast<unsigned char>(cell[k]) : 0u; };
  const unsigned c = byte(at), next = byte(at + 1), third = byte(at + 2);
  if (c == '$') return 1;
  if (c == 0xC2 && (next == 0xA2 || next == 0xA3 || next == 0xA5)) return 2;
  if (c == 0xE2 && next == 0x82 && third >= 0xA0 && third <= 0xBF) return 3;
  return 0;
}

std::string_view trimSpaces(std::string_view s) {
  for (;;) {
    if (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    else if (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    else if (s.substr(0, 2) == "\xC2\xA0") s.remove_prefix(2);
    else if (s.size() >= 2 && s.substr(s.size() - 2) == "\xC2\xA0") s.remove_suffix(2);
    else return s;
  }
}

bool digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool parseWith(std::string_view text, char decimal, float& value) {
  if (text.empty()) return false;
  const fast_float::parse_options format(fast_float::chars_format::general, decimal);
  const char* last = text.data() + text.size();
  const auto result = fast_float::from_chars_advanced(text.data(), last, value, format);
  return result.ec == std::errc() && result.ptr == last;
}

// Integer digits grouped in threes by `separator`: 1, 12, 123, 1.234, 12.345.678.
bool grouped(std::string_view s, char separator) {
  std::size_t group = 0, groups = 0;
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == separator) {
      if (group == 0 || group > 3 || (groups > 0 && group != 3)) return false;
      if (groups == 0 && group > 1 && s[0] == '0') return false;
      ++groups;
      group = 0;
    } else if (s[i] >= '0' && s[i] <= '9') {
      ++group;
    } else {
      return false;
    }
  }
  return true;
}

// Most cells are plain decimals such as 1234.5 or -0.25: read here, or
// false for the general way (no cell that could group thousands is).
bool readPlain(std::string_view cell, PriceCell& out) {
  std::size_t dots = 0, dot = 0, digitCount = 0;
  std::uint32_t mantissa = 0;
  const std::size_t n = cell.size();
  if (n == 0 || (n == 1 && (cell[0] == '-' || cell[0] == '.'))) return false;
  // An optional minus, digits, and a point and digits: anything else is
  // not plain.
  std::size_t i = cell[0] == '-' ? 1 : 0;
  // The mantissa is used below only when it has up to 7 digits: past
  // that it may wrap.
  const auto digits = [&] {
    const std::size_t first = i;
    for (; i < n; ++i) {
      const unsigned digit = static_cast<unsigned>(static_cast<unsigned char>(cell[i])) - unsigned{'0'};
      if (digit > 9) break;
      mantissa = mantissa * 10 + digit;
    }
    digitCount += i - first;
  };
  digits();
  if (i < n && cell[i] == '.') {
    dots = 1, dot = i++;
    digits();
  }
  if (i < n) return false;
  const std::size_t sign = cell[0] == '-' ? 1 : 0;
  const bool maybeThousands = dots == 1 && cell.size() - dot == 4 && dot > sign && dot - sign <= 3 && cell[sign] != '0';
  if (maybeThousands) return false;
  out.decimal = '.';
  const std::size_t fraction = dots == 1 ? cell.size() - dot - 1 : 0;
  // Up to 7 digits make an integer below 2^24, and 10^k up to 10^10 is a
  // float too: one correctly rounded division is then the nearest float
  // to the decimal, as fast_float's would be.
  if (digitCount <= 7 && (dots == 0 || (dot > sign && fraction > 0))) {
    static constexpr float powers[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f};
    const float magnitude = static_cast<float>(mantissa) / powers[fraction];
    out.value = sign != 0 ? -magnitude : magnitude;
    out.kind = dots == 1 ? PriceCell::decided : PriceCell::number;
    return true;
  }
  out.kind = parseWith(cell, '.', out.value) ? (dots == 1 ? PriceCell::decided : PriceCell::number) : PriceCell::bad;
  return true;
}

// Thousands grouped and a decimal separator, as in 4,012.34 or 4.012,34
// (the leading group not 0), with up to 7 digits: read here as readPlain
// reads, with the value readGrouped would give; false for the general way.
bool readGroupedPlain(std::string_view cell, PriceCell& out) {
  const std::size_t n = cell.size();
  const std::size_t sign = n > 0 && cell[0] == '-' ? 1 : 0;
  std::size_t i = sign;
  if (i == n || cell[i] < '1' || cell[i] > '9') return false;
  const auto digit = [&](std::size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(cell[k])) - '0'; };
  std::uint32_t mantissa = 0;
  for (; i < n && digit(i) <= 9; ++i) mantissa = mantissa * 10 + digit(i);
  std::size_t digitCount = i - sign;
  if (digitCount > 3 || i == n || (cell[i] != '.' && cell[i] != ',')) return false;
  const char thousands = cell[i], decimal = thousands == '.' ? ',' : '.';
  for (; i < n && cell[i] == thousands; i += 4, digitCount += 3) {
    if (n - i < 5 || digit(i + 1) > 9 || digit(i + 2) > 9 || digit(i + 3) > 9) return false;
    mantissa = mantissa * 1000 + digit(i + 1) * 100 + digit(i + 2) * 10 + digit(i + 3);
  }
  if (i == n || cell[i] != decimal) return false;
  const std::size_t fraction = n - i - 1;
  if (fraction == 0 || digitCount + fraction > 7) return false;
  for (++i; i < n; ++i) {
    if (digit(i) > 9) return false;
    mantissa = mantissa * 10 + digit(i);
  }
  // As in readPlain: an integer below 2^24 over a power of ten that is a
  // float, one correctly rounded division.
  static constexpr float powers[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f};
  const float magnitude = static_cast<float>(mantissa) / powers[fraction];
  out.value = sign != 0 ? -magnitude : magnitude;
  out.kind = PriceCell::decided;
  out.decimal = decimal;
  return true;
}

// One separator: 1.005 is a thousand and five with '.' grouping
// thousands, else about one.
void readOneSeparator(std::string_view cell, std::string_view body, bool negative, char separator, PriceCell& out) {
  const std::size_t at = body.find(separator);
  const std::string_view whole = body.substr(0, at), fraction = body.substr(at + 1);
  if (fraction.size() == 3 && !whole.empty() && whole.size() <= 3 && whole[0] != '0' && digits(whole) &&
      digits(fraction)) {
    int n = 0;
    std::from_chars(whole.data(), whole.data() + whole.size(), n);
    int f = 0;
    std::from_chars(fraction.data(), fraction.data() + fraction.size(), f);
    out.kind = PriceCell::ambiguous;
    out.value = static_cast<float>(negative ? -(n * 1000 + f) : n * 1000 + f);
    out.separator = separator;
    return;
  }
  out.kind = parseWith(cell, separator, out.value) ? PriceCell::decided : PriceCell::bad;
  out.decimal = separator;
}

// Several separators: thousands, and perhaps a decimal separator last.
void readGrouped(std::string_view body, bool negative, std::size_t dots, std::size_t commas, PriceCell& out) {
  const std::size_t lastSeparator = body.find_last_of(".,");
  const char last = body[lastSeparator];
  const char other = last == '.' ? ',' : '.';
  const bool both = dots > 0 && commas > 0;
  const char thousands = both ? other : last;
  std::string normal(negative ? "-" : "");
  std::string_view whole = body;
  if (both) {
    if ((last == '.' ? dots : commas) != 1) return;
    whole = body.substr(0, lastSeparator);
  }
  if (!grouped(whole, thousands)) return;
  for (char c : whole)
    if (c != thousands) normal += c;
  if (both) {
    const std::string_view fraction = body.substr(lastSeparator + 1);
    if (fraction.empty() || !digits(fraction)) return;
    normal += '.';
    normal += fraction;
  }
  if (!parseWith(normal, '.', out.value)) return;
  out.kind = PriceCell::decided;
  out.decimal = both ? last : other;
}

}  // namespace

bool splitCurrency(std::string_view cell, std::string& sign, std::string& number) {
  const bool negative = !cell.empty() && cell[0] == '-';
  const std::size_t lead = negative ? 1 : 0;
  std::size_t size = signAt(cell, lead);
  std::string_view rest;
  if (size > 0) {
    sign.assign(cell.substr(lead, size));
    rest = trimSpaces(cell.substr(lead + size));
  } else {
    for (std::size_t width = 1; width <= 3; ++width)
      if (cell.size() > width && signAt(cell, cell.size() - width) == width) size = width;
    if (size == 0) return false;
    sign.assign(cell.substr(cell.size() - size));
    rest = trimSpaces(cell.substr(lead, cell.size() - size - lead));
  }
  number.assign(negative ? "-" : "");
  number += rest;
  for (std::size_t k = 0; k < number.size(); ++k)
    if (signAt(number, k) > 0) return false;
  return !rest.empty() && rest[0] != '-' && rest[0] != '+';
}

bool parseFloat(std::string_view text, float& value) { return parseWith(text, '.', value); }

// Member by member into the caller's cell: a whole PriceCell returned
// by value is put together on the stack and stalls store forwarding.
namespace {

// A cell that is neither a plain decimal nor a grouped one of up to 7
// digits.
void readOther(std::string_view cell, PriceCell& out) {
  std::string ungrouped;
  if (cell.find_first_of(" \xC2\xE2") != std::string_view::npos && withoutSpaceGroups(cell, ungrouped)) {
    readPrice(ungrouped, out);
    return;
  }
  if (isGap(cell)) {
    out.kind = PriceCell::gap;
    return;
  }
  if (hasCurrencySign(cell)) {
    out.kind = PriceCell::currency;
    return;
  }
  if (cell.size() > 1 && cell[0] == '+' && cell[1] != '-' && cell[1] != '+') cell.remove_prefix(1);
  const auto dots = static_cast<std::size_t>(std::count(cell.begin(), cell.end(), '.'));
  const auto commas = static_cast<std::size_t>(std::count(cell.begin(), cell.end(), ','));
  const bool negative = !cell.empty() && cell[0] == '-';
  const std::string_view body = cell.substr(negative ? 1 : 0);
  if (dots + commas == 0) out.kind = parseWith(cell, '.', out.value) ? PriceCell::number : PriceCell::bad;
  else if (dots + commas == 1) readOneSeparator(cell, body, negative, dots == 1 ? '.' : ',', out);
  else readGrouped(body, negative, dots, commas, out);
}

}  // namespace

void readPrice(std::string_view cell, PriceCell& out) {
  out = PriceCell();
  if (!readPlain(cell, out) && !readGroupedPlain(cell, out)) readOther(cell, out);
}

void readPrice(std::string_view cell, PriceCell& out, bool& grouped) {
  out = PriceCell();
  if (grouped ? readGroupedPlain(cell, out) : readPlain(cell, out)) return;
  if (grouped ? readPlain(cell, out) : readGroupedPlain(cell, out)) {
    grouped = !grouped;
    return;
  }
  readOther(cell, out);
}

float resolveAmbiguous(float thousands, char separator, char decimal) {
  if (separator != decimal) return thousands;
  char text[32];
  auto end = std::to_chars(text, text + 16, static_cast<long>(thousands)).ptr;
  for (char c : {'e', '-', '3'}) *end++ = c;
  float value = 0.0f;
  parseWith(std::string_view(text, static_cast<std::size_t>(end - text)), '.', value);
  return value;
}

}  // namespace zolt::host
