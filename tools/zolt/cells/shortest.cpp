#include "cells/shortest.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>

// From 2^-6 up to 2, the oscillator's usual values, std::to_chars writes
// fixed notation (shorter than scientific), with the fewest digits after
// the point that still read back as the value, and of those the closest.
// They are found here in 64-bit integers: the value and the bounds of the
// floats that round to it, scaled by 4 (they are then integers over
// 2^shift), against n / 10^k.
namespace zolt::host {
namespace {

constexpr std::uint64_t powers[] = {1,         10,         100,         1000,        10000,       100000,
                                    1000000,   10000000,   100000000,   1000000000,  10000000000, 100000000000};

// The fewest digits k after the point, and the digits n (the value is
// about n / 10^k), of a float whose biased exponent is 121 ... 127.
void shortestFixed(std::uint32_t bits, unsigned& digits, std::uint64_t& number) {
  const std::uint32_t biased = bits >> 23 & 0xFF;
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
  };
  // Once 10^-k is no wider than the range there is such an n, and for every
  // k after; before that, there may be one by chance. The first such k of
  // a range 4 wide, by shift 25 ... 31 (a power of two has 3). The two k
  // before it are tried alongside, without branches, since the chance
  // is high; one more only when both have one.
  static constexpr unsigned wideEnough[] = {7, 8, 8, 8, 9, 9, 9};
  unsigned k = wideEnough[shift - 25];
  while ((high - low) * powers[k] < (std::uint64_t{1} << shift)) ++k;
  std::uint64_t least = 0, most = 0;
  range(k, least, most);
  // With a digit fewer, the n whose 10 n are in [least, most]: found from
  // them rather than from the bounds again.
  const std::uint64_t least1 = (least + 9) / 10, most1 = most / 10;
  const std::uint64_t least2 = (least + 99) / 100, most2 = most / 100;
  const bool one = least1 <= most1, two = least2 <= most2;
  if (two) {
    k -= 2, least = least2, most = most2;
    while (k > 0 && (least + 9) / 10 <= most / 10) --k, least = (least + 9) / 10, most = most / 10;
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
  digits = k;
  number = n < least ? least : n > most ? most : n;
}

// The whole part (0, 1 or 2), the point, and the k digits after it of
// n / 10^k, the latter as ten digits left-aligned (the rest is past the
// end): stored straight from registers, since reading back digits just
// stored a byte pair at a time stalls on store forwarding.
char* writeFixed(char* first, bool negative, unsigned k, std::uint64_t n) {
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
  out += negative ? 1 : 0;
  out[0] = static_cast<char>('0' + whole);
  out[1] = '.';
  std::memcpy(out + 2, pairs + 2 * top, 2);
  std::memcpy(out + 4, &lanes, 8);
  return out + 1 + (k > 0 ? k + 1 : 0);
}

}  // namespace

char* writeShortest(char* first, float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  const std::uint32_t biased = bits >> 23 & 0xFF;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  const bool shortWay = false;  // the digits are laid out little-endian
#else
  const bool shortWay = biased >= 121 && biased <= 127;
#endif
  // A NaN is written by its sign alone, as libstdc++ writes it: libc++
  // writes the library's NaN as "-nan(ind)", and the bytes would differ
  // between builds.
  if (biased == 0xFF && (bits & 0x7FFFFF) != 0) {
    const char* text = (bits >> 31) != 0 ? "-nan" : "nan";
    const std::size_t size = std::strlen(text);
    std::memcpy(first, text, size);
    return first + size;
  }
  if (!shortWay) return std::to_chars(first, first + 32, value).ptr;
  unsigned k = 0;
  std::uint64_t n = 0;
  shortestFixed(bits, k, n);
  return writeFixed(first, (bits >> 31) != 0, k, n);
}

std::string formatValue(float value, char decimal) {
  char buffer[32];
  std::string text(buffer, writeShortest(buffer, value));
  if (decimal != '.') std::replace(text.begin(), text.end(), '.', decimal);
  return text;
}

}  // namespace zolt::host
