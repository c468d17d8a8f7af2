// The two passes: files laid out as brokers, data vendors and spreadsheets
// write them, where every value must be the library's own on that
// ticker's oldest-first series without its gaps; the bytes as the input
// had them; what the passes refuse; and an input that changes under them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cells/dates.h"
#include "error.h"
#include "implementations.h"
#include "passes.h"
#include "random_series.h"

// The layouts below name only the fields where they differ.
#if defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif

namespace {

using namespace zolt::host;
using zolt::test::readFloat;
using zolt::test::Refused;
using zolt::test::with;

// Builds input text together with the rows and values expected back, sends the text through both
// passes and compares the output line by line. Expected values come from calling the exported
// function directly on each ticker's prices, oldest first and without gaps, so the tests check
// reading, ordering and writing, not the formula. Floats are compared by their bits. The smaller
// tests use literal input, output and messages instead, and the last one drives scanPrices,
// computeValues and writeRows itself, in that order, on a source whose text changes.
std::string host(const std::string& text, const CsvOptions& options = {}) { return zolt::test::runPasses(text, options); }

enum class Dates { iso, isoTime, metaTrader, compact, us, european, monthName, unix, none };

// The table of layouts fills this by position, so the order of the fields matters: a new field
// belongs at the end, or the initializers after it shift.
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
  std::string lineEnd = "\n";
  bool bom = false;
  std::string priceName = "close";
  bool oldZoltColumn = false;
  CsvOptions options = {};
};

