// The host's reading, computing and writing, in process: files laid out as
// brokers, data vendors and spreadsheets write them, where every value must
// be the library's own on that ticker's oldest-first series without its
// gaps; and what the reader refuses, with where and why.
#include <gtest/gtest.h>
#include <fast_float/fast_float.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "dates.h"
#include "implementations.h"
#include "numbers.h"
#include "random_series.h"
#include "rows.h"

// The layouts below name only the fields where they differ.
#if defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif

namespace {

using namespace zolt::host;

// Runs the host's two passes over `text` with the library's export.
std::string host(const std::string& text, const CsvOptions& options = {}) {
  // The same source object goes to scanPrices and later to writeRows, with the values computed in
  // between because writeRows needs them. The name "in.csv" is what the expected error messages
  // begin with. A HostError is not caught here, so the tests that call this decide whether it is a
  // failure or the wanted result.
  StringSource input(text);
  Scan scan = scanPrices(input, "in.csv", options, false, "");
  const Values values = computeValues(scan, zolt::test::exportedZolt(), nullptr);
  StringSink out;
  writeRows(input, scan, values, out);
  return out.text;
}

// The whole text must be consumed, so a stray character after the number fails the test. It uses
// EXPECT because gtest's ASSERT macros need a function returning void; after a failure the caller
// still gets whatever was parsed, or 0.
float readFloat(const std::string& text) {
  float value = 0.0f;
  const auto result = fast_float::from_chars(text.data(), text.data() + text.size(), value);
  EXPECT_TRUE(result.ec == std::errc() && result.ptr == text.data() + text.size()) << text;
  return value;
}

// How a layout writes its dates. metaTrader fills two columns, a date and a time, and none leaves
// the date column out altogether.
enum class Dates { iso, isoTime, metaTrader, compact, us, european, monthName, unix, none };

// The table in the Layouts test fills this struct by position and leaves out trailing fields. A
// new field therefore belongs at the end: one put in the middle would shift the values after it.
struct Layout {
  const char* name;
  std::vector<std::string> tickers;  // none: no series column
  bool newestFirst = false;
  bool interleaved = false;  // by date, then by ticker
  Dates dates = Dates::iso;
  int barsPerDate = 1;       // more: runs of equal dates
  char delimiter = ',';
  char decimal = '.';
  bool thousands = false;    // 1,994.80 or 1.994,80
  std::vector<std::string> gaps;  // tokens for every seventh bar
  // Written after each line of the input and also used to split the host's output, so output with
  // other line ends fails.
  std::string lineEnd = "\n";
  bool bom = false;
  // Must be a header the host finds by itself, or else be named in options.column, as "Schluss"
  // is.
  std::string priceName = "close";
  bool oldZoltColumn = false;
  CsvOptions options = {};
};

std::string dateCell(Dates style, int day, int hour) {
  // Day 0 is 19,000 days after 1970-01-01, which is 2022-01-08. The other styles are cut from the
  // ISO text, so they all describe the same instant.
  const std::int64_t micros = (std::int64_t{19'000} + day) * microsPerDay + std::int64_t{hour} * 3'600'000'000;
  const std::string iso = isoText(micros, true);  // 2022-01-08 04:00
  const std::string y = iso.substr(0, 4), m = iso.substr(5, 2), d = iso.substr(8, 2);
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  switch (style) {
    case Dates::iso: return iso.substr(0, 10);
    case Dates::isoTime: return iso.substr(0, 10) + "T" + iso.substr(11) + ":00";
    case Dates::metaTrader: return y + "." + m + "." + d;
    case Dates::compact: return y + m + d;
    case Dates::us: return m + "/" + d + "/" + y;
    case Dates::european: return d + "." + m + "." + y;
    case Dates::monthName: return std::string(months[std::stoi(m) - 1]) + " " + d + ", " + y;
    // Whole seconds since 1970: day 0 at hour 0 gives 19,000 * 86,400 = 1641600000.
    case Dates::unix: return std::to_string(micros / 1'000'000);
    case Dates::none: break;
  }
  return "";
}

// A price of `cents` as the layout writes it, and the plain text of it.
std::string priceCell(const Layout& layout, long cents) {
  // Expects cents that are not negative. The series in build start at 150,000 or more and move at
  // most 1,000 a bar over at most 40 bars, so the whole part keeps four digits.
  std::string whole = std::to_string(cents / 100);
  // Works from the right end to the left, so a separator already inserted does not move the places
  // still to come. 150005 cents becomes 1,500.05, or 1.500,05 with a decimal comma.
  if (layout.thousands)
    for (int at = static_cast<int>(whole.size()) - 3; at > 0; at -= 3)
      whole.insert(static_cast<std::size_t>(at), 1, layout.decimal == '.' ? ',' : '.');
  char fraction[8];
  // The zero padding matters: 5 cents must come out as "05", since "5" would read as 50 cents.
  std::snprintf(fraction, sizeof fraction, "%02ld", cents % 100);
  std::string cell = whole + layout.decimal + fraction;
  // Quotes are needed only where the cell contains the delimiter: 1,500.05 is quoted in a comma
  // file, while 1.500,05 stands bare in a semicolon file.
  if (cell.find(layout.delimiter) != std::string::npos) cell = '"' + cell + '"';
  return cell;
}

// One data row in file order: the bytes the host must repeat, and the value it must add after
// them.
struct Expected {
  std::string row;              // the input row, without an old zolt cell
  std::optional<float> value;   // none: an empty cell
};

// The layout's file, and what the host must make of each of its rows,
// computed here from each ticker's own series.
std::pair<std::string, std::vector<Expected>> build(const Layout& layout) {
  // A string rather than a char, so that + joins it to the literals instead of doing pointer
  // arithmetic.
  const std::string d(1, layout.delimiter);
  const bool several = !layout.tickers.empty();
  // Without tickers there is still one series, with an empty name, so the loops below run once and
  // write no symbol column.
  const std::vector<std::string> tickers = several ? layout.tickers : std::vector<std::string>{""};
  std::string header = several ? "symbol" + d : "";
  if (layout.dates == Dates::metaTrader) header += "<DATE>" + d + "<TIME>" + d;
  else if (layout.dates != Dates::none) header += "Date" + d;
  header += "open" + d + layout.priceName + d + "volume";
  if (layout.oldZoltColumn) header += d + "zolt";

  struct Bar {
    std::string row;
    std::optional<float> value;
  };
  std::vector<std::vector<Bar>> bars(tickers.size());  // per ticker, in file order
  for (std::size_t t = 0; t < tickers.size(); ++t) {
    // The seed depends on the ticker, so the series differ from one another but are the same on
    // each run.
    zolt::test::Random random(t + 7);
    // The lengths differ on purpose of coverage. The Bytes test expects the first value at index
    // 14, so a third ticker of ten bars gets only empty cells, and its bars must not be made up
    // from its neighbours'.
    const std::size_t count = t == 0 ? 40 : t == 1 ? 33 : 10;
    std::vector<Bar> oldestFirst;
    std::vector<float> prices;
    // Maps back from the series without gaps to the bars: prices[k] came from bar present[k].
    std::vector<std::size_t> present;
    long cents = 150'000 + static_cast<long>(t) * 1000;
    for (std::size_t i = 0; i < count; ++i) {
      cents += static_cast<long>(random.below(2001)) - 1000;
      const int day = static_cast<int>(i) / layout.barsPerDate;
      // MetaTrader bars come six to a date, four hours apart. Bar 7 falls on date 7 / 6 = 1 at
      // hour 7 % 6 * 4 = 4, written 4:00:00 in its own column.
      const int hour = layout.dates == Dates::metaTrader ? static_cast<int>(i % 6) * 4 : 0;
      std::string row = several ? tickers[t] + d : "";
      if (layout.dates == Dates::metaTrader) row += dateCell(layout.dates, day / 6, 0) + d + std::to_string(hour) + ":00:00" + d;
      else if (layout.dates != Dates::none) {
        const std::string date = dateCell(layout.dates, day, hour);
        // A month-name date such as Jan 08, 2022 contains a comma, so in a comma file it must be
        // quoted to stay one field.
        row += (date.find(layout.delimiter) != std::string::npos ? '"' + date + '"' : date) + d;
      }
      // Bars 5, 12, 19 and so on are gaps, and the tokens are taken in turn: bar 5 has the first,
      // bar 12 the second if there is one. The price still moves on a gap bar, but that price is
      // not written or computed with.
      const bool gap = !layout.gaps.empty() && i % 7 == 5;
      row += "1" + d + (gap ? layout.gaps[(i / 7) % layout.gaps.size()] : priceCell(layout, cents)) + d + "100";
      if (!gap) {
        // The reference price is read from plain digits with a point, whatever the layout's
        // separators. The last two digits are taken one by one to keep a leading zero: 150005
        // gives "1500.05".
        prices.push_back(readFloat(std::to_string(cents / 100) + "." + std::to_string(cents % 100 / 10) +
                                   std::to_string(cents % 10)));
        present.push_back(i);
      }
      // A bar starts without a value. Gaps and the bars before the first index stay that way,
      // which means an empty cell.
      oldestFirst.push_back({row, std::nullopt});
    }
    std::vector<float> values(prices.size(), 0.0f);
    // The expected values come from the library directly, on prices in oldest-first order with the
    // gaps left out, so the host's own ordering and gap handling are not used to check themselves.
    zolt::test::exportedZolt()(prices.data(), 0, static_cast<std::int32_t>(prices.size()), values.data());
    // The index counts priced bars, not rows. With gaps at bars 5 and 12, and 14 as the first
    // index, the first value lands on bar 16.
    for (std::size_t k = ZOLT_FIRST_INDEX; k < present.size(); ++k) oldestFirst[present[k]].value = values[k];
    // Newest first, runs of equal dates keeping their order.
    if (layout.newestFirst) {
      std::vector<Bar> file;
      // The test is made before the decrement, so day 0 is still handled and the unsigned counter
      // does not wrap inside the loop. With 33 bars, two to a date, it runs from day 16, which
      // holds bar 32 alone, down to day 0.
      for (std::size_t day = (count - 1) / static_cast<std::size_t>(layout.barsPerDate) + 1; day-- > 0;)
        for (std::size_t i = 0; i < count; ++i)
          if (i / static_cast<std::size_t>(layout.barsPerDate) == day) file.push_back(oldestFirst[i]);
      oldestFirst = file;
    }
    bars[t] = oldestFirst;
  }
  std::vector<Expected> expected;
  if (layout.interleaved) {
    // The bound must be at least the longest count above. Shorter series simply drop out of the
    // later rounds. In newest-first files the k-th bars of two tickers can have different dates,
    // so order holds within a ticker but not across the file.
    for (std::size_t k = 0; k < 40; ++k)
      for (std::size_t t = 0; t < tickers.size(); ++t)
        if (k < bars[t].size()) expected.push_back({bars[t][k].row, bars[t][k].value});
  } else {
    for (const auto& series : bars)
      for (const Bar& bar : series) expected.push_back({bar.row, bar.value});
  }
  std::string text = (layout.bom ? "\xEF\xBB\xBF" : "") + header + layout.lineEnd;
  // The old cell goes into the input only and not into the expected row, because the host must
  // replace it rather than keep it.
  for (const Expected& e : expected) text += e.row + (layout.oldZoltColumn ? d + "0.5" : "") + layout.lineEnd;
  return {text, expected};
}

// Builds each layout, runs the host on it and checks the output in steps: line ends, number of
// lines, header, untouched input cells, then the new cell. Running the host on its own output
// afterwards covers both replacing an existing zolt column and keeping the format stable.
TEST(Layouts, EveryValueIsTheLibrarysOnItsTickersOwnSeries) {
  // "Schluss" is not among the header names the reader looks for by itself, so this layout has to
  // ask for it.
  CsvOptions schluss;
  schluss.column = "Schluss";
  const std::vector<std::string> abc{"AAA", "BBB", "CCC"};
  const std::vector<Layout> layouts = {
      {"oneSeries", {}},
      {"newestFirst", {}, true},
      {"noDatesAsTheyCome", {}, false, false, Dates::none},
      {"longFormatBySymbol", abc},
      {"longFormatByDateThenSymbol", abc, false, true},
      {"newestFirstByDateThenSymbol", abc, true, true},
      {"yahooNulls", {}, false, false, Dates::iso, 1, ',', '.', false, {"null"}},
      {"everyGapToken", abc, true, true, Dates::iso, 1, ',', '.', false, {"", "NA", "N/A", "-", "#N/A", " null "}},
      {"metaTraderTabs", {}, false, false, Dates::metaTrader, 1, '\t', '.', false, {}, "\r\n", false, "<CLOSE>"},
      {"nasdaqNewestFirst", {}, true, false, Dates::us, 1, ',', '.', false, {}, "\n", false, "Close/Last"},
      {"germanSemicolons", {}, false, false, Dates::european, 1, ';', ',', true, {"", "-"}, "\r\n", true, "Schluss",
       false, schluss},
      {"germanNewestFirstBySymbol", abc, true, true, Dates::european, 1, ';', ',', true, {}, "\n", false, "Close"},
      {"quotedThousandsAndMonthNames", abc, true, false, Dates::monthName, 1, ',', '.', true, {}, "\n", false, "Last"},
      {"compactDatesReplacingAZoltColumn", {}, false, false, Dates::compact, 1, ',', '.', false, {}, "\n", false,
       "price", true},
      {"unixTimesNewestFirst", abc, true, true, Dates::unix},
      {"isoTimesCrlfBom", {}, false, false, Dates::isoTime, 1, ',', '.', false, {"NA"}, "\r\n", true},
      {"equalDatesNewestFirst", abc, true, false, Dates::iso, 2},
      {"decimalCommaInQuotedCommaFile", {}, false, false, Dates::iso, 1, ',', ',', false},
  };
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    const auto [text, expected] = build(layout);
    std::string out;
    // A refusal is recorded with the file's text and the loop goes on to the next layout. A failed
    // ASSERT further down leaves the whole test instead.
    try {
      out = host(text, layout.options);
    } catch (const HostError& error) {
      ADD_FAILURE() << error.what() << "\n" << text;
      continue;
    }
    const std::string d(1, layout.delimiter);
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < out.size();) {
      const std::size_t end = out.find(layout.lineEnd, at);
      ASSERT_NE(end, std::string::npos) << "every line ends as the input's do";
      lines.push_back(out.substr(at, end - at));
      at = end + layout.lineEnd.size();
    }
    ASSERT_EQ(lines.size(), expected.size() + 1) << out;
    // Taken from the input's first byte, so a byte order mark is part of the header and must come
    // back too.
    const std::string header = text.substr(0, text.find(layout.lineEnd));
    // An existing zolt column is reused, which leaves the header as it was. Otherwise one column
    // is added at the end.
    EXPECT_EQ(lines[0], layout.oldZoltColumn ? header : header + d + "zolt");
    for (std::size_t r = 0; r < expected.size(); ++r) {
      const std::string& line = lines[r + 1];
      // The row must begin with the input's exact bytes, quotes and thousands separators included.
      // What is left after the delimiter is the host's own cell.
      ASSERT_EQ(line.compare(0, expected[r].row.size() + 1, expected[r].row + d), 0) << line;
      std::string cell = line.substr(expected[r].row.size() + 1);
      if (!expected[r].value) {
        EXPECT_EQ(cell, "") << "row " << r + 1;
        continue;
      }
      // Where the decimal comma is also the delimiter, an unquoted value would split into two
      // fields, so the host must quote it.
      if (layout.decimal == layout.delimiter) {
        ASSERT_TRUE(cell.size() > 2 && cell.front() == '"' && cell.back() == '"') << cell;
        cell = cell.substr(1, cell.size() - 2);
      }
      // The value uses the input's decimal separator and no thousands separators, even when the
      // input's prices have them.
      EXPECT_EQ(cell.find(layout.decimal == '.' ? ',' : '.'), std::string::npos) << cell;
      std::replace(cell.begin(), cell.end(), ',', '.');
      // Comparing bits is stricter than comparing floats: it tells 0 from -0, and shows that the
      // written digits lead back to exactly the library's float.
      EXPECT_EQ(zolt::test::bitsOf(readFloat(cell)), zolt::test::bitsOf(*expected[r].value)) << "row " << r + 1;
    }
    // Its own output again: the same bytes.
    EXPECT_EQ(host(out, layout.options), out);
  }
}

TEST(Bytes, AsTheInputHadThem) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  // Prices 0 to 15, each one higher than the last. The first 14 rows get an empty cell, and the
  // rows for 14 and 15 get 1. Price 3 is quoted in the input and must stay quoted in the output.
  std::string rising = "close\r\n";
  std::string risingOut = "close,zolt\r\n";
  for (int i = 0; i < 16; ++i) {
    const std::string row = i == 3 ? "\"" + std::to_string(i) + "\"" : std::to_string(i);
    rising += row + "\r\n";
    risingOut += row + "," + (i >= 14 ? "1" : "") + "\r\n";
  }
  // Blank lines are passed through without a new cell, even above the header. A zolt header
  // matches in any case and keeps its spelling while its old cells are emptied. A row that ends
  // before that column gets the delimiter it needs but is not filled up to the header's width.
  const std::vector<Case> cases = {
      {"bomCrlfQuotes", "\xEF\xBB\xBF" + rising, "\xEF\xBB\xBF" + risingOut},
      {"blankLinesKept", "\nclose\n1\n\n2\n", "\nclose,zolt\n1,\n\n2,\n"},
      {"quotedCellsUntouched", "\"na,me\",\"close\"\n\"a \"\"b\"\"\",\"5\"\n",
       "\"na,me\",\"close\",zolt\n\"a \"\"b\"\"\",\"5\",\n"},
      {"zoltColumnInTheMiddle", "close,ZOLT,x\n1,old,a\n2\n", "close,ZOLT,x\n1,,a\n2,\n"},
      {"lastLineGetsTheLineEnd", "close\r\n1\r\n2", "close,zolt\r\n1,\r\n2,\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(host(c.in), c.out);
  }
}

struct Refused {
  const char* name;
  std::string text;
  // Only the start of the message, so a case can leave out the tail.
  std::string message;
  CsvOptions options = {};
};

// Makes options that differ from the defaults in what one lambda sets, so they fit inside a table
// entry. The lambda cannot capture, because it is passed as a plain function pointer.
CsvOptions with(void (*set)(CsvOptions&)) {
  CsvOptions options;
  set(options);
  return options;
}

TEST(Reader, RefusesWithWhereAndWhy) {
  // Line numbers count physical lines: a blank line counts, and a quoted field with a newline in
  // it moves the next row down by two. Date order is fixed by the first change, so equal dates do
  // not settle or break it. Cases about prices turn dates off where the first column holds no real
  // dates. The texts with zero bytes are given a length, since they would otherwise end at the
  // first zero.
  const std::vector<Refused> cases = {
      {"empty", "", "in.csv: the input is empty"},
      {"onlyBlankLines", "\n \r\n\n", "in.csv: the input is empty"},
      {"headerOnly", "date,close\n\n", "in.csv: the header has no data rows below it"},
      {"noPriceColumn", "date,open,adj close\n1,2,3\n",
       "in.csv:1: no column named close, close/last, last or price (the header has 'date', 'open', 'adj close')"},
      {"unknownColumnName", "a,b\n1,2\n", "in.csv:1: --column: no column named 'volume'",
       with([](CsvOptions& o) { o.column = "volume"; })},
      {"columnNumberOutOfRange", "a,b\n1,2\n", "in.csv:1: --column: no column number 3: the header has 2 columns",
       with([](CsvOptions& o) { o.column = "3"; })},
      {"unknownSeriesColumn", "close\n1\n", "in.csv:1: --by: no column named 'sym'",
       with([](CsvOptions& o) { o.by = "sym"; })},
      {"badCell", "date,close\n1,2\n\n2,3x\n", "in.csv:4: column 2 ('close'): '3x' is not a number",
       with([](CsvOptions& o) { o.date = "none"; })},
      {"currency", "Date,Close/Last\n01/31/2023,$144.29\n",
       "in.csv:2: column 2 ('Close/Last'): '$144.29' has a currency sign"},
      {"euroSign", "close;x\n12,50 \xE2\x82\xAC;a\n", "in.csv:2: column 1 ('close'): '12,50 \xE2\x82\xAC' has a currency sign"},
      {"shortRow", "date,close\n2023-01-01,2\n2023-01-02\n", "in.csv:3: the row has 1 field, so nothing in column 2 ('close')"},
      {"lineCountsQuotedNewlines", "n,close\n\"a\nb\",1\nc,x\n", "in.csv:4: column 2 ('close')"},
      {"unclosedQuote", "close\n1\n\"2\n3\n", "in.csv:3: a quoted field is never closed"},
      {"textAfterClosingQuote", "close\n\"1\"2\n", "in.csv:2: unexpected '2' after the closing quote"},
      {"tooManyRows", "close\n1\n2\n3\n", "in.csv: more than 2 data rows", with([](CsvOptions& o) { o.maxRows = 2; })},
      {"datesBothWays", "date,close\n2023-01-01,1\n2023-01-02,2\n2023-01-02,2\n2023-01-01,3\n",
       "in.csv:5: the dates go both ways: '2023-01-01' is older than the row on line 4, but the rows above run oldest first"},
      {"datesBothWaysInASeries", "symbol,date,close\nA,3,1\nB,1,1\nA,2,1\nB,2,1\nA,4,1\n",
       "in.csv:6: the dates go both ways in series 'A': '4' is newer than the row on line 4"},
      {"notADate", "date,close\nyesterday,1\n", "in.csv:2: column 1 ('date'): 'yesterday' is not a date zolt reads"},
      {"dateUnlikeTheFirst", "date,close\n2023-01-01,1\n01/02/2023,1\n",
       "in.csv:3: column 1 ('date'): '01/02/2023' is not a date written like the first one, '2023-01-01' on line 2"},
      {"noSuchDay", "date,close\n2023-02-29,1\n", "in.csv:2: column 1 ('date'): '2023-02-29' is not a date zolt reads"},
      {"decimalsContradict", "date;close\n1;1,5\n2;2,25\n3;3.75\n",
       "in.csv:4: column 2 ('close'): '3.75' has a decimal point, but the column's other numbers have a decimal "
       "comma (first '1,5' on line 2)",
       with([](CsvOptions& o) { o.date = "none"; })},
      {"decimalAgainstTheOption", "close\n1.5\n", "in.csv:2: column 1 ('close'): '1.5' has a decimal point, which does not fit --decimal comma",
       with([](CsvOptions& o) { o.decimal = ','; })},
      {"ambiguousInASemicolonFile", "close;x\n1.005;a\n2.250;b\n",
       "in.csv:2: column 1 ('close'): cannot tell whether '1.005' has a decimal separator or a thousands separator"},
      {"badGrouping", "close\n\"1,23,456.5\"\n", "in.csv:2: column 1 ('close'): '1,23,456.5' is not a number"},
      {"utf16", std::string("\xFF\xFE" "c\0l\0o\0s\0e\0", 12), "in.csv: the input is UTF-16 text"},
      {"utf16WithoutMark", std::string("c\0l\0o\0s\0e\0", 10), "in.csv: the input looks like UTF-16 text"},
      {"gzip", std::string("\x1F\x8B\x08\x00", 4), "in.csv: the input is gzip-compressed"},
      {"priceColumnIsZolt", "zolt,close\n1,2\n", "in.csv:1: the price column is 'zolt'",
       with([](CsvOptions& o) { o.column = "zolt"; })},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      host(c.text, c.options);
      ADD_FAILURE() << "accepted";
    } catch (const HostError& error) {
      // Searching backwards from position 0 can match only there, so this tests that the message
      // starts with the expected text.
      EXPECT_EQ(std::string(error.what()).rfind(c.message, 0), 0u) << error.what();
    }
  }
}

