// The host's CSV reader: what it accepts, and how it says what it refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "csv.h"
#include "output.h"
#include "random_series.h"

namespace {

using zolt::host::CsvOptions;
using zolt::host::HostError;
using zolt::host::readPriceTable;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

CsvOptions withColumn(std::string column, std::size_t maxRows = CsvOptions().maxRows) {
  CsvOptions options;
  options.column = std::move(column);
  options.maxRows = maxRows;
  return options;
}

struct Accepted {
  const char* name;
  std::string text;
  std::string column;
  std::vector<float> prices;
  std::vector<std::string> rows;
};

TEST(CsvReader, Accepts) {
  const std::vector<Accepted> cases = {
      {"closeColumn", "date,open,close\n2020-01-01,1,2.5\n2020-01-02,3,4\n", {}, {2.5f, 4.0f},
       {"2020-01-01,1,2.5", "2020-01-02,3,4"}},
      {"priceColumnAnyCase", "Date,PRICE\nx,1\ny,2\n", {}, {1.0f, 2.0f}, {"x,1", "y,2"}},
      {"closeWinsOverPrice", "price,Close\n1,10\n", {}, {10.0f}, {"1,10"}},
      {"columnByName", "a,b,c\n1,2,3\n", {"b"}, {2.0f}, {"1,2,3"}},
      {"columnByNumber", "a,b,c\n1,2,3\n", {"3"}, {3.0f}, {"1,2,3"}},
      {"semicolonsAndDecimalCommas", "Datum;Close\n2.1.2020;1234,5\n3.1.2020;-0,25\n", {},
       {1234.5f, -0.25f}, {"2.1.2020;1234,5", "3.1.2020;-0,25"}},
      {"tabs", "date\tclose\n1\t7\n", {}, {7.0f}, {"1\t7"}},
      {"quotedFields", "\"na,me\",\"close\"\n\"a \"\"b\"\", c\",\"5\"\n", {}, {5.0f},
       {"\"a \"\"b\"\", c\",\"5\""}},
      {"quotedNewline", "note,close\n\"two\nlines\",1\nx,2\n", {}, {1.0f, 2.0f},
       {"\"two\nlines\",1", "x,2"}},
      {"blankLinesAndCrlf", "\r\nclose\r\n\r\n1\r\n  \r\n2\r\n\n", {}, {1.0f, 2.0f}, {"1", "2"}},
      {"byteOrderMarkAndNoFinalNewline", "\xEF\xBB\xBF" "close\n1\n2", {}, {1.0f, 2.0f}, {"1", "2"}},
      {"spacesAroundNumbers", "close\n 1.5 \n+2\n", {}, {1.5f, 2.0f}, {" 1.5 ", "+2"}},
      {"specialValues", "close\nNaN\ninf\n-Infinity\n1e-45\n-0\n", {}, {nan, inf, -inf, 1e-45f, -0.0f},
       {"NaN", "inf", "-Infinity", "1e-45", "-0"}},
  };
  for (const Accepted& c : cases) {
    SCOPED_TRACE(c.name);
    const auto table = readPriceTable(c.text, "in.csv", withColumn(c.column));
    ASSERT_EQ(table.prices().size(), c.prices.size());
    for (std::size_t i = 0; i < c.prices.size(); ++i)
      EXPECT_EQ(zolt::test::bitsOf(table.prices()[i]), zolt::test::bitsOf(c.prices[i])) << "row " << i;
    ASSERT_EQ(table.rowCount(), c.rows.size());
    for (std::size_t i = 0; i < c.rows.size(); ++i) EXPECT_EQ(table.row(i), c.rows[i]);
  }
}

TEST(CsvReader, ExplicitDelimiterOverridesDetection) {
  CsvOptions options;
  options.delimiter = ';';
  options.column = "b,close";
  const auto table = readPriceTable("a;b,close\n1;3\n", "in.csv", options);
  EXPECT_EQ(table.prices(), std::vector<float>{3.0f});
}

TEST(CsvReader, NumbersRoundOnceStraightToFloat) {
  // 16777217 lies halfway between two floats, and 16777217.000000001 just
  // above it: through double both would land on 16777216.
  const auto table = readPriceTable("close\n16777217.000000001\n0.1\n", "in.csv", {});
  EXPECT_EQ(table.prices()[0], 16777218.0f);
  EXPECT_EQ(table.prices()[1], 0.1f);
}

struct Refused {
  const char* name;
  std::string text;
  std::string column;
  std::string message;
  std::size_t maxRows = CsvOptions().maxRows;
};

TEST(CsvReader, RefusesWithWhereAndWhy) {
  const std::vector<Refused> cases = {
      {"empty", "", {}, "in.csv: the input is empty"},
      {"onlyBlankLines", "\n \r\n\n", {}, "in.csv: the input is empty"},
      {"headerOnly", "date,close\n\n", {}, "in.csv: the header has no data rows below it"},
      {"noPriceColumn", "date,open\n1,2\n", {},
       "in.csv:1: no column named 'close' or 'price' (the header has 'date', 'open'); choose one with --column"},
      {"unknownColumnName", "a,b\n1,2\n", {"volume"}, "in.csv:1: no column named 'volume'"},
      {"columnNumberOutOfRange", "a,b\n1,2\n", {"3"}, "in.csv:1: no column number 3: the header has 2 columns"},
      {"columnNumberZero", "a,b\n1,2\n", {"0"}, "in.csv:1: no column number 0"},
      {"badCell", "date,close\n1,2\n\n2,3x\n", {}, "in.csv:4: column 2 ('close'): '3x' is not a number"},
      {"emptyCell", "date,close\n1,\n", {}, "in.csv:2: column 2 ('close'): '' is not a number"},
      {"shortRow", "date,close\n1,2\n3\n", {}, "in.csv:3: the row has 1 field, so nothing in column 2 ('close')"},
      {"lineCountsQuotedNewlines", "n,close\n\"a\nb\",1\nc,x\n", {}, "in.csv:4: column 2 ('close')"},
      {"unclosedQuote", "close\n1\n\"2\n3\n", {}, "in.csv:3: a quoted field is never closed"},
      {"textAfterClosingQuote", "close\n\"1\"2\n", {}, "in.csv:2: unexpected '2' after the closing quote"},
      {"commaNumberInCommaFile", "close\n\"1,5\"\n", {}, "in.csv:2: column 1 ('close'): '1,5' is not a number"},
      {"tooManyRows", "close\n1\n2\n3\n", {}, "in.csv: more than 2 data rows", 2},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      readPriceTable(c.text, "in.csv", withColumn(c.column, c.maxRows));
      ADD_FAILURE() << "accepted";
    } catch (const HostError& error) {
      EXPECT_EQ(std::string(error.what()).rfind(c.message, 0), 0u) << error.what();
    }
  }
}

TEST(Output, ValuesReadBackAsTheSameFloat) {
  zolt::test::Random random(17);
  for (const float value : zolt::test::randomBits(random, 100'000)) {
    if (std::isnan(value)) continue;
    float back = 0.0f;
    const std::string text = zolt::host::formatValue(value);
    ASSERT_TRUE(zolt::host::parsePrice(text, ',', back)) << text;
    ASSERT_EQ(zolt::test::bitsOf(back), zolt::test::bitsOf(value)) << text;
  }
  EXPECT_EQ(zolt::host::formatValue(0.1f), "0.1");
  EXPECT_EQ(zolt::host::formatValue(-1.0f), "-1");
}

}  // namespace