std::string dateCell(Dates style, int day, int hour) {
  // Day 0 is 19,000 days after the Unix epoch, 2022-01-08, which the unix style writes as
  // 1641600000.
  const std::int64_t micros = (std::int64_t{19'000} + day) * microsPerDay + std::int64_t{hour} * 3'600'000'000;
  // The calendar styles are cut from this one text by position, so they all name the same day and
  // depend on isoText's fixed-width fields.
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
    // This style has a comma in it, as in "Jan 08, 2022", so build must quote it in a
    // comma-separated file.
    case Dates::monthName: return std::string(months[std::stoi(m) - 1]) + " " + d + ", " + y;
    case Dates::unix: return std::to_string(micros / 1'000'000);
    case Dates::none: break;
  }
  return "";
}

// A price of `cents` as the layout writes it, and the plain text of it.
std::string priceCell(const Layout& layout, long cents) {
  std::string whole = std::to_string(cents / 100);
  // Separators go in from the right, so an insertion never moves a position still to come. 1500
  // gets one at 1 and becomes 1,500, or 1.500 with a decimal comma; stopping above 0 keeps three
  // digits from getting a leading separator.
  if (layout.thousands)
    for (int at = static_cast<int>(whole.size()) - 3; at > 0; at -= 3)
      whole.insert(static_cast<std::size_t>(at), 1, layout.decimal == '.' ? ',' : '.');
  char fraction[8];
  std::snprintf(fraction, sizeof fraction, "%02ld", cents % 100);
  std::string cell = whole + layout.decimal + fraction;
  // Quotes are needed when a thousands or decimal sign is also the delimiter: "1,500.00" or
  // "1500,00" in a comma file would otherwise split into two cells.
  if (cell.find(layout.delimiter) != std::string::npos) cell = '"' + cell + '"';
  return cell;
}

// One output row in two parts: the input's own bytes, which must come back unchanged, and the
// float that the added cell must read back as.
struct Expected {
  std::string row;              // the input row, without an old zolt cell
  std::optional<float> value;   // none: an empty cell
};

// The layout's file, and what the host must make of each of its rows,
// computed here from each ticker's own series.
std::pair<std::string, std::vector<Expected>> build(const Layout& layout) {
  const std::string d(1, layout.delimiter);
  const bool several = !layout.tickers.empty();
  // Without tickers, one unnamed series stands in, so the loops below serve both cases; `several`
  // keeps its name out of the header and rows.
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
    // The seed depends only on the ticker's index, which gives each ticker a walk of its own.
    zolt::test::Random random(t + 7);
    // Unequal lengths make shorter tickers run out before the others in an interleaved file. The
    // third, with 10 bars, ends before the first index that has a value, so all its cells must
    // stay empty.
    const std::size_t count = t == 0 ? 40 : t == 1 ? 33 : 10;
    std::vector<Bar> oldestFirst;
    std::vector<float> prices;
    std::vector<std::size_t> present;
    long cents = 150'000 + static_cast<long>(t) * 1000;
    for (std::size_t i = 0; i < count; ++i) {
      cents += static_cast<long>(random.below(2001)) - 1000;
      // Integer division makes the runs of equal dates: with 2 bars per date, bars 0 and 1 fall on
      // day 0, bars 2 and 3 on day 1.
      const int day = static_cast<int>(i) / layout.barsPerDate;
      // MetaTrader rows are four hours apart, six to a day, with the time in its own column: bar 7
      // is day 1 at 4:00:00. Date and time must be read together, since the date alone repeats.
      const int hour = layout.dates == Dates::metaTrader ? static_cast<int>(i % 6) * 4 : 0;
      std::string row = several ? tickers[t] + d : "";
      if (layout.dates == Dates::metaTrader) row += dateCell(layout.dates, day / 6, 0) + d + std::to_string(hour) + ":00:00" + d;
      else if (layout.dates != Dates::none) {
        const std::string date = dateCell(layout.dates, day, hour);
        row += (date.find(layout.delimiter) != std::string::npos ? '"' + date + '"' : date) + d;
      }
      // Bars 5, 12, 19 and so on are gaps and take the tokens in turn: with two tokens, bars 5 and
      // 19 get the first and bar 12 the second.
      const bool gap = !layout.gaps.empty() && i % 7 == 5;
      row += "1" + d + (gap ? layout.gaps[(i / 7) % layout.gaps.size()] : priceCell(layout, cents)) + d + "100";
      if (!gap) {
        // The expected price is read from plain text, such as 1500.07 for 150007 cents, and not
        // from the cell, so the layout's separators and quotes cannot affect it.
        prices.push_back(readFloat(std::to_string(cents / 100) + "." + std::to_string(cents % 100 / 10) +
                                   std::to_string(cents % 10)));
        // Maps a place in the gapless prices back to its bar: after the gap at bar 5, prices[5]
        // belongs to bar 6.
        present.push_back(i);
      }
      // The value waits until the whole series is known; gaps and the bars before the first index
      // keep none.
      oldestFirst.push_back({row, std::nullopt});
    }
    std::vector<float> values(prices.size(), 0.0f);
    zolt::test::exportedZolt()(prices.data(), 0, static_cast<std::int32_t>(prices.size()), values.data());
    // Counts in prices, not bars, so gaps push the first value down: with gaps at bars 5 and 12,
    // price 14 is bar 16. A series too short for the first index skips the loop.
    for (std::size_t k = ZOLT_FIRST_INDEX; k < present.size(); ++k) oldestFirst[present[k]].value = values[k];
    // Newest first, runs of equal dates keeping their order.
    if (layout.newestFirst) {
      std::vector<Bar> file;
      // The day count is rounded up so that a last, partly filled date is included: 33 bars at 2
      // per date make 17 days, and the file starts with bar 32, then 30, 31, 28, 29.
      for (std::size_t day = (count - 1) / static_cast<std::size_t>(layout.barsPerDate) + 1; day-- > 0;)
        for (std::size_t i = 0; i < count; ++i)
          if (i / static_cast<std::size_t>(layout.barsPerDate) == day) file.push_back(oldestFirst[i]);
      oldestFirst = file;
    }
    bars[t] = oldestFirst;
  }
  std::vector<Expected> expected;
  if (layout.interleaved) {
    // 40 is the longest series built above. k is a place in each ticker's own rows, so newest
    // first the opening group holds day 39 of the first ticker, 32 of the second and 9 of the
    // third; only the order within a ticker counts.
    for (std::size_t k = 0; k < 40; ++k)
      for (std::size_t t = 0; t < tickers.size(); ++t)
        if (k < bars[t].size()) expected.push_back({bars[t][k].row, bars[t][k].value});
  } else {
    for (const auto& series : bars)
      for (const Bar& bar : series) expected.push_back({bar.row, bar.value});
  }
  std::string text = (layout.bom ? "\xEF\xBB\xBF" : "") + header + layout.lineEnd;
  // The old cell is added to the text only and stays out of Expected::row, so its 0.5 must be gone
  // from the output.
  for (const Expected& e : expected) text += e.row + (layout.oldZoltColumn ? d + "0.5" : "") + layout.lineEnd;
  return {text, expected};
}

