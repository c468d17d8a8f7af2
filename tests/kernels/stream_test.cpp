// The live-data stream (include/zolt_stream.h) against the batch: whatever
// a stream went through (opened on part of a series, updated, peeked at,
// copied, saved and restored), each value it gives is the bits ZOLT gives
// that bar on the whole series, NaN bits included. ZOLT is the library's
// export, linked as a host links it (on Windows through ZOLT.dll's import
// library), both for the stream and for the batch.
#include <gtest/gtest.h>
#include <zolt.h>
#include <zolt_stream.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif
#if defined(__SSE2__) || defined(_M_X64)
#include <xmmintrin.h>
#define ZOLT_TEST_HAS_MXCSR 1
#endif

#include "guarded.h"
#include "random_series.h"

// stream_c.c: the same header compiled as C.
extern "C" int zolt_stream_replay_in_c(const float* prices, std::int64_t count, std::int64_t opened, float* values);

namespace {

using zolt::test::bitsOf;
using zolt::test::Flush;
using zolt::test::fromBits;
using zolt::test::GuardedFloats;
using zolt::test::Random;
using Series = std::vector<float>;
using Bytes = std::vector<unsigned char>;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float denormal = std::numeric_limits<float>::denorm_min();
constexpr float largest = std::numeric_limits<float>::max();
const float noValue = fromBits(0x7fa5a5a5u);  // a signalling NaN no result can be

Series batch(const Series& prices) {
  Series values(prices.size(), noValue);
  ZOLT(prices.data(), 0, static_cast<std::int32_t>(prices.size()), values.data());
  return values;
}

std::string hex(float value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(bitsOf(value)));
  return text;
}

Series repeat(std::size_t n, float value) { return Series(n, value); }

Series ramp(std::size_t n, float start, float step) {
  Series values(n);
  for (std::size_t i = 0; i < n; ++i) values[i] = start + step * static_cast<float>(i);
  return values;
}

// The stream's window, oldest first, as its fields give it.
Series window(const zolt_stream& stream) {
  const float* first = stream.ring + stream.newest + 1;
  return Series(first, first + ZOLT_STREAM_WINDOW);
}

