// Seeded price series for tests, the same on every platform: they come from
// SplitMix64 and integer arithmetic, not from <random>'s distributions,
// whose output the standard leaves to each library.
#ifndef ZOLT_TESTS_RANDOM_SERIES_H
#define ZOLT_TESTS_RANDOM_SERIES_H

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace zolt::test {

class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}

  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15u);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    return z ^ (z >> 31);
  }
  // A whole number in 0 .. bound-1.
  std::uint32_t below(std::uint32_t bound) { return static_cast<std::uint32_t>(next() % bound); }
  // A float in [-1, 1) with 24 random bits.
  float unit() { return static_cast<float>(static_cast<std::int32_t>(next() >> 40) - (1 << 23)) * 0x1p-23f; }

 private:
  std::uint64_t state_;
};

inline float fromBits(std::uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

inline std::uint32_t bitsOf(float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// A random walk around 100 with runs of unchanged prices, as on quiet days.
inline std::vector<float> randomWalk(Random& random, std::size_t count) {
  std::vector<float> prices(count);
  float price = 100.0f;
  for (float& p : prices) {
    if (random.below(4) != 0) price += random.unit();
    p = price;
  }
  return prices;
}

// A walk salted with what real data and hostile hosts pass: NaN, both
// infinities, values that overflow a float when subtracted, tiny and
// denormal values, signed zeros and negative prices.
inline std::vector<float> hostileSeries(Random& random, std::size_t count) {
  const float specials[] = {
      std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
      std::numeric_limits<float>::infinity(),  -std::numeric_limits<float>::infinity(),
      3.0e38f, -3.0e38f, std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
      1.0e-30f, -1.0e-30f, std::numeric_limits<float>::denorm_min(), 1.0e-40f, -1.0e-40f,
      0.0f, -0.0f, -100.0f, 1.0f};
  std::vector<float> prices = randomWalk(random, count);
  for (float& p : prices) {
    switch (random.below(8)) {
      case 0: p = specials[random.below(sizeof specials / sizeof specials[0])]; break;
      case 1: p = -p; break;
      case 2: p *= 1.0e-38f; break;
      default: break;
    }
  }
  return prices;
}

// Every float bit pattern is as likely as any other: NaN payloads too.
inline std::vector<float> randomBits(Random& random, std::size_t count) {
  std::vector<float> prices(count);
  for (float& p : prices) p = fromBits(static_cast<std::uint32_t>(random.next()));
  return prices;
}

// Small whole numbers: many ties, equal rises and falls, exact cancellation.
inline std::vector<float> smallIntegers(Random& random, std::size_t count) {
  std::vector<float> prices(count);
  for (float& p : prices) p = static_cast<float>(random.below(5));
  return prices;
}

struct SeriesKind {
  const char* name;
  std::vector<float> (*make)(Random&, std::size_t);
};

inline const SeriesKind seriesKinds[] = {
    {"randomWalk", randomWalk},
    {"hostileSeries", hostileSeries},
    {"randomBits", randomBits},
    {"smallIntegers", smallIntegers},
};

}  // namespace zolt::test

#endif
