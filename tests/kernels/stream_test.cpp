// The live-data stream (include/zolt_stream.h) against the batch: whatever
// a stream went through (opened on part of a series, updated, peeked at,
// copied, saved and restored), each value it gives is the bits ZOLT gives
// that bar on the whole series, NaN bits included. ZOLT is the library's
// export, linked as a host links it (on Windows through ZOLT.dll's import
// library), both for the stream and for the batch. The saved layout and
// what restoring refuses: stream_saved_test.cpp.
#include <gtest/gtest.h>
#include <zolt.h>
#include <zolt_stream.h>

#include <cctype>
#include <cstdint>
#include <cstring>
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
#include "stream_series.h"

// stream_c.c: the same header compiled as C.
extern "C" int zolt_stream_replay_in_c(const float* prices, std::int64_t count, std::int64_t opened, float* values);

namespace {

using namespace zolt::test::stream;
using zolt::test::bitsOf;
using zolt::test::fromBits;
using zolt::test::GuardedFloats;
using zolt::test::Random;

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