Series concat(std::initializer_list<Series> parts) {
  Series all;
  for (const Series& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// What the stream says of bar `bar` (whether it has a value, and the
// value), against the batch.
testing::AssertionResult asBatch(int has, float value, const Series& expected, std::size_t bar) {
  const int batchHas = bar >= ZOLT_FIRST_INDEX ? 1 : 0;
  if (has != batchHas)
    return testing::AssertionFailure() << "bar " << bar << ": has a value " << has << ", the batch " << batchHas;
  if (has && bitsOf(value) != bitsOf(expected[bar]))
    return testing::AssertionFailure() << "bar " << bar << ": " << hex(value) << ", the batch " << hex(expected[bar]);
  return testing::AssertionSuccess();
}

// Opens a stream on prices[0 .. opened-1] and updates it with the rest. At
// every bar peek gives what update then gives and changes no byte of the
// stream, and update and value give the batch's bits.
testing::AssertionResult replay(const Series& prices, const Series& expected, std::size_t opened) {
  zolt_stream stream;
  zolt_stream_open(&stream, prices.data(), static_cast<std::int64_t>(opened));
  float value = noValue;
  if (stream.bars != opened) return testing::AssertionFailure() << "opened on " << opened << ": bars " << stream.bars;
  if (opened == 0) {
    if (zolt_stream_value(&stream, &value) != 0) return testing::AssertionFailure() << "an empty stream has a value";
  } else {
    const int has = zolt_stream_value(&stream, &value);
    if (testing::AssertionResult same = asBatch(has, value, expected, opened - 1); !same) return same << " as opened";
  }
  for (std::size_t bar = opened; bar < prices.size(); ++bar) {
    const zolt_stream before = stream;
    float peeked = noValue;
    const int peekHas = zolt_stream_peek(&stream, prices[bar], &peeked);
    if (std::memcmp(&before, &stream, sizeof stream) != 0)
      return testing::AssertionFailure() << "peek changed the stream at bar " << bar;
    float updated = noValue;
    const int has = zolt_stream_update(&stream, prices[bar], &updated);
    if (testing::AssertionResult same = asBatch(has, updated, expected, bar); !same)
      return same << " from update, opened on " << opened << " bars";
    if (peekHas != has || bitsOf(peeked) != bitsOf(updated))
      return testing::AssertionFailure() << "bar " << bar << ": peek gave " << hex(peeked) << ", update "
                                         << hex(updated) << ", opened on " << opened << " bars";
    value = noValue;
    const int valueHas = zolt_stream_value(&stream, &value);
    if (testing::AssertionResult same = asBatch(valueHas, value, expected, bar); !same)
      return same << " from value, opened on " << opened << " bars";
  }
  return testing::AssertionSuccess();
}

// The same through the C build of the header, which also saves and
// restores the stream after every bar.
testing::AssertionResult replayInC(const Series& prices, const Series& expected, std::size_t opened) {
  Series values(prices.size(), noValue);
  const int failedAt = zolt_stream_replay_in_c(prices.data(), static_cast<std::int64_t>(prices.size()),
                                               static_cast<std::int64_t>(opened), values.data());
  if (failedAt != 0) return testing::AssertionFailure() << "in C, peek or restore failed at bar " << -failedAt - 1;
  for (std::size_t bar = opened == 0 ? 0 : opened - 1; bar < prices.size(); ++bar)
    if (bar >= ZOLT_FIRST_INDEX && bitsOf(values[bar]) != bitsOf(expected[bar]))
      return testing::AssertionFailure() << "in C, bar " << bar << ": " << hex(values[bar]) << ", the batch "
                                         << hex(expected[bar]) << ", opened on " << opened << " bars";
  return testing::AssertionSuccess();
}

// A window with changes whose value is exactly +0.0: a rise of 1 at j = 1
// against falls at j = 4, 7 and 10 whose weighted sum rounds to the same
// double (the NaN prices keep the changes apart). A stream that took +0.0
// for a window without change would repeat the value before it instead.
const Series balancedWindow = {0.0f, 0.0f,           0.0f, nan, 0x1.aafdb0p-60f, 0.0f, nan, 0x1.e805eap-31f,
                               0.0f, nan,            0x1.409afcp-4f, 0.0f, nan, 0.0f, 1.0f};

struct EdgeSeries {
  const char* name;
  Series prices;
};

// Where a window has no change, or nearly none, and what makes a change
// or not: each after changes that leave a value other than 0 to repeat.
const std::vector<EdgeSeries>& edgeSeries() {
  static const std::vector<EdgeSeries> series = {
      {"flatFromTheStart", repeat(40, 5.0f)},
      {"allNaN", repeat(40, nan)},
      // Longer than the opening's chunk of bars.
      {"riseThenFlatFor300Bars", concat({{1.0f}, repeat(300, 2.0f)})},
      {"fallThenNaNAndEqualPrices",
       concat({ramp(15, 20.0f, -1.0f), {nan, 5.0f, nan, 5.0f, 5.0f, nan, nan, 5.0f}, repeat(20, 5.0f)})},
      {"signedZerosAfterAFall",
       concat({ramp(16, 8.0f, -0.5f), {-0.0f, 0.0f, -0.0f, -0.0f, 0.0f}, repeat(20, -0.0f), repeat(5, 0.0f)})},
      {"denormalChangesAndDenormalRuns",
       concat({repeat(20, 0.0f), {denormal}, repeat(20, denormal), {-denormal}, repeat(20, -denormal),
               {1.0e-40f, -0.0f}, repeat(20, 1.0e-40f)})},
      {"infinitiesThenFlat",
       concat({ramp(16, 1.0f, 1.0f), {inf}, repeat(20, inf), {-inf}, repeat(20, -inf), {5.0f}, repeat(20, 5.0f)})},
      {"overflowingDifferencesThenFlat",
       concat({ramp(15, 1.0f, 1.0f), {3.0e38f, -3.0e38f, 3.0e38f}, repeat(20, 3.0e38f), {-largest, largest},
               repeat(20, largest), ramp(20, 1.0f, 1.0f)})},
      {"nanPayloadsInAFlatRun",
       concat({ramp(16, 1.0f, 1.0f),
               {fromBits(0x7fc00001u), 16.0f, fromBits(0xffc00000u), 16.0f, fromBits(0x7f800001u), 16.0f, 16.0f},
               repeat(20, 16.0f), {fromBits(0xffffffffu)}, repeat(20, 16.0f)})},
      // After the balanced window, +0.0 is the value that is repeated.
      {"balancedWindowAfterRisesThenFlat",
       concat({ramp(20, 1.0f, 1.0f), balancedWindow, repeat(300, 1.0f), ramp(5, 2.0f, 1.0f)})},
  };
  return series;
}

TEST(StreamEdgeCases, TheBalancedWindowHasTheValuePlusZero) {
  const Series prices = concat({ramp(20, 1.0f, 1.0f), balancedWindow});
  const Series values = batch(prices);
  EXPECT_NE(bitsOf(values[prices.size() - 2]), 0u);
  EXPECT_EQ(bitsOf(values.back()), 0u);
}

// Opened at every bar of each series, then updated to its end.
TEST(StreamEdgeCases, GiveTheBatchBitsOpenedAnywhere) {
  for (const EdgeSeries& edge : edgeSeries()) {
    SCOPED_TRACE(edge.name);
    const Series expected = batch(edge.prices);
    for (std::size_t opened = 0; opened <= edge.prices.size(); ++opened) {
      ASSERT_TRUE(replay(edge.prices, expected, opened));
      ASSERT_TRUE(replayInC(edge.prices, expected, opened));
    }
  }
}

#if defined(ZOLT_TEST_HAS_MXCSR)
// The host's flush-to-zero, denormals-are-zero and rounding change no
// value: to the host's settings a denormal price equals 0.
TEST(StreamEdgeCases, HostFloatSettingsChangeNothing) {
  const Series prices =
      concat({repeat(20, 0.0f), {denormal}, repeat(20, denormal), {fromBits(2u), 0.0f}, repeat(20, -0.0f),
              {-denormal}, repeat(20, -denormal), ramp(16, 1.0f, 1.0e-39f)});
  const Series expected = batch(prices);
  const unsigned host = _mm_getcsr();
  _mm_setcsr(0x8040u | 0x6000u | 0x1f80u);  // flush to zero, denormals are zero, round toward zero
  std::vector<testing::AssertionResult> results;
  for (std::size_t opened = 0; opened <= prices.size(); opened += 7) results.push_back(replay(prices, expected, opened));
  _mm_setcsr(host);
  for (const testing::AssertionResult& result : results) EXPECT_TRUE(result);
}
#endif

// Quiet and broken data: a walk with runs of unchanged prices, some longer
// than the opening's chunk of bars, runs of NaN and of signed zeros, both
// infinities, denormals and prices whose differences overflow.
Series flatRuns(Random& random, std::size_t count) {
  const float specials[] = {nan,      fromBits(0xffc00000u), inf,       -inf, 3.0e38f, -3.0e38f, largest,
                            -largest, denormal,              -denormal, 1.0e-40f, 0.0f, -0.0f};
  Series prices;
  float price = 100.0f;
  while (prices.size() < count) {
    const std::uint32_t length = 1 + random.below(random.below(4) == 0 ? 300 : 20);
    switch (random.below(6)) {
      case 0:
        prices.insert(prices.end(), length, price);
        break;
      case 1:
        prices.insert(prices.end(), length, nan);
        break;
      case 2:
        price = specials[random.below(sizeof specials / sizeof specials[0])];
        prices.insert(prices.end(), length, price);
        if (!(price - price == 0.0f)) price = 100.0f;
        break;
      case 3:
        for (std::uint32_t i = 0; i < length; ++i) prices.push_back(random.below(2) ? 0.0f : -0.0f);
        break;
      default:
        for (std::uint32_t i = 0; i < length; ++i) prices.push_back(price += random.unit());
        break;
    }
  }
  prices.resize(count);
  return prices;
}

struct Kind {
  const char* name;
  Series (*make)(Random&, std::size_t);
};

std::vector<Kind> kinds() {
  std::vector<Kind> all = {{"flatRuns", flatRuns}};
  for (const zolt::test::SeriesKind& kind : zolt::test::seriesKinds) all.push_back({kind.name, kind.make});
  return all;
}

// Random series opened at the first bars and at random ones, then updated.
TEST(StreamRandomSeries, GiveTheBatchBits) {
  for (const Kind& kind : kinds()) {
    for (std::uint64_t seed = 1; seed <= 3; ++seed) {
      SCOPED_TRACE(std::string(kind.name) + " seed " + std::to_string(seed));
      Random random(seed);
      const Series prices = kind.make(random, 3000);
      const Series expected = batch(prices);
      std::vector<std::size_t> openings = {prices.size()};
      for (std::size_t opened = 0; opened <= 16; ++opened) openings.push_back(opened);
      for (int i = 0; i < 8; ++i) openings.push_back(random.below(static_cast<std::uint32_t>(prices.size())));
      for (const std::size_t opened : openings) {
        ASSERT_TRUE(replay(prices, expected, opened));
        ASSERT_TRUE(replayInC(prices, expected, opened));
      }
    }
  }
}

TEST(StreamOpen, HistoriesOfTheFirstLengths) {
  Random random(11);
  const Series prices = flatRuns(random, 60);
  const Series expected = batch(prices);
  const std::size_t lengths[] = {0, 1, 14, 15, 16};
  for (const std::size_t length : lengths) {
    SCOPED_TRACE("history of " + std::to_string(length));
    zolt_stream stream;
    std::memset(&stream, 0xa5, sizeof stream);
    zolt_stream_open(&stream, length == 0 ? nullptr : prices.data(), static_cast<std::int64_t>(length));
    EXPECT_EQ(stream.bars, length);
    EXPECT_EQ(zolt_stream_has_value(&stream), length >= 15 ? 1 : 0);
    EXPECT_EQ(stream.flat, 0u);
    EXPECT_EQ(stream.unused, 0u);
    // The prices it keeps are the history's last, at the end, after zeros.
    const std::size_t kept = length < 15 ? length : 15;
    ASSERT_LT(stream.newest, 15u);
    const Series held = window(stream);
    for (std::size_t i = 0; i < 15 - kept; ++i) EXPECT_EQ(bitsOf(held[i]), 0u) << "price " << i;
    for (std::size_t i = 0; i < kept; ++i)
      EXPECT_EQ(bitsOf(held[15 - kept + i]), bitsOf(prices[length - kept + i])) << "price " << i;
    EXPECT_TRUE(replay(prices, expected, length));
  }
  // A negative count is no history, and the prices are not read.
  zolt_stream stream;
  zolt_stream_open(&stream, GuardedFloats::noAccessPage(), -5);
  EXPECT_EQ(stream.bars, 0u);
  EXPECT_EQ(zolt_stream_has_value(&stream), 0);
}

// A copy made by assignment and the original, updated in turns with
// different prices, each give the batch of their own series.
TEST(StreamCopy, MovesOnByItself) {
  Random random(5);
  const Series original = flatRuns(random, 900);
  Series other = original;
  for (std::size_t i = 450; i < other.size(); ++i) other[i] = random.below(3) ? 100.0f + random.unit() : other[i - 1];
  const Series expectedOriginal = batch(original);
  const Series expectedOther = batch(other);
  zolt_stream stream;
  zolt_stream_open(&stream, original.data(), 450);
  zolt_stream copy = stream;
  for (std::size_t bar = 450; bar < original.size(); ++bar) {
    float value = noValue;
    int has = zolt_stream_update(&stream, original[bar], &value);
    ASSERT_TRUE(asBatch(has, value, expectedOriginal, bar));
    value = noValue;
    has = zolt_stream_update(&copy, other[bar], &value);
    ASSERT_TRUE(asBatch(has, value, expectedOther, bar));
  }
}

// Saved and restored after every bar, into a stream filled with junk, a
// stream goes on with the batch's bits.
TEST(StreamSaved, RestoredAfterEveryBarGoesOnTheSame) {
  Random random(3);
  const Series prices = concat({flatRuns(random, 1500), {fromBits(0x7f800001u)}, balancedWindow, repeat(40, 1.0f)});
  const Series expected = batch(prices);
  zolt_stream stream;
  zolt_stream_open(&stream, nullptr, 0);
  unsigned char saved[ZOLT_STREAM_SAVED_SIZE];
  for (std::size_t bar = 0; bar < prices.size(); ++bar) {
    float value = noValue;
    const int has = zolt_stream_update(&stream, prices[bar], &value);
    ASSERT_TRUE(asBatch(has, value, expected, bar));
    ASSERT_EQ(zolt_stream_save(&stream, saved, sizeof saved), ZOLT_STREAM_OK);
    zolt_stream restored;
    std::memset(&restored, 0xa5, sizeof restored);
    ASSERT_EQ(zolt_stream_restore(&restored, saved, sizeof saved), ZOLT_STREAM_OK);
    const Series windowBefore = window(stream);
    const Series windowAfter = window(restored);
    ASSERT_EQ(std::memcmp(windowAfter.data(), windowBefore.data(), sizeof(float) * ZOLT_STREAM_WINDOW), 0) << "bar " << bar;
    ASSERT_EQ(bitsOf(restored.value), bitsOf(stream.value)) << "bar " << bar;
    ASSERT_EQ(restored.bars, stream.bars);
    ASSERT_EQ(restored.flat, 0u);
    ASSERT_EQ(restored.unused, 0u);
    stream = restored;
  }
}

// The saved bytes are the same on every platform: little-endian fields at
// fixed offsets, and zlib's CRC-32.
TEST(StreamSaved, LayoutIsFixedAndLittleEndian) {
  const Series prices = ramp(16, 1.0f, 1.0f);
  zolt_stream stream;
  zolt_stream_open(&stream, prices.data(), 16);
  Bytes saved(ZOLT_STREAM_SAVED_SIZE);
  ASSERT_EQ(zolt_stream_save(&stream, saved.data(), saved.size()), ZOLT_STREAM_OK);
  const Bytes expected = {
      'z', 'o', 'l', 't', 'S', 'T', 'R', 'M',         // magic
      0x01, 0x00, 0x00, 0x00,                         // version 1
      0x00, 0x00, 0x80, 0x3f,                         // value 1.0f
      0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 16 bars
      0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x40, 0x40, 0x00, 0x00, 0x80, 0x40, 0x00, 0x00, 0xa0, 0x40,  // 2 .. 5
      0x00, 0x00, 0xc0, 0x40, 0x00, 0x00, 0xe0, 0x40, 0x00, 0x00, 0x00, 0x41, 0x00, 0x00, 0x10, 0x41,  // 6 .. 9
      0x00, 0x00, 0x20, 0x41, 0x00, 0x00, 0x30, 0x41, 0x00, 0x00, 0x40, 0x41, 0x00, 0x00, 0x50, 0x41,  // 10 .. 13
      0x00, 0x00, 0x60, 0x41, 0x00, 0x00, 0x70, 0x41, 0x00, 0x00, 0x80, 0x41,                          // 14 .. 16
      0xe8, 0xea, 0x07, 0x62,  // CRC-32
  };
  EXPECT_EQ(saved, expected);
}

// `bytes` placed so that the byte after the last is on a no-access page.
class GuardedBytes {
 public:
  explicit GuardedBytes(const Bytes& bytes) : floats_(bytes.size() / sizeof(float) + 1, Flush::back), size_(bytes.size()) {
    if (size_ != 0) std::memcpy(data(), bytes.data(), size_);
  }
  unsigned char* data() { return reinterpret_cast<unsigned char*>(floats_.data() + floats_.size()) - size_; }
  std::size_t size() const { return size_; }

 private:
  GuardedFloats floats_;
  std::size_t size_;
};

std::uint32_t crc32(const unsigned char* bytes, std::size_t size) {
  std::uint32_t crc = 0xffffffffu;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1u) ? (crc >> 1) ^ 0xedb88320u : crc >> 1;
  }
  return ~crc;
}

