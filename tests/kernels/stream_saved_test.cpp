// The live-data stream's saved bytes (include/zolt_stream.h): a stream
// saved and restored after every bar goes on with the batch's bits, the
// layout is the documented one on every platform, and restoring refuses
// what is short, foreign, of another version or corrupt, leaving the
// stream untouched and reading nothing past the buffer; saving writes
// nothing into a short one.
#include <gtest/gtest.h>
#include <zolt_stream.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "guarded.h"
#include "random_series.h"
#include "stream_series.h"

namespace {

using namespace zolt::test::stream;
using zolt::test::bitsOf;
using zolt::test::Flush;
using zolt::test::fromBits;
using zolt::test::GuardedFloats;
using zolt::test::Random;
using Bytes = std::vector<unsigned char>;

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

}  // namespace
