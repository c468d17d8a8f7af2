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
//
// Once 10^-k is no wider than the range there is such an n, and for every
// k after; before that, there may be one by chance, and at most one, as
// the range is then narrower than 1 / 10^k. The first such k, K, depends
// on the shift alone and on whether the range is 4 wide or 3 (a power of
// two). The n for K (the closest to the value) and whether K - 1 ...
// K - 4 have one are found side by side from the one power 10^K, without
// a step waiting on the k chosen.
struct Widths {
  unsigned first[7][2];  // K by shift 25 ... 31, and range 4 or 3
};
constexpr Widths firstWideEnough() {
  Widths widths{};
  for (unsigned shift = 25; shift <= 31; ++shift)
    for (unsigned narrow = 0; narrow < 2; ++narrow) {
      unsigned k = 0;
      while ((narrow != 0 ? 3 : 4) * powers[k] < (std::uint64_t{1} << shift)) ++k;
      widths.first[shift - 25][narrow] = k;
    }
  return widths;
}
constexpr Widths widths = firstWideEnough();

void shortestFixed(std::uint32_t bits, unsigned& digits, std::uint64_t& number) {
  const std::uint32_t biased = bits >> 23 & 0xFF;
  const std::uint64_t m = (bits & 0x7FFFFF) | 0x800000;
  const unsigned shift = 152 - biased;  // 25 ... 31
  const bool narrow = (bits & 0x7FFFFF) == 0;
  const std::uint64_t v4 = 4 * m, low = v4 - (narrow ? 1 : 2), high = v4 + 2;
  const bool even = (m & 1) == 0;  // a decimal halfway between two floats reads as the even one
  const std::uint64_t mask = (std::uint64_t{1} << shift) - 1, half = std::uint64_t{1} << (shift - 1);
  // The integers n with low <= n 2^shift / 10^k <= high (ends only when
  // even), and the closest to the value, a tie to the even one. In
  // arithmetic on the comparisons, not branches: evenness and the
  // rounding are as good as random, and a branch on them misses half the
  // time.
  const unsigned k0 = widths.first[shift - 25][narrow ? 1 : 0];
  const std::uint64_t lo = low * powers[k0], hi = high * powers[k0], scaled = v4 * powers[k0];
  const std::uint64_t odd = even ? 0 : 1;
  std::uint64_t least = (lo >> shift) + (static_cast<std::uint64_t>((lo & mask) != 0) | odd);
  std::uint64_t most = (hi >> shift) - (static_cast<std::uint64_t>((hi & mask) == 0) & odd);
  const std::uint64_t rest = scaled & mask, below = scaled >> shift;
  const std::uint64_t nearest =
      below + (static_cast<std::uint64_t>(rest > half) | (static_cast<std::uint64_t>(rest == half) & (below & 1)));
  unsigned k = k0;
  // With j digits fewer, the n whose 10^j n are in [least, most]: there
  // is one at the most, most / 10^j, when 10^j times it is not below
  // least. Each holds when the next does; the fewest digits of the four
  // are chosen without branches (in tick data one value in five
  // has two digits fewer than K), and only past them is k searched
  // further, from there.
  const std::uint64_t most1 = most / 10, most2 = most / 100, most3 = most / 1000, most4 = most / 10000;
  const bool one = most1 * 10 >= least, two = most2 * 100 >= least, three = most3 * 1000 >= least;
  if (most4 * 10000 >= least) {
    k -= 4, least = (least + 9999) / 10000, most = most4;
    while (k > 0 && (least + 9) / 10 <= most / 10) --k, least = (least + 9) / 10, most = most / 10;
    digits = k;
    number = most;
    return;
  }
  std::uint64_t n = nearest < least ? least : nearest > most ? most : nearest;
  n = one ? most1 : n;
  n = two ? most2 : n;
  n = three ? most3 : n;
  digits = k - static_cast<unsigned>(one) - static_cast<unsigned>(two) - static_cast<unsigned>(three);
  number = n;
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
  // 1 and -1, the oscillator's value wherever every move in the window
  // is the same way (one value in six, in tick data), without the search
  // for k down to 0.
  if ((bits & 0x7FFFFFFF) == 0x3F800000) {
    *first = '-';
    first += bits >> 31;
    *first = '1';
    return first + 1;
  }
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