void put32(Bytes& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(value >> (8 * i));
}

// A saved stream with its fields changed as `change` says and, when the
// layout is long enough, the checksum made right again.
template <typename Change>
Bytes craft(Change change) {
  const Series prices = ramp(20, 1.0f, 1.0f);
  zolt_stream stream;
  zolt_stream_open(&stream, prices.data(), 20);
  Bytes bytes(ZOLT_STREAM_SAVED_SIZE);
  zolt_stream_save(&stream, bytes.data(), bytes.size());
  change(bytes);
  if (bytes.size() >= ZOLT_STREAM_SAVED_SIZE) put32(bytes, 84, crc32(bytes.data(), 84));
  return bytes;
}

Bytes savedStream() {
  return craft([](Bytes&) {});
}

// A stream to restore into, and whether a refused restore left it alone.
struct Target {
  Target() {
    Random random(9);
    const Series prices = flatRuns(random, 100);
    zolt_stream_open(&stream, prices.data(), 100);
    copy = stream;
  }
  bool untouched() const { return std::memcmp(&stream, &copy, sizeof stream) == 0; }
  zolt_stream stream;
  zolt_stream copy;
};

struct Refusal {
  const char* name;
  Bytes bytes;
  int expected;
};

TEST(StreamRestore, RefusesWhatIsNotASavedStream) {
  const std::vector<Refusal> refusals = {
      {"empty", {}, ZOLT_STREAM_ERROR_SHORT},
      {"shorterThanTheMagic", {'z', 'o', 'l', 't', 'S', 'T', 'R'}, ZOLT_STREAM_ERROR_SHORT},
      {"shortAndForeign", {'P', 'K', 3, 4}, ZOLT_STREAM_ERROR_SHORT},
      {"zeros", Bytes(ZOLT_STREAM_SAVED_SIZE, 0), ZOLT_STREAM_ERROR_FOREIGN},
      {"magicInLowerCase", craft([](Bytes& b) { b[4] = 's'; b[5] = 't'; b[6] = 'r'; b[7] = 'm'; }),
       ZOLT_STREAM_ERROR_FOREIGN},
      {"foreignWithoutAVersion", {'%', 'P', 'D', 'F', '-', '1', '.', '7'}, ZOLT_STREAM_ERROR_FOREIGN},
      {"magicAlone", craft([](Bytes& b) { b.resize(8); }), ZOLT_STREAM_ERROR_SHORT},
      {"version0", craft([](Bytes& b) { put32(b, 8, 0); }), ZOLT_STREAM_ERROR_VERSION},
      {"version2", craft([](Bytes& b) { put32(b, 8, 2); }), ZOLT_STREAM_ERROR_VERSION},
      {"version1BigEndian", craft([](Bytes& b) { put32(b, 8, 0x01000000u); }), ZOLT_STREAM_ERROR_VERSION},
      // A later layout may be shorter: its version is read first.
      {"version2AndShort", craft([](Bytes& b) { put32(b, 8, 2); b.resize(12); }), ZOLT_STREAM_ERROR_VERSION},
      {"version1Short", craft([](Bytes& b) { b.resize(ZOLT_STREAM_SAVED_SIZE - 1); }), ZOLT_STREAM_ERROR_SHORT},
      {"checksumZero", [] { Bytes b = savedStream(); put32(b, 84, 0); return b; }(), ZOLT_STREAM_ERROR_CORRUPT},
      {"valueBefore15Bars", craft([](Bytes& b) {
         put32(b, 16, 3);
         for (std::size_t at = 24; at < 24 + 12 * 4; ++at) b[at] = 0;
       }),
       ZOLT_STREAM_ERROR_CORRUPT},
      {"priceBeforeTheFirstBar", craft([](Bytes& b) {
         put32(b, 12, 0);
         put32(b, 16, 3);
         for (std::size_t at = 28; at < 24 + 12 * 4; ++at) b[at] = 0;
       }),
       ZOLT_STREAM_ERROR_CORRUPT},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.name);
    GuardedBytes bytes(refusal.bytes);
    Target target;
    EXPECT_EQ(zolt_stream_restore(&target.stream, bytes.data(), bytes.size()), refusal.expected);
    EXPECT_TRUE(target.untouched());
  }
}

