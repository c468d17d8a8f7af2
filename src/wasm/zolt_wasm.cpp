// The WebAssembly module's one export, ZOLT, with the library's contract:
// output[14 .. count-1] written, output[0 .. 13] never touched, nothing read
// or written when count <= 14, nothing kept between calls. Two modules are
// built from this file: one with the SIMD128 kernel, one with the scalar
// kernel for engines without SIMD.
//
// Unlike the native export it also takes overlapping arrays, the same array
// for prices and output included, and gives the values two separate arrays
// would get: code that manages a wasm memory by hand may well pass one
// buffer for both. Such a series is computed in chunks copied to the stack.
#include <zolt.h>

#include <cstdint>

#include "kernels/changes.h"
#include "kernels/kernels.h"
#include "weights.h"

namespace zolt::detail {
void computeSeriesSimd128(const float* prices, std::int32_t count, float* output);
}  // namespace zolt::detail

namespace {

using zolt::detail::windowLength;

#if defined(__wasm_simd128__)
// The SIMD128 kernel writes its NaN results as x86 does itself.
void compute(const float* prices, std::int32_t count, float* output) {
  zolt::detail::computeSeriesSimd128(prices, count, output);
}
#else
// WebAssembly leaves the sign and payload of a computed NaN to the engine
// and the CPU; the x86 builds write 0xffc00000, and so does this module.
constexpr std::uint32_t nanBits = 0xffc00000u;

void compute(const float* prices, std::int32_t count, float* output) {
  zolt::detail::computeSeriesScalar(prices, count, output);
  for (std::int32_t i = windowLength; i < count; ++i)
    if (output[i] != output[i]) __builtin_memcpy(output + i, &nanBits, sizeof nanBits);
}
#endif

// Copies n floats bit for bit, lowest first (correct for overlapping
// ranges when the target is below the source). The module has no C
// library, so no memcpy.
void copyFloats(float* to, const float* from, std::int64_t n) {
  for (std::int64_t i = 0; i < n; ++i) __builtin_memcpy(to + i, from + i, sizeof(float));
}

// Whether change c, from prices[c - 1] to prices[c], is a rise or a fall:
// a bar's window is flat when none of its changes is (changes.h).
bool moving(const float* prices, std::int64_t c) { return zolt::detail::isRiseOrFall(prices[c], prices[c - 1]); }

constexpr int chunkBars = 4096;
constexpr int chunkPrices = chunkBars + windowLength;

// Bars first .. first + bars - 1 into output[0 .. bars - 1], from window[0
// .. bars + 13], a copy of prices[first - 14 .. first + bars - 1]. The
// kernel starts with a held value of 0, so the bars before the window's
// first rise or fall get `held`, bar first - 1's value, instead; from the
// bar whose window holds that change on, the kernel's own held value is
// right. Returns the chunk's last value.
float computeChunk(const float* window, int bars, float held, float* output) {
  float values[chunkPrices];
  compute(window, bars + windowLength, values);
  int firstMoving = 1;
  while (firstMoving < bars + windowLength && !moving(window, firstMoving)) ++firstMoving;
  for (int b = windowLength; b < firstMoving && b < bars + windowLength; ++b) values[b] = held;
  copyFloats(output, values + windowLength, bars);
  return values[bars + windowLength - 1];
}

// Output at or below prices in memory: chunks oldest first. Writing a
// chunk's values overwrites only prices already copied to the window, and
// the window's last 14 prices carry over to the next chunk.
void computeForward(const float* prices, std::int32_t count, float* output) {
  float window[chunkPrices];
  copyFloats(window, prices, windowLength);
  float held = 0.0f;
  for (std::int64_t first = windowLength; first < count; first += chunkBars) {
    const int bars = count - first < chunkBars ? static_cast<int>(count - first) : chunkBars;
    copyFloats(window + windowLength, prices + first, bars);
    held = computeChunk(window, bars, held, output + first);
    copyFloats(window, window + bars, windowLength);
  }
}

// Output above prices: chunks newest first, since writing a chunk
// overwrites only prices at or after its first bar. Bar first - 1 holds the
// value of the last bar before first whose window has a rise or fall: the
// last bar whose window still holds the last such change, 13 bars after
// it, or bar first - 1 if that is earlier. `lastMoving` carries the search
// down from chunk to chunk, so each change is looked at once.
void computeBackward(const float* prices, std::int32_t count, float* output) {
  float window[chunkPrices];
  std::int64_t lastMoving = count;  // not yet searched
  const std::int64_t chunks = (count - windowLength + chunkBars - 1) / chunkBars;
  for (std::int64_t k = chunks - 1; k >= 0; --k) {
    const std::int64_t first = windowLength + k * chunkBars;
    const int bars = count - first < chunkBars ? static_cast<int>(count - first) : chunkBars;
    copyFloats(window, prices + first - windowLength, bars + windowLength);
    float held = 0.0f;
    if (first > windowLength && lastMoving >= first) {
      lastMoving = first - 1;
      while (lastMoving >= 1 && !moving(prices, lastMoving)) --lastMoving;
    }
    if (first > windowLength && lastMoving >= 1) {
      const std::int64_t bar = lastMoving + windowLength - 1 < first - 1 ? lastMoving + windowLength - 1 : first - 1;
      float values[windowLength + 1];
      compute(prices + bar - windowLength, windowLength + 1, values);
      held = values[windowLength];
    }
    computeChunk(window, bars, held, output + first);
  }
}

}  // namespace

extern "C" ZOLT_API void ZOLT(const float* prices, int32_t /*reserved*/, int32_t count, float* output) {
  if (count <= windowLength) return;
  const auto from = reinterpret_cast<std::uintptr_t>(prices);
  const auto to = reinterpret_cast<std::uintptr_t>(output);
  const std::uint64_t bytes = static_cast<std::uint64_t>(count) * sizeof(float);
  if (to >= from + bytes || from >= to + bytes) compute(prices, count, output);
  else if (to <= from) computeForward(prices, count, output);
  else computeBackward(prices, count, output);
}