TEST(Reader, ChoosesColumns) {
  struct Case {
    const char* name;
    std::string header;
    // The headers as the file spells them, brackets and case included. An empty string means that
    // no such column is found.
    std::string price, series, date;
    CsvOptions options = {};
  };
  // Names are tried in the order close, close/last, last, price, whatever their order in the
  // header. A time column counts as the date only when there is no date column.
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
    StringSource source(c.header + "\n");
    RecordReader reader(source, "in.csv", detectDelimiter(c.header), npos);
    Record header;
    ASSERT_TRUE(reader.next(header));
    const Columns columns = findColumns(header, c.options, "in.csv:1: ");
    // npos stands for a column that was not found and must not be used as an index.
    const auto name = [&](std::size_t k) { return k == npos ? std::string() : columns.names[k]; };
    EXPECT_EQ(name(columns.price), c.price);
    EXPECT_EQ(name(columns.series), c.series);
    EXPECT_EQ(name(columns.date), c.date);
  }
}

TEST(Numbers, CellsAsSpreadsheetsWriteThem) {
  struct Case {
    const char* cell;
    PriceCell::Kind kind;
    float value;
    char decimal;  // decided: the separator; ambiguous: the separator seen
  };
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  // With two different separators the last is the decimal one, and a repeated one groups
  // thousands, so 1.234.567 implies a decimal comma. A single separator before exactly three
  // digits is ambiguous, as in 1.005, unless the whole part is 0, as in 0.125. An ambiguous cell
  // holds the thousands reading, 1005. Groups of the wrong length make the cell bad.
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
      {"NaN", PriceCell::number, nan, 0},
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
    // These kinds carry no number, so their value and separators are not checked.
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
  // When the separator seen is the column's decimal one, the thousands reading has to become a
  // thousandth of itself, exactly as if 1.005 had been read from text. When it is the other one,
  // the value stands.
  EXPECT_EQ(resolveAmbiguous(1005.0f, '.', '.'), 1.005f);
  EXPECT_EQ(resolveAmbiguous(-1005.0f, ',', ','), -1.005f);
}

