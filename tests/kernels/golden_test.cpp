// Outputs recorded from the Linux x86-64 build on a fixed set of seeded
// series. Every build, on every platform, must reproduce them bit for bit:
// a backtest must not change when the library does.
//
// To record them again (only when the definition itself changes), run this
// test with ZOLT_WRITE_GOLDEN set to the file to write.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "implementations.h"
#include "random_series.h"

namespace {

using zolt::test::Implementation;

// FNV-1a over the little-endian bytes of every computed bar's bits.
std::uint64_t fingerprint(const std::vector<float>& output) {
  std::uint64_t hash = 0xcbf29ce484222325u;
  for (std::size_t i = ZOLT_FIRST_INDEX; i < output.size(); ++i) {
    const std::uint32_t bits = zolt::test::bitsOf(output[i]);
    for (int shift = 0; shift < 32; shift += 8) {
      hash ^= (bits >> shift) & 0xffu;
      hash *= 0x100000001b3u;
    }
  }
  return hash;
}

struct Recorded {
  std::string kind;
  std::uint64_t seed = 0;
  std::size_t count = 0;
  std::uint64_t hash = 0;
};

std::vector<float> seriesFor(const std::string& kind, std::uint64_t seed, std::size_t count) {
  for (const auto& k : zolt::test::seriesKinds) {
    if (kind == k.name) {
      zolt::test::Random random(seed);
      return k.make(random, count);
    }
  }
  ADD_FAILURE() << "unknown series kind " << kind;
  return {};
}

std::string line(const Recorded& r) {
  std::ostringstream text;
  text << r.kind << ' ' << r.seed << ' ' << r.count << ' ' << std::hex << r.hash;
  return text.str();
}

std::vector<Recorded> read(const char* path) {
  std::ifstream in(path);
  std::vector<Recorded> records;
  std::string text;
  while (std::getline(in, text)) {
    if (text.empty() || text[0] == '#') continue;
    std::istringstream fields(text);
    Recorded r;
    fields >> r.kind >> r.seed >> r.count >> std::hex >> r.hash;
    records.push_back(r);
  }
  return records;
}

std::uint64_t hashWith(const Implementation& implementation, const Recorded& r) {
  const std::vector<float> prices = seriesFor(r.kind, r.seed, r.count);
  std::vector<float> output(r.count, 0.0f);
  implementation.compute(prices.data(), static_cast<std::int32_t>(r.count), output.data());
  return fingerprint(output);
}

class Golden : public testing::TestWithParam<Implementation> {};

TEST_P(Golden, EveryRecordedSeriesGivesTheRecordedBits) {
  if (const char* target = std::getenv("ZOLT_WRITE_GOLDEN"); target != nullptr && GetParam().name == "ZOLT") {
    std::ofstream out(target);
    out << "# kind seed count fnv1a64: outputs of ZOLT on seeded series (tests/support/random_series.h)\n";
    for (const auto& kind : zolt::test::seriesKinds) {
      for (std::uint64_t seed = 1; seed <= 25; ++seed) {
        zolt::test::Random sizes(seed);
        Recorded r{kind.name, seed * 7919u, 15 + sizes.below(3000), 0};
        r.hash = hashWith(GetParam(), r);
        out << line(r) << '\n';
      }
    }
    out << line({"randomWalk", 1, 1'000'000, hashWith(GetParam(), {"randomWalk", 1, 1'000'000, 0})}) << '\n';
  }
  const std::vector<Recorded> records = read(ZOLT_GOLDEN_FILE);
  ASSERT_GT(records.size(), 100u) << "cannot read " << ZOLT_GOLDEN_FILE;
  for (const Recorded& r : records) {
    Recorded actual = r;
    actual.hash = hashWith(GetParam(), r);
    EXPECT_EQ(line(actual), line(r));
  }
}

INSTANTIATE_TEST_SUITE_P(All, Golden, testing::ValuesIn(zolt::test::implementations()),
                         zolt::test::parameterName);

}  // namespace
