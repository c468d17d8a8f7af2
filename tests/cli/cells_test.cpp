// Cells: prices as spreadsheets write them, dates as exports write them,
// and values written as the shortest text that reads back; what the first
// pass refuses of them, with where and why.
#include <gtest/gtest.h>
#include <fast_float/fast_float.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "cells/dates.h"
#include "cells/numbers.h"
#include "cells/shortest.h"
#include "implementations.h"
#include "passes.h"
#include "random_series.h"

namespace {

using namespace zolt::host;
using zolt::test::Refused;
using zolt::test::with;

TEST(Cells, RefusedWithWhereAndWhy) {
  zolt::test::expectRefused({
      {"badCell", "date,close\n1,2\n\n2,3x\n", "in.csv:4: column 2 ('close'): '3x' is not a number",
       with([](CsvOptions& o) { o.date = "none"; })},
      {"currencyNotInEveryCell", "Date,Close/Last\n01/31/2023,$144.29\n02/01/2023,145.1\n",
       "in.csv:3: column 2 ('Close/Last'): '145.1' has no currency sign, while line 2 has $; remove the signs first"},
      {"euroSignLater", "close;x\n12,50;a\n13,50 \xE2\x82\xAC;b\n",
       "in.csv:3: column 1 ('close'): '13,50 \xE2\x82\xAC' has a currency sign"},
      {"badGrouping", "close\n\"1,23,456.5\"\n", "in.csv:2: column 1 ('close'): '1,23,456.5' is not a number"},
      {"notADate", "date,close\nyesterday,1\n", "in.csv:2: column 1 ('date'): 'yesterday' is not a date zolt reads"},
      {"dateUnlikeTheFirst", "date,close\n2023-01-01,1\n01/02/2023,1\n",
       "in.csv:3: column 1 ('date'): '01/02/2023' is not a date written like the first one, '2023-01-01' on line 2"},
      {"noSuchDay", "date,close\n2023-02-29,1\n", "in.csv:2: column 1 ('date'): '2023-02-29' is not a date zolt reads"},
  });
}

TEST(Numbers, CellsAsSpreadsheetsWriteThem) {
  struct Case {
    const char* cell;
    PriceCell::Kind kind;
    float value;
    char decimal;  // decided: the separator; ambiguous: the separator seen
  };
  const std::vector<Case> cases = {
      {"1234.5", PriceCell::decided, 1234.5f, '.'},
      {"1234,5", PriceCell::decided, 1234.5f, ','},
      {"1.234,5", PriceCell::decided, 1234.5f, ','},
      {"1,994.80", PriceCell::decided, 1994.8f, '.'},
      {"1.234.567", PriceCell::decided, 1234567.0f, ','},
      {"-0,25", PriceCell::decided, -0.25f, ','},
      {"0.125", PriceCell::decided, 0.125f, '.'},
      {"1.005", PriceCell::ambiguous, 1005.0f, '.'},
      {"-1,005", PriceCell::ambiguous, -1005.0f, ','},
      {"42", PriceCell::number, 42.0f, 0},
      {"+2", PriceCell::number, 2.0f, 0},
      {"1e-45", PriceCell::number, 1e-45f, 0},
      {"NaN", PriceCell::gap, 0, 0},
      {"nan", PriceCell::gap, 0, 0},
      {"-inf", PriceCell::number, -std::numeric_limits<float>::infinity(), 0},
      {"", PriceCell::gap, 0, 0},
      {"NULL", PriceCell::gap, 0, 0},
      {"#n/a", PriceCell::gap, 0, 0},
      {"-", PriceCell::gap, 0, 0},
      {"£3", PriceCell::currency, 0, 0},
      {"12,34,5", PriceCell::bad, 0, 0},
      {"1.2.3,4", PriceCell::bad, 0, 0},
      {"1,2.3.4", PriceCell::bad, 0, 0},
      {"3x", PriceCell::bad, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cell);
    const PriceCell cell = readPrice(c.cell);
    EXPECT_EQ(cell.kind, c.kind);
    if (c.kind == PriceCell::gap || c.kind == PriceCell::bad || c.kind == PriceCell::currency) continue;
    EXPECT_EQ(zolt::test::bitsOf(cell.value), zolt::test::bitsOf(c.value));
    if (c.kind == PriceCell::decided) {
      EXPECT_EQ(cell.decimal, c.decimal);
    }
    if (c.kind == PriceCell::ambiguous) {
      EXPECT_EQ(cell.separator, c.decimal);
    }
  }
  // An ambiguous cell once the column says which: rounded once from the text.
  EXPECT_EQ(resolveAmbiguous(1005.0f, '.', ','), 1005.0f);
  EXPECT_EQ(resolveAmbiguous(1005.0f, '.', '.'), 1.005f);
  EXPECT_EQ(resolveAmbiguous(-1005.0f, ',', ','), -1.005f);
}

TEST(Numbers, RoundOnceStraightToFloat) {
  // 16777217 lies halfway between two floats, and 16777217.000000001 just
  // above it: through double both would land on 16777216.
  EXPECT_EQ(readPrice("16777217.000000001").value, 16777218.0f);
  EXPECT_EQ(readPrice("16.777.217,000000001").value, 16777218.0f);
}

TEST(Numbers, ShortDecimalsReadAsFastFloatReadsThem) {
  // Every length and place of the point that the short way reads, and a
  // few past it; signs and leading zeros.
  zolt::test::Random random(23);
  for (int k = 0; k < 300'000; ++k) {
    const int digits = 1 + static_cast<int>(random.below(9));
    std::string text = k % 5 == 0 ? "-" : "";
    const int point = static_cast<int>(random.below(static_cast<std::uint32_t>(digits) + 1));
    for (int i = 0; i < digits; ++i) {
      if (i == point && i > 0) text += '.';
      text += static_cast<char>('0' + (i == 0 && k % 3 != 0 ? 1 + random.below(9) : random.below(10)));
    }
    float want = 0.0f;
    const auto result = fast_float::from_chars(text.data(), text.data() + text.size(), want);
    ASSERT_TRUE(result.ec == std::errc());
    const PriceCell cell = readPrice(text);
    if (cell.kind == PriceCell::ambiguous) continue;
    ASSERT_EQ(zolt::test::bitsOf(cell.value), zolt::test::bitsOf(want)) << text;
  }
}

TEST(Numbers, GroupedDecimalsReadAsTheirPlainForm) {
  // 4,012.34 and 4.012,34 as fast_float reads 4012.34: every number of
  // groups and fraction digits the short way reads, and a few past it.
  zolt::test::Random random(29);
  // A column's cells, read into one PriceCell with the form before tried first.
  bool columnGrouped = false;
  PriceCell inColumn;
  const auto asInColumn = [&](const std::string& text) {
    readPrice(text, inColumn, columnGrouped);
    const PriceCell alone = readPrice(text);
    ASSERT_EQ(inColumn.kind, alone.kind) << text;
    ASSERT_EQ(inColumn.decimal, alone.decimal) << text;
    ASSERT_EQ(zolt::test::bitsOf(inColumn.value), zolt::test::bitsOf(alone.value)) << text;
  };
  for (int k = 0; k < 200'000; ++k) {
    const int whole = 4 + static_cast<int>(random.below(6)), fraction = 1 + static_cast<int>(random.below(4));
    std::string digits;
    for (int i = 0; i < whole + fraction; ++i)
      digits += static_cast<char>('0' + (i == 0 ? 1 + random.below(9) : random.below(10)));
    const bool negative = k % 4 == 0, comma = k % 2 == 0;
    std::string plain = negative ? "-" : "", grouped = plain;
    plain += digits.substr(0, static_cast<std::size_t>(whole)) + "." + digits.substr(static_cast<std::size_t>(whole));
    for (int i = 0; i < whole; ++i) {
      if (i > 0 && (whole - i) % 3 == 0) grouped += comma ? '.' : ',';
      grouped += digits[static_cast<std::size_t>(i)];
    }
    grouped += (comma ? "," : ".") + digits.substr(static_cast<std::size_t>(whole));
    float want = 0.0f;
    ASSERT_TRUE(fast_float::from_chars(plain.data(), plain.data() + plain.size(), want).ec == std::errc());
    const PriceCell cell = readPrice(grouped);
    ASSERT_EQ(cell.kind, PriceCell::decided) << grouped;
    ASSERT_EQ(cell.decimal, comma ? ',' : '.') << grouped;
    ASSERT_EQ(zolt::test::bitsOf(cell.value), zolt::test::bitsOf(want)) << grouped;
    asInColumn(random.below(2) == 0 ? plain : grouped);
  }
  // Groups that are not groups of three are not numbers.
  for (const char* bad : {"4,01.5", "4,0123.5", "1234,567.8", "4.012,34.5", "4,012.", "4,012.3x"}) {
    EXPECT_EQ(readPrice(bad).kind, PriceCell::bad) << bad;
    for (const bool before : {false, true}) {
      columnGrouped = before;
      asInColumn(bad);
    }
  }
  for (const char* other : {"1.005", "1,005", "", "NA", "$188.59", "1 455,22", "12345678.5"}) asInColumn(other);
}

TEST(Dates, EveryFormatReadsTheSameDay) {
  const std::int64_t day = (std::int64_t{19'388}) * microsPerDay;  // 2023-01-31
  const std::int64_t hour = 3'600'000'000, minute = hour / 60;
  struct Case {
    const char* cell;
    std::int64_t micros;
  };
  const std::vector<Case> cases = {
      {"2023-01-31", day},
      {"2023-01-31 09:30", day + 9 * hour + hour / 2},
      {"2023-01-31T09:30:00.25Z", day + 9 * hour + hour / 2 + 250'000},
      {"2023-01-31T09:30:00+01:00", day + 8 * hour + hour / 2},
      {"2023/01/31", day},
      {"2023.01.31", day},
      {"2023.01.31 23:59", day + 23 * hour + 59 * minute},
      {"20230131", day},
      {"01/31/2023", day},
      {"1/31/2023 2:05 PM", day + 14 * hour + 5 * minute},
      {"31.01.2023", day},
      {"Jan 31 2023", day},
      {"January 31, 2023", day},
      {"1675123200", day},
      {"1675123200000", day},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cell);
    const DateFormat format = detectDateFormat(c.cell);
    ASSERT_NE(format, DateFormat::unknown);
    std::int64_t micros = 0;
    ASSERT_TRUE(readDate(format, c.cell, micros));
    EXPECT_EQ(micros, c.micros);
  }
  for (const char* bad : {"2023-13-01", "2023-01-32", "31/01/2023", "Foo 31 2023", "2023-01-31 25:00", "1.2.3"})
    EXPECT_EQ(detectDateFormat(bad), DateFormat::unknown) << bad;
  // Cell after cell, a day written again is not read again: the times
  // after it must still be its own, and a cell readDate refuses is
  // refused, whatever the day before it.
  struct Column {
    DateFormat format;
    std::vector<const char*> cells;
  };
  const std::vector<Column> columns = {
      {DateFormat::iso,
       {"2023-01-31 09:30", "2023-01-31 23:59:59", "2023-01-31", "2023-02-01 00:00", "2023-01-31T09:30:00+01:00",
        "2023-01-31 09:30", "1969-12-31 23:59", "1969-12-31 00:01", "1969-12-31 24:00", "1969-12-31 09:6x",
        "2023-01-31 24:00", "2023-01-31 09:30:15.250",
        // After a cell of the same day: the time alone is read, and must be
        // refused as readDate refuses it.
        "2023-01-31 09830815", "2023-01-31 09:30815", "2023-01-31 0a:30:15", "2023-01-31 09:3/:15",
        "2023-01-31 09:30:1\xB5", "2023-01-31 24:30:15", "2023-01-31 09:60:15", "2023-01-31 09:30:61",
        "2023-01-31 09:30:15.2", "2023-01-31T09:30:15,1234567",
        "2023-01-31 09:30:15.", "2023-01-31 09:30:15.25x", "2023-01-31  09:30", "2023-01-31 9:30",
        "2023-01-31 09:30 PM", "2023-01-31 09:30Z", "2023/01/31 09:30", "2023/01/31 09:31",
        // A leap second, newest first: the day after it is still its own.
        "2016-12-31 23:59:60", "2016-12-31 23:59:59"}},
      {DateFormat::us,
       {"01/31/2023 09:30", "01/31/2023 09:31:15.5", "01/31/2023", "01/31/2023T09:30", "01/31/2023 09:30 PM",
        "01/31/2023 13:30 PM", "1/31/2023 09:30", "01/31/2023 09:30", "02/01/2023 00:00", "02/30/2023 00:00",
        "13/01/2023 00:00"}},
      {DateFormat::dayFirst, {"31/01/2023 09:30", "31/01/2023 09:31", "01/31/2023 09:30", "31/01/2023 25:00"}},
      {DateFormat::european,
       {"31.01.2023 09:30", "31.01.2023 09:30:15", "31.01.2023 09:30:15.999999", "31.01.2023", "01.02.2023 10:00",
        "29.02.2023 10:00", "31.01.2023 10:00 UTC"}},
      {DateFormat::dotted, {"2023.01.31 09:30", "2023.01.31 09:45", "2023.02.01 00:00"}},
  };
  for (const Column& column : columns) {
    DateReader reader(column.format);
    for (const char* cell : column.cells) {
      std::int64_t want = 0, got = 0;
      const bool read = readDate(column.format, cell, want);
      ASSERT_EQ(reader.read(cell, got), read) << cell;
      if (read) {
        EXPECT_EQ(got, want) << cell;
      }
    }
  }
  std::int64_t clock = 0;
  EXPECT_TRUE(readTimeOfDay("093015", clock));
  EXPECT_EQ(clock, 9 * hour + 30 * minute + 15 * minute / 60);
}

TEST(Shortest, ValuesAreWrittenAsStdToCharsWritesThem) {
  // The binades the short way covers and one on each side, every 61st
  // float, and each binade's ends; both signs.
  const auto check = [](std::uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    char want[64], got[64];
    const std::string_view a(want, static_cast<std::size_t>(std::to_chars(want, want + 64, value).ptr - want));
    const std::string_view b(got, static_cast<std::size_t>(writeShortest(got, value) - got));
    return a == b ? testing::AssertionSuccess() : testing::AssertionFailure() << a << " written as " << b;
  };
  for (std::uint32_t sign : {0u, 1u << 31})
    for (std::uint32_t biased = 120; biased <= 128; ++biased)
      for (std::uint32_t fraction = 0; fraction < (1u << 23); fraction += 61)
        for (std::uint32_t bits : {fraction, (1u << 23) - 1 - fraction})
          ASSERT_TRUE(check(sign | biased << 23 | bits));
  // Values with few digits, which end the search for the digits early or
  // are written without it (1 and -1), and the floats on each side.
  for (const float value : {1.0f, 0.5f, 0.25f, 0.75f, 0.125f, 0.1f, 0.2f, 0.3f, 0.01953125f, 0.015625f, 1.5f, 1.25f,
                            1.999f, 0.0625f, 0.02f, 0.9f})
    for (const float sign : {1.0f, -1.0f})
      for (const float direction : {0.0f, 3.0f, -3.0f}) {
        const float at = sign * value, beside = std::nextafter(at, at + direction);
        ASSERT_TRUE(check(zolt::test::bitsOf(beside)));
      }
}

TEST(Shortest, ValuesReadBackAsTheSameFloat) {
  zolt::test::Random random(17);
  for (const float value : zolt::test::randomBits(random, 100'000)) {
    if (std::isnan(value)) continue;
    for (char decimal : {'.', ','}) {
      std::string text = formatValue(value, decimal);
      std::replace(text.begin(), text.end(), ',', '.');
      float back = 0.0f;
      ASSERT_TRUE(parseFloat(text, back)) << text;
      ASSERT_EQ(zolt::test::bitsOf(back), zolt::test::bitsOf(value)) << text;
    }
  }
  EXPECT_EQ(formatValue(0.1f), "0.1");
  EXPECT_EQ(formatValue(-0.5f, ','), "-0,5");
}

}  // namespace