TEST(Layouts, EveryValueIsTheLibrarysOnItsTickersOwnSeries) {
  // Only the "Schluss" layout names its price column; the others run on default options and rely
  // on the header being recognized.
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
    // A refusal is recorded and the loop goes on, so one bad layout does not hide the results of
    // those after it.
    try {
      out = host(text, layout.options);
    } catch (const HostError& error) {
      ADD_FAILURE() << error.what() << "\n" << text;
      continue;
    }
    const std::string d(1, layout.delimiter);
    std::vector<std::string> lines;
    // Splits on the layout's full line end, so a lone \n in a \r\n file, or a last line left open,
    // fails here.
    for (std::size_t at = 0; at < out.size();) {
      const std::size_t end = out.find(layout.lineEnd, at);
      ASSERT_NE(end, std::string::npos) << "every line ends as the input's do";
      lines.push_back(out.substr(at, end - at));
      at = end + layout.lineEnd.size();
    }
    ASSERT_EQ(lines.size(), expected.size() + 1) << out;
    // Taken from the input text with any byte order mark still on it, so the header comparison
    // checks the mark too.
    const std::string header = text.substr(0, text.find(layout.lineEnd));
    EXPECT_EQ(lines[0], layout.oldZoltColumn ? header : header + d + "zolt");
    for (std::size_t r = 0; r < expected.size(); ++r) {
      const std::string& line = lines[r + 1];
      // Comparing the row and its delimiter as one prefix proves that quotes, gap tokens and
      // separators came back untouched; what follows is the zolt cell.
      ASSERT_EQ(line.compare(0, expected[r].row.size() + 1, expected[r].row + d), 0) << line;
      std::string cell = line.substr(expected[r].row.size() + 1);
      if (!expected[r].value) {
        EXPECT_EQ(cell, "") << "row " << r + 1;
        continue;
      }
      // When the decimal sign is also the delimiter, the value must be quoted, and the quotes come
      // off before it is read.
      if (layout.decimal == layout.delimiter) {
        ASSERT_TRUE(cell.size() > 2 && cell.front() == '"' && cell.back() == '"') << cell;
        cell = cell.substr(1, cell.size() - 2);
      }
      // The value must use the file's own decimal sign and no thousands separator, so the other
      // sign may not appear. This has to come before the replacement below, which would hide a
      // wrong one.
      EXPECT_EQ(cell.find(layout.decimal == '.' ? ',' : '.'), std::string::npos) << cell;
      std::replace(cell.begin(), cell.end(), ',', '.');
      EXPECT_EQ(zolt::test::bitsOf(readFloat(cell)), zolt::test::bitsOf(*expected[r].value)) << "row " << r + 1;
    }
    // Its own output again: the same bytes.
    EXPECT_EQ(host(out, layout.options), out);
  }
}

// One series longer than a block of the per-row arrays (256 Ki prices),
// newest first with an equal time now and then, a gap in the second
// block and another in the third, and an ambiguous price between them:
// each value is the library's on the series oldest first, gaps skipped.
TEST(Series, ALongSeriesAcrossTheArraysBlocks) {
  // Two blocks hold 524,288 prices, so this count reaches into a third.
  constexpr std::size_t count = 600'000;
  const std::set<std::size_t> gaps = {300'000, 550'001};
  constexpr std::size_t ambiguous = 400'000;  // "1.250": 1.25 in a file of decimal points
  zolt::test::Random random(41);
  std::vector<std::string> rows(count);  // oldest first
  std::vector<float> prices;
  std::vector<std::size_t> priced;
  std::vector<long> times(count);
  long cents = 500'000;
  for (std::size_t i = 0; i < count; ++i) {
    // Bars 49 and 50 both get offset 49, and bar 51 gets 50.
    times[i] = 946'684'800 + static_cast<long>(i) - static_cast<long>(i / 50);  // each 50th the time before
    cents += static_cast<long>(random.below(201)) - 100;
    std::string cell = std::to_string(cents / 100) + "." + std::to_string(cents % 100 / 10) + std::to_string(cents % 10);
    // The one cell with three digits after the point. Read as 1250 it would change the values that
    // depend on it, which the bit comparison would show.
    if (i == ambiguous) cell = "1.250";
    if (gaps.count(i) != 0) cell = "";
    rows[i] = std::to_string(times[i]) + "," + cell;
    if (gaps.count(i) == 0) {
      prices.push_back(i == ambiguous ? 1.25f : zolt::test::readFloat(cell));
      priced.push_back(i);
    }
  }
  std::vector<float> values(prices.size());
  zolt::test::exportedZolt()(prices.data(), 0, static_cast<std::int32_t>(prices.size()), values.data());
  std::vector<std::optional<float>> expected(count);
  for (std::size_t k = ZOLT_FIRST_INDEX; k < priced.size(); ++k) expected[priced[k]] = values[k];
  // Newest first: the runs of equal times from the last, each in its order.
  std::vector<std::size_t> order;
  // For the equal times of bars 49 and 50, the run is found backwards but written forwards: 51,
  // 49, 50, 48.
  for (std::size_t end = count; end > 0;) {
    std::size_t start = end - 1;
    while (start > 0 && times[start - 1] == times[end - 1]) --start;
    for (std::size_t i = start; i < end; ++i) order.push_back(i);
    end = start;
  }
  std::string text = "time,close\n";
  for (std::size_t i : order) text += rows[i] + "\n";
  const std::string out = host(text);
  // With no line end in the output, npos + 1 wraps to 0 and the header check below fails on an
  // empty string.
  std::size_t at = out.find('\n') + 1, line = 0;
  ASSERT_EQ(out.substr(0, at), "time,close,zolt\n");
  for (std::size_t i : order) {
    const std::size_t end = out.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    const std::string written = out.substr(at, end - at);
    ASSERT_EQ(written.compare(0, rows[i].size() + 1, rows[i] + ","), 0) << written;
    const std::string cell = written.substr(rows[i].size() + 1);
    // A wrong value stops the test at once, instead of reporting up to 600,000 lines. The 2 allows
    // for the header and for counting from 1.
    if (!expected[i]) EXPECT_EQ(cell, "") << "line " << line + 2;
    else ASSERT_EQ(zolt::test::bitsOf(zolt::test::readFloat(cell)), zolt::test::bitsOf(*expected[i])) << "line " << line + 2;
    at = end + 1;
    ++line;
  }
}

