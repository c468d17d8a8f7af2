// Bit masks of a character's places in a 64-byte block, for finding line
// ends and delimiters a block at a time.
#ifndef ZOLT_TOOLS_READER_MASKS_H
#define ZOLT_TOOLS_READER_MASKS_H

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zolt::host {

#if defined(__SSE2__)
// Bits 16k .. 16k + 15 set where the 16 bytes equal the pattern's.
inline std::uint64_t laneMask(__m128i bytes, __m128i pattern, int k) {
  return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, pattern))))
         << (16 * k);
}
#endif

// Bit k set where s[k] == c, for the 64 bytes at s (which must all be
// readable).
inline std::uint64_t maskOf(const char* s, char c) {
#if defined(__SSE2__)
  const __m128i pattern = _mm_set1_epi8(c);
  std::uint64_t mask = 0;
  for (int k = 0; k < 4; ++k) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16 * k));
    mask |= laneMask(bytes, pattern, k);
  }
  return mask;
#else
  std::uint64_t mask = 0;
  for (unsigned k = 0; k < 64; ++k) mask |= static_cast<std::uint64_t>(s[k] == c) << k;
  return mask;
#endif
}

// maskOf for two characters at once, the bytes loaded once.
inline void masksOf(const char* s, char a, char b, std::uint64_t& maskA, std::uint64_t& maskB) {
#if defined(__SSE2__)
  const __m128i patternA = _mm_set1_epi8(a), patternB = _mm_set1_epi8(b);
  std::uint64_t ma = 0, mb = 0;
  for (int k = 0; k < 4; ++k) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16 * k));
    ma |= laneMask(bytes, patternA, k);
    mb |= laneMask(bytes, patternB, k);
  }
  maskA = ma;
  maskB = mb;
#else
  maskA = maskOf(s, a);
  maskB = maskOf(s, b);
#endif
}

// maskOf for three characters at once, the bytes loaded once.
inline void masksOf(const char* s, char a, char b, char c, std::uint64_t& maskA, std::uint64_t& maskB,
                    std::uint64_t& maskC) {
#if defined(__SSE2__)
  const __m128i patternA = _mm_set1_epi8(a), patternB = _mm_set1_epi8(b), patternC = _mm_set1_epi8(c);
  std::uint64_t ma = 0, mb = 0, mc = 0;
  for (int k = 0; k < 4; ++k) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16 * k));
    ma |= laneMask(bytes, patternA, k);
    mb |= laneMask(bytes, patternB, k);
    mc |= laneMask(bytes, patternC, k);
  }
  maskA = ma;
  maskB = mb;
  maskC = mc;
#else
  std::uint64_t ma = 0, mb = 0, mc = 0;
  for (unsigned k = 0; k < 64; ++k) {
    ma |= static_cast<std::uint64_t>(s[k] == a) << k;
    mb |= static_cast<std::uint64_t>(s[k] == b) << k;
    mc |= static_cast<std::uint64_t>(s[k] == c) << k;
  }
  maskA = ma;
  maskB = mb;
  maskC = mc;
#endif
}

// Bit k set where an odd number of the bits 0 ... k of `mask` are: the
// places inside quotes, for a mask of quotes.
inline std::uint64_t prefixXor(std::uint64_t mask) {
  mask ^= mask << 1;
  mask ^= mask << 2;
  mask ^= mask << 4;
  mask ^= mask << 8;
  mask ^= mask << 16;
  mask ^= mask << 32;
  return mask;
}

inline unsigned bitCount(std::uint64_t mask) {
#if defined(__GNUC__)
  return static_cast<unsigned>(__builtin_popcountll(mask));
#else
  unsigned n = 0;
  for (; mask != 0; mask &= mask - 1) ++n;
  return n;
#endif
}

inline unsigned lowestBit(std::uint64_t mask) {
#if defined(__GNUC__)
  return static_cast<unsigned>(__builtin_ctzll(mask));
#else
  unsigned k = 0;
  while ((mask & 1) == 0) mask >>= 1, ++k;
  return k;
#endif
}

}  // namespace zolt::host

#endif