TEST(Numbers, RoundOnceStraightToFloat) {
  // 16777217 lies halfway between two floats, and 16777217.000000001 just
  // above it: through double both would land on 16777216.
  EXPECT_EQ(readPrice("16777217.000000001").value, 16777218.0f);
  // The grouped form must give the same result, so dropping the separators and changing the comma
  // must not add a second rounding.
  EXPECT_EQ(readPrice("16.777.217,000000001").value, 16777218.0f);
}

TEST(Numbers, ShortDecimalsReadAsFastFloatReadsThem) {
  // Every length and place of the point that the short way reads, and a
  // few past it; signs and leading zeros.
  zolt::test::Random random(23);
  for (int k = 0; k < 300'000; ++k) {
    const int digits = 1 + static_cast<int>(random.below(9));
    std::string text = k % 5 == 0 ? "-" : "";
    // A point at 0 or at the full length is not written, so both ends of the range give whole
    // numbers.
    const int point = static_cast<int>(random.below(static_cast<std::uint32_t>(digits) + 1));
    for (int i = 0; i < digits; ++i) {
      if (i == point && i > 0) text += '.';
      // The first digit may be zero in one text out of three, which brings in leading zeros.
      text += static_cast<char>('0' + (i == 0 && k % 3 != 0 ? 1 + random.below(9) : random.below(10)));
    }
    float want = 0.0f;
    const auto result = fast_float::from_chars(text.data(), text.data() + text.size(), want);
    ASSERT_TRUE(result.ec == std::errc());
    const PriceCell cell = readPrice(text);
    // An ambiguous cell holds the thousands reading, 1005 for 1.005, while fast_float reads the
    // point as decimal, so the two cannot be compared.
    if (cell.kind == PriceCell::ambiguous) continue;
    ASSERT_EQ(zolt::test::bitsOf(cell.value), zolt::test::bitsOf(want)) << text;
  }
}