TEST(Bytes, AsTheInputHadThem) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  std::string rising = "close\r\n";
  std::string risingOut = "close,zolt\r\n";
  // Sixteen rising prices give values only at 14 and 15, both 1. Row 3 is quoted but must still
  // count: were it skipped, the first value would move to row 15 and row 14 would be empty.
  for (int i = 0; i < 16; ++i) {
    const std::string row = i == 3 ? "\"" + std::to_string(i) + "\"" : std::to_string(i);
    rising += row + "\r\n";
    risingOut += row + "," + (i >= 14 ? "1" : "") + "\r\n";
  }
  // Blank lines get no delimiter, even above the header. An existing zolt column is matched
  // whatever its case and overwritten in place, and a row too short to reach it is extended to it:
  // "2" becomes "2,".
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

TEST(Series, RefusedWithWhereAndWhy) {
  zolt::test::expectRefused({
      {"headerOnly", "date,close\n\n", "in.csv: the header has no data rows below it"},
      {"tooManyRows", "close\n1\n2\n3\n", "in.csv: more than 2 data rows", with([](CsvOptions& o) { o.maxRows = 2; })},
      {"datesBothWays", "date,close\n2023-01-01,1\n2023-01-02,2\n2023-01-02,2\n2023-01-01,3\n",
       "in.csv:5: the dates go both ways: '2023-01-01' is older than the row on line 4, but the rows above run oldest first"},
      {"datesBothWaysInASeries", "symbol,date,close\nA,3,1\nB,1,1\nA,2,1\nB,2,1\nA,4,1\n",
       "in.csv:6: the dates go both ways in series 'A': '4' is newer than the row on line 4"},
  });
}

// Text that is one thing to the first pass and another to the second.
class ChangingSource : public ByteSource {
 public:
  ChangingSource(std::string first, std::string second) : text_(std::move(first)), second_(std::move(second)) {}
  // Returns 0 once the text is used up. at_ never passes the end, so the subtraction cannot wrap.
  std::size_t read(char* buffer, std::size_t size) override {
    const std::size_t n = std::min(size, text_.size() - at_);
    text_.copy(buffer, n, at_);
    at_ += n;
    return n;
  }
  // The text changes only here, when a reader goes back to the start. second_ is copied, not
  // moved, so a further rewind gives the same text again.
  void rewind() override {
    text_ = second_;
    at_ = 0;
  }

 private:
  std::string text_, second_;
  std::size_t at_ = 0;
};

TEST(Series, AnInputThatChangesBetweenThePassesIsRefused) {
  std::string rows;
  for (int i = 0; i < 20; ++i) rows += std::to_string(100 + i % 3) + "\n";
  struct Case {
    const char* name;
    std::string second;
  };
  // The first pass sees 20 rows. These give the second 21, then 19 with the first row cut off,
  // then nothing, not even a header.
  const std::vector<Case> cases = {
      {"aRowMore", "close\n" + rows + "7\n"},
      {"aRowLess", "close\n" + rows.substr(rows.find('\n') + 1)},
      {"emptied", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChangingSource input("close\n" + rows, c.second);
    // The scan and the values are made outside the try, so the refusal expected below can come
    // only from writeRows.
    Scan scan = scanPrices(input, "in.csv", {}, false, "");
    const Values values = computeValues(scan, zolt::test::exportedZolt(), nullptr);
    StringSink out;
    try {
      writeRows(input, scan, values, out);
      ADD_FAILURE() << "accepted";
    } catch (const HostError& error) {
      EXPECT_EQ(std::string(error.what()), "in.csv: the input changed while it was being read");
    }
  }
}

}  // namespace
