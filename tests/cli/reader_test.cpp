// The record reader and the dialect: what they refuse, with where and why;
// the columns they choose; and the longest record, from a buffer or a view.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "error.h"
#include "passes.h"
#include "reader/columns.h"
#include "reader/dialect.h"
#include "reader/records.h"

namespace {

using namespace zolt::host;
using zolt::test::Refused;
using zolt::test::with;

TEST(Reader, RefusesWithWhereAndWhy) {
  // The UTF-16 and gzip texts give their length because they hold NUL bytes: a mark of 2 and
  // letters of 10 make 12. The first literal is split after \xFE, or the hex escape would take the
  // c as another digit. In 1.005 and 2.250 three digits follow the point, so both readings fit.
  zolt::test::expectRefused({
      {"empty", "", "in.csv: the input is empty"},
      {"onlyBlankLines", "\n \r\n\n", "in.csv: the input is empty"},
      {"noPriceColumn", "date,open,adj close\n1,2,3\n",
       "in.csv:1: no column named close, close/last, last or price (the header has 'date', 'open', 'adj close')"},
      {"unknownColumnName", "a,b\n1,2\n", "in.csv:1: --column: no column named 'volume'",
       with([](CsvOptions& o) { o.column = "volume"; })},
      {"columnNumberOutOfRange", "a,b\n1,2\n", "in.csv:1: --column: no column number 3: the header has 2 columns",
       with([](CsvOptions& o) { o.column = "3"; })},
      {"unknownSeriesColumn", "close\n1\n", "in.csv:1: --by: no column named 'sym'",
       with([](CsvOptions& o) { o.by = "sym"; })},
      {"priceColumnIsZolt", "zolt,close\n1,2\n", "in.csv:1: the price column is 'zolt'",
       with([](CsvOptions& o) { o.column = "zolt"; })},
      {"shortRow", "date,close\n2023-01-01,2\n2023-01-02\n", "in.csv:3: the row has 1 field, so nothing in column 2 ('close')"},
      {"lineCountsQuotedNewlines", "n,close\n\"a\nb\",1\nc,x\n", "in.csv:4: column 2 ('close')"},
      {"unclosedQuote", "close\n1\n\"2\n3\n", "in.csv:3: a quoted field is never closed"},
      {"textAfterClosingQuote", "close\n\"1\"2\n", "in.csv:2: unexpected '2' after the closing quote"},
      {"decimalsContradict", "date;close\n1;1,5\n2;2,25\n3;3.75\n",
       "in.csv:4: column 2 ('close'): '3.75' has a decimal point, but the column's other numbers have a decimal "
       "comma (first '1,5' on line 2)",
       with([](CsvOptions& o) { o.date = "none"; })},
      {"decimalAgainstTheOption", "close\n1.5\n", "in.csv:2: column 1 ('close'): '1.5' has a decimal point, which does not fit --decimal comma",
       with([](CsvOptions& o) { o.decimal = ','; })},
      {"ambiguousInASemicolonFile", "close;x\n1.005;a\n2.250;b\n",
       "in.csv:2: column 1 ('close'): cannot tell whether '1.005' has a decimal separator or a thousands separator"},
      {"utf16", std::string("\xFF\xFE" "c\0l\0o\0s\0e\0", 12), "in.csv: the input is UTF-16 text"},
      {"utf16WithoutMark", std::string("c\0l\0o\0s\0e\0", 10), "in.csv: the input looks like UTF-16 text"},
      {"gzip", std::string("\x1F\x8B\x08\x00", 4), "in.csv: the input is gzip-compressed"},
  });
}

// The columns the reader finds in a header line.
Columns columnsOf(const std::string& text, const CsvOptions& options) {
  StringSource source(text + "\n");
  RecordReader reader(source, "in.csv", detectDelimiter(text), npos);
  Record header;
  EXPECT_TRUE(reader.next(header));
  // The source, reader and record end with this function while callers go on to read the names, so
  // the result must not point into them.
  return findColumns(header, options, "in.csv:1: ");
}

// Expectations are names as the header spells them, and an empty string stands for a column not
// found.
TEST(Reader, ChoosesColumns) {
  struct Case {
    const char* name;
    std::string header;
    std::string price, series, date;
    CsvOptions options = {};
  };
  // The rows fix the order close, close/last, last, price, wherever these stand:
  // "price,last,close/last" picks the third column. A time column serves as the date when there is
  // no date column. Numbers in options count from 1, so by "2" means b.
  const std::vector<Case> cases = {
      {"closeBeforeAdjClose", "Date,Adj Close,Close", "Close", "", "Date"},
      {"adjCloseOnlyWhenAsked", "Date,Adj Close,Close", "Adj Close", "", "Date",
       with([](CsvOptions& o) { o.column = "adj close"; })},
      {"metaTraderBrackets", "<TICKER>\t<DATE>\t<TIME>\t<CLOSE>", "<CLOSE>", "<TICKER>", "<DATE>"},
      {"closeLastThenLastThenPrice", "price,last,close/last", "close/last", "", ""},
      {"lastBeforePrice", "price,Last", "Last", "", ""},
      {"timeAloneIsTheDate", "time,symbol,price", "price", "symbol", "time"},
      {"seriesByNumber", "a,b,close", "close", "b", "", with([](CsvOptions& o) { o.by = "2"; })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Columns columns = columnsOf(c.header, c.options);
    const auto name = [&](std::size_t k) { return k == npos ? std::string() : columns.names[k]; };
    EXPECT_EQ(name(columns.price), c.price);
    EXPECT_EQ(name(columns.series), c.series);
    EXPECT_EQ(name(columns.date), c.date);
  }
}

// The open, high and low columns a chart draws candles from, by their
// names as the reader compares names; none unless all three are there
// beside the price.
TEST(Reader, FindsTheCandlesColumns) {
  // The candles are positions counted from 0, in the order open, high, low and not in header
  // order.
  struct Case {
    const char* name;
    std::string header;
    std::vector<std::size_t> candles;  // empty for none
    CsvOptions options = {};
  };
  // In "time; low ;HIGH;Open;close" Open is at 3, HIGH at 2 and low at 1, hence {3, 2, 1}. The
  // last case makes open the price, which leaves no open for the candles.
  const std::vector<Case> cases = {
      {"yahoo", "Date,Open,High,Low,Close,Adj Close,Volume", {1, 2, 3}},
      {"metaTraderBrackets", "<TICKER>\t<DTYYYYMMDD>\t<OPEN>\t<HIGH>\t<LOW>\t<CLOSE>", {2, 3, 4}},
      {"anyCaseAndSpaces", "time; low ;HIGH;Open;close", {3, 2, 1}},
      {"noOpen", "date,high,low,close", {}},
      {"thePriceIsNotItsOwnCandle", "date,open,high,low", {},
       with([](CsvOptions& o) { o.column = "open"; })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto found = candleColumns(columnsOf(c.header, c.options));
    EXPECT_EQ(found ? std::vector<std::size_t>(found->begin(), found->end()) : std::vector<std::size_t>(), c.candles);
  }
  // yfinance's columns of several tickers side by side: an Open column
  // each, under one name, so none is taken for the charted one's.
  Columns wide;
  // Filled in by hand, without a header: price and wide point at the two Close columns, 1 and 2.
  wide.names = {"Price", "Close", "Close", "High", "High", "Low", "Low", "Open", "Open"};
  wide.price = 1;
  wide.wide = {1, 2};
  EXPECT_FALSE(candleColumns(wide));
}

// Records at and past the limit, read from a buffer and from a view (as a
// mapped file is).
TEST(Records, QuotedFieldsWhereverTheyFall) {
  // Each record as "line:cell|cell|...", its text and ending checked
  // against the input; quoted fields across the 64-byte blocks the reader
  // looks at, past the 4 KiB it reads them in at once, and around the
  // places it reads them the careful way.
  const std::string across = "\"" + std::string(58, 'a') + "\n" + std::string(10, 'b') + "\"";
  // The field across is 71 bytes with its quotes, more than a 64-byte block, so it crosses a
  // boundary wherever it starts. This one is 5005 bytes, so its doubled and closing quotes lie
  // past its first 4096.
  const std::string longer = "\"" + std::string(5000, 'a') + "\"\"b\"";
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> records;
  };
  const std::vector<Case> cases = {
      {"doubledQuotes", "\"a\",\"b\"\"c\",d\n\"\"\"\",\"\"\n", {"1:a|b\"c|d", "2:\"|"}},
      {"doubledAfterPlainlyQuoted", "\"a\",\"b\"\n\"c\"\"d\",\"e\"\n", {"1:a|b", "2:c\"d|e"}},
      {"lineEndsInside", "\"x\ny\",1\n\"2\",\"3\n\n4\"\n5,6\n", {"1:x\ny|1", "3:2|3\n\n4", "6:5|6"}},
      {"spacesAndCrlf", "\"a\" ,\"b\"\r\n\"c  ;x\",\"d\" \r\n", {"1:a|b", "2:c  ;x|d"}},
      {"quoteInsideAPlainField", "ab\"c,\"d\"\ne,f\"\n", {"1:ab\"c|d", "2:e|f\""}},
      {"acrossABlock", across + ",1\n\"z\",2\n", {"1:" + across.substr(1, across.size() - 2) + "|1", "3:z|2"}},
      {"longerThanALook", longer + ",1\n\"b\",2\n", {"1:" + std::string(5000, 'a') + "\"b|1", "2:b|2"}},
      {"noLineEndAtTheEnd", "\"a\",1\n\"b\",\"2\"", {"1:a|1", "2:b|2"}},
      {"blankLinesBetween", "\"a\",1\n\n\"b\",2\n", {"1:a|1", "2:", "3:b|2"}},
  };
  for (const Case& c : cases) {
    // With the line end after the padding, the records start at offsets 1, 2, 32 and 64, the last
    // being exactly the start of a block.
    for (const std::size_t padding : {std::size_t{0}, std::size_t{1}, std::size_t{31}, std::size_t{63}}) {
      // Padding on a line before the records moves them across the blocks.
      const std::string text = std::string(padding, 'p') + "\n" + c.text;
      StringSource buffered(text);
      TextView viewed(text);
      for (ByteSource* source : {static_cast<ByteSource*>(&buffered), static_cast<ByteSource*>(&viewed)}) {
        for (const std::size_t fields : {std::size_t{0}, std::size_t{3}}) {
          SCOPED_TRACE(std::string(c.name) + (source == &buffered ? ", buffered" : ", viewed") + ", padding " +
                       std::to_string(padding) + ", fields " + std::to_string(fields));
          source->rewind();
          RecordReader reader(*source, "in.csv", ',', fields);
          Record record;
          ASSERT_TRUE(reader.next(record));
          std::vector<std::string> got;
          std::string scratch, rest = c.text;
          while (reader.next(record)) {
            std::string row = std::to_string(record.line - 1) + ":";
            for (std::size_t k = 0; k < record.fieldCount; ++k) row += (k > 0 ? "|" : "") + std::string(record.cell(k, scratch));
            // With a field count of 0 the cells are not compared: the expected row stands in, and
            // the text, endings and number of records are still checked. A record too many keeps
            // its own row and makes got longer than expected.
            if (fields == 0) row = got.size() < c.records.size() ? c.records[got.size()] : row;
            got.push_back(row);
            // The record's text and line end are the input's next bytes.
            ASSERT_EQ(rest.substr(0, record.text.size() + record.ending.size()),
                      std::string(record.text) + std::string(record.ending));
            rest.erase(0, record.text.size() + record.ending.size());
          }
          // The records' text and endings together have to use up the input, so no byte may be
          // skipped.
          EXPECT_EQ(rest, "");
          EXPECT_EQ(got, c.records);
        }
      }
    }
  }
}

TEST(Records, NoneLongerThanTheLimitWhetherBufferedOrViewed) {
  constexpr std::size_t limit = RecordReader::maxRecord;
  std::string quoted = "\"" + std::string(limit - 2, 'a') + "\"";
  // Steps of a seventh of the limit from 1000 put seven line ends inside the quotes. They replace
  // letters, so the length stays at the limit, and the loop stops short of the closing quote.
  for (std::size_t at = 1000; at < quoted.size() - 1; at += limit / 7) quoted[at] = '\n';
  struct Case {
    const char* name;
    std::string record;
    std::string ending;
    bool accepted;
    std::string refusal = "";
  };
  // The line end does not count towards the limit, as the CRLF case shows, but a space after the
  // closing quote does. The last case has no line end to find and gets a message of its own.
  const std::vector<Case> cases = {
      {"atTheLimit", std::string(limit, '1'), "\n", true},
      {"atTheLimitWithCrlf", std::string(limit, '1'), "\r\n", true},
      {"quotedAtTheLimitWithLineEndsInside", quoted, "\n", true},
      {"oneOver", std::string(limit + 1, '1'), "\n", false, "a record longer than 16 MiB, the most a record may hold"},
      {"quotedOneOver", quoted + " ", "\n", false, "a record longer than 16 MiB, the most a record may hold"},
      {"farOverWithoutALineEnd", std::string(3 * limit, '1'), "", false,
       "no line end in the first 16 MiB of the record, the most a record may hold"},
  };
  for (const Case& c : cases) {
    // Where the long record has a line end, a short one follows, to show that reading resumes at
    // the right place.
    const std::string text = "close\n" + c.record + c.ending + (c.ending.empty() ? "" : "1\n");
    StringSource buffered(text);
    TextView viewed(text);
    for (ByteSource* source : {static_cast<ByteSource*>(&buffered), static_cast<ByteSource*>(&viewed)}) {
      SCOPED_TRACE(std::string(c.name) + (source == &buffered ? ", buffered" : ", viewed"));
      RecordReader reader(*source, "in.csv", ',', 1);
      Record record;
      ASSERT_TRUE(reader.next(record));
      if (!c.accepted) {
        try {
          reader.next(record);
          ADD_FAILURE() << "accepted";
        } catch (const HostError& error) {
          EXPECT_EQ(std::string(error.what()), "in.csv:2: " + c.refusal) << "refused as it should be";
        }
        continue;
      }
      ASSERT_TRUE(reader.next(record));
      // EXPECT_TRUE keeps a failure from printing two huge strings.
      EXPECT_TRUE(record.text == c.record);
      EXPECT_EQ(record.ending, c.ending);
      const std::size_t lines = static_cast<std::size_t>(std::count(c.record.begin(), c.record.end(), '\n'));
      ASSERT_TRUE(reader.next(record));
      EXPECT_EQ(record.text, "1");
      EXPECT_EQ(record.line, 3 + lines);
    }
  }
}

}  // namespace
