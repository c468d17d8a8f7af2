// What the reader needs beyond Debian's wasi-libc and libc++ for wasm32.
//
// The one compiler run-time function libc++ calls that Debian ships no
// wasm32 run-time library for: __multi3, a 128-bit product (in
// std::to_chars), built here from 32-bit halves, as compiler-rt does.
#include <cstdint>

extern "C" __int128 __multi3(__int128 a, __int128 b);

extern "C" __int128 __multi3(__int128 a, __int128 b) {
  using u64 = std::uint64_t;
  const u64 aLow = static_cast<u64>(a), bLow = static_cast<u64>(b);
  const u64 aHigh = static_cast<u64>(static_cast<unsigned __int128>(a) >> 64);
  const u64 bHigh = static_cast<u64>(static_cast<unsigned __int128>(b) >> 64);
  // aLow * bLow in full, from 32-bit halves.
  const u64 mask = 0xffffffffu;
  const u64 ll = (aLow & mask) * (bLow & mask);
  const u64 lh = (aLow & mask) * (bLow >> 32);
  const u64 hl = (aLow >> 32) * (bLow & mask);
  const u64 hh = (aLow >> 32) * (bLow >> 32);
  const u64 middle = (ll >> 32) + (lh & mask) + (hl & mask);
  const u64 low = (middle << 32) | (ll & mask);
  const u64 high = hh + (lh >> 32) + (hl >> 32) + (middle >> 32) + aLow * bHigh + aHigh * bLow;
  return static_cast<__int128>((static_cast<unsigned __int128>(high) << 64) | low);
}