TEST(Dates, EveryFormatReadsTheSameDay) {
  const std::int64_t day = (std::int64_t{19'388}) * microsPerDay;  // 2023-01-31
  const std::int64_t hour = 3'600'000'000, minute = hour / 60;
  struct Case {
    const char* cell;
    std::int64_t micros;
  };
  // An offset is taken off to reach UTC: 09:30 at +01:00 is 08:30. The two bare numbers are the
  // same midnight in seconds and in milliseconds, 19,388 * 86,400 = 1675123200.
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
    // The format is worked out from this one cell and then used to read it, so detection and
    // reading must agree.
    const DateFormat format = detectDateFormat(c.cell);
    ASSERT_NE(format, DateFormat::unknown);
    std::int64_t micros = 0;
    ASSERT_TRUE(readDate(format, c.cell, micros));
    EXPECT_EQ(micros, c.micros);
  }
  // Dates with slashes are read month first, so 31/01/2023 would need a month 31.
  for (const char* bad : {"2023-13-01", "2023-01-32", "31/01/2023", "Foo 31 2023", "2023-01-31 25:00", "1.2.3"})
    EXPECT_EQ(detectDateFormat(bad), DateFormat::unknown) << bad;
  // Cell after cell, a day written again is not read again: the times
  // after it must still be its own.
  DateReader reader(DateFormat::iso);
  // The order matters, since one reader keeps its state through the list: the same day with other
  // times or none, a new day, an offset, a return to an earlier day, and times before 1970, where
  // the count is negative and the time must still be added forwards from midnight.
  for (const char* cell : {"2023-01-31 09:30", "2023-01-31 23:59:59", "2023-01-31", "2023-02-01 00:00",
                           "2023-01-31T09:30:00+01:00", "2023-01-31 09:30", "1969-12-31 23:59", "1969-12-31 00:01"}) {
    std::int64_t want = 0, got = 0;
    ASSERT_TRUE(readDate(DateFormat::iso, cell, want)) << cell;
    ASSERT_TRUE(reader.read(cell, got)) << cell;
    EXPECT_EQ(got, want) << cell;
  }
  // The last cell read was on 1969-12-31, so the first two repeat a day the reader already knows.
  // Knowing the day must not let a wrong time through.
  for (const char* bad : {"1969-12-31 24:00", "1969-12-31 09:6x", "2023-01-31 24:00"}) {
    std::int64_t micros = 0;
    EXPECT_FALSE(reader.read(bad, micros)) << bad;
  }
  std::int64_t clock = 0;
  EXPECT_TRUE(readTimeOfDay("093015", clock));
  // The clock is in microseconds since midnight, and 15 * minute / 60 is the 15 seconds.
  EXPECT_EQ(clock, 9 * hour + 30 * minute + 15 * minute / 60);
}

TEST(Output, ValuesAreWrittenAsStdToCharsWritesThem) {
  // The binades the short way covers and one on each side, every 61st
  // float, and each binade's ends; both signs.
  const auto check = [](std::uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    char want[64], got[64];
    // Both writers return the end of the text and the length is taken from that, so no terminating
    // zero is needed.
    const std::string_view a(want, static_cast<std::size_t>(std::to_chars(want, want + 64, value).ptr - want));
    const std::string_view b(got, static_cast<std::size_t>(writeShortest(got, value) - got));
    // Returning an assertion result instead of a bool lets a failure show both texts.
    return a == b ? testing::AssertionSuccess() : testing::AssertionFailure() << a << " written as " << b;
  };
  // Biased exponents 120 to 128 cover sizes from 2^-7 to just under 4. Each step tests a fraction
  // and its mirror from the top, so fraction 0 also tests the largest one: for exponent 127 these
  // are 1 and the last float below 2.
  for (std::uint32_t sign : {0u, 1u << 31})
    for (std::uint32_t biased = 120; biased <= 128; ++biased)
      for (std::uint32_t fraction = 0; fraction < (1u << 23); fraction += 61)
        for (std::uint32_t bits : {fraction, (1u << 23) - 1 - fraction})
          ASSERT_TRUE(check(sign | biased << 23 | bits));
}

TEST(Output, ValuesReadBackAsTheSameFloat) {
  zolt::test::Random random(17);
  for (const float value : zolt::test::randomBits(random, 100'000)) {
    // Text does not keep a NaN's exact bits, so the comparison below would not hold for it.
    if (std::isnan(value)) continue;
    for (char decimal : {'.', ','}) {
      std::string text = formatValue(value, decimal);
      // The parser is given a point, so a comma written as the decimal separator is changed back
      // first.
      std::replace(text.begin(), text.end(), ',', '.');
      float back = 0.0f;
      ASSERT_TRUE(parseFloat(text, back)) << text;
      ASSERT_EQ(zolt::test::bitsOf(back), zolt::test::bitsOf(value)) << text;
    }
  }
  // The shortest digits that lead back to the same float are wanted, so 0.1f is not written out as
  // 0.100000001.
  EXPECT_EQ(formatValue(0.1f), "0.1");
  EXPECT_EQ(formatValue(-0.5f, ','), "-0,5");
}

}  // namespace