// What is taken: a stream of fewer than 15 bars with all it may have, and a
// longer buffer, of which the saved layout is read alone.
TEST(StreamRestore, TakesAShortStreamAndALongerBuffer) {
  const Bytes early = craft([](Bytes& b) {
    put32(b, 12, 0);
    put32(b, 16, 3);
    for (std::size_t at = 24; at < 24 + 12 * 4; ++at) b[at] = 0;
  });
  Bytes longer = savedStream();
  longer.resize(longer.size() + 40, 0xee);
  for (const Bytes& buffer : {early, longer}) {
    GuardedBytes bytes(buffer);
    Target target;
    ASSERT_EQ(zolt_stream_restore(&target.stream, bytes.data(), bytes.size()), ZOLT_STREAM_OK);
    Bytes again(ZOLT_STREAM_SAVED_SIZE);
    zolt_stream_save(&target.stream, again.data(), again.size());
    EXPECT_TRUE(std::equal(again.begin(), again.end(), buffer.begin()));
  }
}

// Every shorter prefix of a saved stream, flush against a no-access page.
TEST(StreamRestore, RefusesEveryPrefix) {
  const Bytes saved = savedStream();
  for (std::size_t size = 0; size < saved.size(); ++size) {
    GuardedBytes bytes(Bytes(saved.begin(), saved.begin() + static_cast<std::ptrdiff_t>(size)));
    Target target;
    EXPECT_EQ(zolt_stream_restore(&target.stream, bytes.data(), size), ZOLT_STREAM_ERROR_SHORT) << size << " bytes";
    EXPECT_TRUE(target.untouched()) << size << " bytes";
  }
}

