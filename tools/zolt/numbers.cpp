#include "numbers.h"

#include <fast_float/fast_float.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <system_error>

namespace zolt::host {
namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool isGap(std::string_view cell) {
  using namespace std::string_view_literals;
  for (std::string_view token : {""sv, "null"sv, "na"sv, "n/a"sv, "-"sv, "#n/a"sv})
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

}  // namespace

bool parseFloat(std::string_view text, float& value) { return parseWith(text, '.', value); }

// Member by member into the caller's cell: a whole PriceCell returned
// by value is put together on the stack and stalls store forwarding.
void readPrice(std::string_view cell, PriceCell& out) {
  out = PriceCell();
  // Most cells are plain decimals such as 1234.5 or -0.25.
  std::size_t dots = 0, dot = 0, digitCount = 0;
  std::uint32_t mantissa = 0;
  bool plain = cell.size() > 1 || (cell.size() == 1 && cell[0] != '-');
  for (std::size_t i = 0; i < cell.size() && plain; ++i) {
    const char c = cell[i];
    if (c == '.') {
      ++dots, dot = i;
    } else if (c >= '0' && c <= '9') {
      // Up to 9 digits fit; only the first 7 are used below.
      if (digitCount++ < 9) mantissa = mantissa * 10 + static_cast<std::uint32_t>(c - '0');
    } else {
      plain = c == '-' && i == 0;
    }
  }
  if (plain && dots <= 1) {
    const std::size_t sign = cell[0] == '-' ? 1 : 0;
    const bool maybeThousands = dots == 1 && cell.size() - dot == 4 && dot > sign && dot - sign <= 3 && cell[sign] != '0';
    if (!maybeThousands) {
      out.decimal = '.';
      const std::size_t fraction = dots == 1 ? cell.size() - dot - 1 : 0;
      // Up to 7 digits make an integer below 2^24, and 10^k up to 10^10 is
      // a float too: one correctly rounded division is then the nearest
      // float to the decimal, as fast_float's would be.
      if (digitCount <= 7 && (dots == 0 || (dot > sign && fraction > 0))) {
        static constexpr float powers[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f};
        const float magnitude = static_cast<float>(mantissa) / powers[fraction];
        out.value = sign != 0 ? -magnitude : magnitude;
        out.kind = dots == 1 ? PriceCell::decided : PriceCell::number;
        return;
      }
      out.kind = parseWith(cell, '.', out.value) ? (dots == 1 ? PriceCell::decided : PriceCell::number) : PriceCell::bad;
      return;
    }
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
  dots = static_cast<std::size_t>(std::count(cell.begin(), cell.end(), '.'));
  const std::size_t commas = static_cast<std::size_t>(std::count(cell.begin(), cell.end(), ','));
  const bool negative = !cell.empty() && cell[0] == '-';
  const std::string_view body = cell.substr(negative ? 1 : 0);
  if (dots + commas == 0) {
    out.kind = parseWith(cell, '.', out.value) ? PriceCell::number : PriceCell::bad;
    return;
  }
  if (dots + commas == 1) {
    const char separator = dots == 1 ? '.' : ',';
    const std::size_t at = body.find(separator);
    const std::string_view whole = body.substr(0, at), fraction = body.substr(at + 1);
    // 1.005 is a thousand and five with '.' grouping thousands, else about one.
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
    return;
  }
  // Several separators: thousands, and perhaps a decimal separator last.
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
  return;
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

char* writeShortest(char* first, float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  const std::uint32_t biased = bits >> 23 & 0xFF;
  // From 2^-6 up to 2, the oscillator's usual values: there std::to_chars
  // writes fixed notation (shorter than scientific), with the fewest digits
  // after the point that still read back as the value, and of those the
  // closest. Found here in 64-bit integers: the value and the bounds of
  // the floats that round to it, scaled by 4 (they are then integers over
  // 2^shift), against n / 10^k.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  const bool shortWay = false;  // the digits below are laid out little-endian
#else
  const bool shortWay = biased >= 121 && biased <= 127;
#endif
  if (!shortWay) return std::to_chars(first, first + 32, value).ptr;
  static constexpr std::uint64_t powers[] = {1,      10,      100,      1000,      10000,      100000,
                                             1000000, 10000000, 100000000, 1000000000, 10000000000, 100000000000};
  const std::uint64_t m = (bits & 0x7FFFFF) | 0x800000;
  const unsigned shift = 152 - biased;  // 25 ... 31
  const std::uint64_t v4 = 4 * m, low = v4 - ((bits & 0x7FFFFF) == 0 ? 1 : 2), high = v4 + 2;
  const bool even = (m & 1) == 0;  // a decimal halfway between two floats reads as the even one
  const std::uint64_t mask = (std::uint64_t{1} << shift) - 1;
  // The integers n with low <= n 2^shift / 10^k <= high (ends only when even).
  const auto range = [&](unsigned k, std::uint64_t& least, std::uint64_t& most) {
    const std::uint64_t lo = low * powers[k], hi = high * powers[k];
    least = even ? (lo >> shift) + ((lo & mask) != 0) : (lo >> shift) + 1;
    most = even ? hi >> shift : (hi >> shift) - ((hi & mask) == 0);
    return least <= most;
  };
  // Once 10^-k is no wider than the range there is such an n, and for every
  // k after; before that, there may be one by chance. The first such k of
  // a range 4 wide, by shift 25 ... 31 (a power of two has 3). The two k
  // before it are tried alongside, without branches, since the chance
  // is high; one more only when both have one.
  static constexpr unsigned wideEnough[] = {7, 8, 8, 8, 9, 9, 9};
  unsigned k = wideEnough[shift - 25];
  while ((high - low) * powers[k] < (std::uint64_t{1} << shift)) ++k;
  std::uint64_t least = 0, most = 0, least1 = 0, most1 = 0, least2 = 0, most2 = 0;
  range(k, least, most);
  const bool one = range(k - 1, least1, most1);
  const bool two = range(k - 2, least2, most2);
  if (two) {
    k -= 2, least = least2, most = most2;
    for (std::uint64_t l = 0, h = 0; k > 0 && range(k - 1, l, h);) --k, least = l, most = h;
  } else {
    k = one ? k - 1 : k;
    least = one ? least1 : least;
    most = one ? most1 : most;
  }
  // The closest to the value, a tie to the even one.
  const std::uint64_t scaled = v4 * powers[k];
  std::uint64_t n = scaled >> shift;
  const std::uint64_t rest = scaled & mask, half = std::uint64_t{1} << (shift - 1);
  n += rest > half || (rest == half && (n & 1) != 0);
  n = n < least ? least : n > most ? most : n;
  // The whole part (0, 1 or 2), the point, and the k digits after it, the
  // latter as ten digits left-aligned (the rest is past the end): stored
  // straight from registers, since reading back digits just stored a
  // byte pair at a time stalls on store forwarding.
  static constexpr char pairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  const std::uint64_t unit = powers[k];
  const std::uint64_t whole = static_cast<std::uint64_t>(n >= unit) + static_cast<std::uint64_t>(n >= 2 * unit);
  const std::uint64_t ten = (n - whole * unit) * powers[10 - k];  // below 10^10
  const std::uint32_t top = static_cast<std::uint32_t>(ten / 100000000);
  const std::uint64_t bottom = ten % 100000000;
  // Eight digits into eight bytes, the first in the lowest: halves of
  // four, quarters of two, then single digits, each lane at once.
  std::uint64_t lanes = bottom / 10000 | (bottom % 10000) << 32;
  std::uint64_t hundreds = (lanes * 10486 >> 20) & 0x0000007F0000007FULL;
  lanes = hundreds | (lanes - hundreds * 100) << 16;
  std::uint64_t tens = (lanes * 103 >> 10) & 0x000F000F000F000FULL;
  lanes = (tens | (lanes - tens * 10) << 8) | 0x3030303030303030ULL;
  char* out = first;
  *out = '-';
  out += bits >> 31;
  out[0] = static_cast<char>('0' + whole);
  out[1] = '.';
  std::memcpy(out + 2, pairs + 2 * top, 2);
  std::memcpy(out + 4, &lanes, 8);
  return out + 1 + (k > 0 ? k + 1 : 0);
}

std::string formatValue(float value, char decimal) {
  char buffer[32];
  std::string text(buffer, writeShortest(buffer, value));
  if (decimal != '.') std::replace(text.begin(), text.end(), '.', decimal);
  return text;
}

}  // namespace zolt::host