// Every change to one byte of a saved stream: in the magic it is foreign,
// in the version another version, anywhere else corrupt.
TEST(StreamRestore, RefusesEverySingleByteChange) {
  GuardedBytes bytes(savedStream());
  Target target;
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    const int expected = at < 8 ? ZOLT_STREAM_ERROR_FOREIGN : at < 12 ? ZOLT_STREAM_ERROR_VERSION : ZOLT_STREAM_ERROR_CORRUPT;
    for (unsigned flip = 1; flip < 256; ++flip) {
      bytes.data()[at] = static_cast<unsigned char>(bytes.data()[at] ^ flip);
      const int result = zolt_stream_restore(&target.stream, bytes.data(), bytes.size());
      bytes.data()[at] = static_cast<unsigned char>(bytes.data()[at] ^ flip);
      ASSERT_EQ(result, expected) << "byte " << at << " ^ " << flip;
      ASSERT_TRUE(target.untouched()) << "byte " << at << " ^ " << flip;
    }
  }
  EXPECT_EQ(zolt_stream_restore(&target.stream, bytes.data(), bytes.size()), ZOLT_STREAM_OK);
}

// Save writes nothing into a buffer too short for the layout.
TEST(StreamSave, RefusesAShortBuffer) {
  const Series prices = ramp(30, 1.0f, 1.0f);
  zolt_stream stream;
  zolt_stream_open(&stream, prices.data(), 30);
  for (const std::size_t size : {std::size_t{0}, std::size_t{8}, std::size_t{ZOLT_STREAM_SAVED_SIZE - 1}}) {
    GuardedBytes bytes(Bytes(size, 0x5a));
    EXPECT_EQ(zolt_stream_save(&stream, bytes.data(), size), ZOLT_STREAM_ERROR_SHORT);
    EXPECT_EQ(Bytes(bytes.data(), bytes.data() + size), Bytes(size, 0x5a));
  }
}

// The stream's values come from the library a host gets, not from a copy
// of its code linked into the program.
TEST(StreamLibrary, CallsTheExportOfTheSharedLibrary) {
  void (ZOLT_CALL * const function)(const float*, std::int32_t, std::int32_t, float*) = &ZOLT;
  void* address = nullptr;
  static_assert(sizeof address == sizeof function, "function and data pointers have one size");
  std::memcpy(&address, &function, sizeof address);
#if defined(_WIN32)
  HMODULE module = nullptr;
  ASSERT_TRUE(GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                 static_cast<const char*>(address), &module));
  char path[MAX_PATH] = {};
  ASSERT_NE(GetModuleFileNameA(module, path, MAX_PATH), 0u);
  std::string name = path;
  name = name.substr(name.find_last_of("\\/") + 1);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(name, "zolt.dll") << path;
#else
  Dl_info info;
  ASSERT_NE(dladdr(address, &info), 0);
  EXPECT_NE(std::string(info.dli_fname).find("libzolt.so"), std::string::npos) << info.dli_fname;
#endif
}

}  // namespace
