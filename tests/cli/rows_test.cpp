// The zolt command run as a user runs it: the rows it writes, with every
// layout, option and order of the input.
#include <gtest/gtest.h>
#include <zolt.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cells/numbers.h"
#include "harness.h"
#include "implementations.h"
#include "random_series.h"

namespace {

using namespace zolt::test;
using namespace zolt::test::cli;

// The same sample goes in once as a named file with the result on standard output, and once on
// standard input with -o naming the result. Both must equal s.expected, so neither way in or out
// may change a byte.
TEST_F(Cli, AddsTheOscillatorToEveryRow) {
  const Sample s = sample(40);
  write("in.csv", s.csv);
  const Result fromFile = run({"in.csv"});
  EXPECT_EQ(fromFile.exitCode, 0) << fromFile.err;
  EXPECT_EQ(fromFile.out, s.expected);
  EXPECT_EQ(fromFile.err, "");

  const Result fromStdin = run({"-o", "out.csv"}, s.csv);
  EXPECT_EQ(fromStdin.exitCode, 0) << fromStdin.err;
  EXPECT_EQ(slurp(dir_ / "out.csv"), s.expected);
  // The directory listing must hold just the input and the result, so a helper file left beside
  // out.csv would fail the test even though the rows are right.
  EXPECT_EQ(files(), (std::set<std::string>{"in.csv", "out.csv"}));
}

TEST_F(Cli, StandardInputThroughAPipeIsSpooledAndNothingIsLeft) {
  const Sample s = sample(30);
  // The child gets an empty temporary directory of its own, so whatever it leaves there can be
  // seen, and files of other programs cannot disturb the last check.
  fs::create_directory(dir_ / "tmp");
  Spawn spawn;
  spawn.input = s.csv;
  spawn.inputThroughPipe = true;
  spawn.environment["TMPDIR"] = (dir_ / "tmp").string();
#if defined(_WIN32)
  // Windows programs look for the temporary directory in TMP and TEMP rather than TMPDIR, so both
  // are pointed at the same place.
  spawn.environment["TMP"] = spawn.environment["TEMP"] = (dir_ / "tmp").string();
#endif
  const Result result = run(spawn);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, s.expected);
  // The listing is taken after the command has ended, so a spool file may exist while it runs but
  // must be gone by its exit.
  EXPECT_TRUE(files(dir_ / "tmp").empty());
}

TEST_F(Cli, ColumnAndDelimiterOptions) {
  // The prices are the squares 0, 1, 4 up to 361, which rise at each row. That fixes the
  // oscillator's value without a reference computation.
  write("in.tsv", "when\tlast\n" + [] {
    std::string rows;
    for (int i = 0; i < 20; ++i) rows += std::to_string(i) + "\t" + std::to_string(i * i) + "\n";
    return rows;
  }());
  // The first run names the column in another letter case than the header's and leaves the
  // delimiter to be found. The second gives the column by its number, counted from 1, and spells
  // the delimiter as a word.
  for (const auto& args : std::vector<std::vector<std::string>>{{"in.tsv", "--column", "LAST"},
                                                                {"in.tsv", "-c", "2", "-d", "tab"}}) {
    const Result result = run(args);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // The expected header is 15 characters long with its two tabs and the line end, so the added
    // column must be joined with the file's own tab and not a comma.
    EXPECT_EQ(result.out.substr(0, 15), "when\tlast\tzolt\n");
    // A rising series: every computed bar is +1.
    EXPECT_NE(result.out.find("\n19\t361\t1\n"), std::string::npos) << result.out;
  }
}

// Fourteen rows are one short of the first computed value. That counts as a warning and not a
// failure: the exit code stays 0, the rows are still written, and the message goes to standard
// error, where it cannot mix with them.
TEST_F(Cli, FewerThanFifteenRowsAreWrittenWithTheColumnEmpty) {
  const Sample s = sample(14);
  write("in.csv", s.csv);
  const Result result = run({"in.csv"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out, s.expected);
  EXPECT_NE(result.err.find("in.csv has 14 data rows; the oscillator needs 15"), std::string::npos)
      << result.err;
}

// Three tickers, by date then symbol; BBB newest first would be refused.
std::string tickers() {
  // Twenty days of three symbols make 60 rows below the header. The character codes of A, B and C
  // leave 2, 3 and 4 when divided by 7, so the symbols get different prices: on day 1 they are
  // 102, 103 and 104.
  std::string csv = "Symbol,Date,Close\n";
  for (int day = 1; day <= 20; ++day)
    for (const char* symbol : {"AAA", "BBB", "CCC"})
      csv += std::string(symbol) + ",2024-03-" + (day < 10 ? "0" : "") + std::to_string(day) + "," +
             std::to_string(100 + (day * symbol[0]) % 7) + "\n";
  return csv;
}

TEST_F(Cli, SeveralSeries) {
  write("in.csv", tickers());
  const Result all = run({"in.csv"});
  EXPECT_EQ(all.exitCode, 0) << all.err;
  // The note about the split goes to standard error and comes with exit code 0, so output piped
  // onwards holds nothing but rows.
  EXPECT_EQ(all.err, "zolt: note: in.csv: 3 series by column 1 ('Symbol')\n");
  // One header and 3 times 20 rows give 61 line ends.
  EXPECT_EQ(std::count(all.out.begin(), all.out.end(), '\n'), 61);

  // A chart shows a single series, so a file with three needs --symbol. The message lists the
  // names to choose from, as does the one for an unknown name below.
  const Result unnamed = run({"in.csv", "-o", "out.csv", "--svg", "chart.svg"});
  EXPECT_EQ(unnamed.exitCode, 1);
  EXPECT_NE(unnamed.err.find("--svg draws one series: choose it with --symbol; in.csv has 'AAA', 'BBB', 'CCC'"),
            std::string::npos)
      << unnamed.err;
  const Result unknown = run({"in.csv", "-o", "out.csv", "--svg", "chart.svg", "--symbol", "DDD"});
  EXPECT_EQ(unknown.exitCode, 1);
  EXPECT_NE(unknown.err.find("--symbol: no series 'DDD' in in.csv; it has 'AAA', 'BBB', 'CCC'"), std::string::npos)
      << unknown.err;
  // Both refused runs named out.csv and chart.svg. Neither may exist now, so the refusal has to
  // come before an output is left in place.
  EXPECT_EQ(files(), std::set<std::string>{"in.csv"});

  const Result drawn = run({"in.csv", "-o", "out.csv", "--svg", "chart.svg", "--symbol", "BBB"});
  EXPECT_EQ(drawn.exitCode, 0) << drawn.err;
  EXPECT_NE(slurp(dir_ / "chart.svg").find(">zolt: in.csv: BBB<"), std::string::npos);
  EXPECT_NE(slurp(dir_ / "chart.svg").find("20 bars, 2024-03-01 to 2024-03-20"), std::string::npos);
  // The option --symbol narrows the chart alone: out.csv still holds the rows of the three
  // symbols, exactly as the run without a chart wrote them.
  EXPECT_EQ(slurp(dir_ / "out.csv"), all.out);
}

// Two tickers' daily rows, sorted by date (as the 5-year S&P 500 data set
// has them), under `header`, whose last column is the ticker's.
std::string byDate(const std::string& header, int days = 20) {
  // The third letter tells the two tickers apart: AAL has an L there and gets prices from 40 to
  // 42, AAPL has a P and gets prices from 166 to 170. Mixing the two series would therefore change
  // the computed values plainly.
  std::string csv = header + "\n";
  for (int day = 1; day <= days; ++day)
    for (const char* ticker : {"AAL", "AAPL"})
      csv += "2024-03-" + std::string(day < 10 ? "0" : "") + std::to_string(day) + "," +
             std::to_string(ticker[2] == 'L' ? 40 + day % 3 : 170 - day % 5) + "," + ticker + "\n";
  return csv;
}

// A ticker column by any of its common names is found as --by would find
// it; several series by date with none are refused, ticks are not.
TEST_F(Cli, ATickerColumnByItsCommonNamesSplitsTheSeries) {
  // The names come in lower, upper and mixed case, so the search for a ticker column may not
  // depend on the case. The note must repeat the name as the header spells it.
  for (const char* name : {"Name", "code", "Instrument", "ISIN", "coin", "PAIR", "asset", "Security", "symbol"}) {
    SCOPED_TRACE(name);
    write("in.csv", byDate(std::string("date,close,") + name));
    const Result found = run({"in.csv"});
    EXPECT_EQ(found.exitCode, 0) << found.err;
    EXPECT_EQ(found.err, std::string("zolt: note: in.csv: 2 series by column 3 ('") + name + "')\n");
    const Result named = run({"in.csv", "--by", name});
    // Comparing with an explicit --by shows that the column found by itself leads to the same
    // split, and not just to the same note.
    EXPECT_EQ(found.out, named.out);
  }
  // The header venue is not taken for a ticker column, so the file looks like one series with each
  // date twice. Computing across two interleaved tickers would give wrong values, hence the
  // refusal with nothing on standard output.
  write("in.csv", byDate("date,close,venue"));
  const Result repeated = run({"in.csv"});
  EXPECT_EQ(repeated.exitCode, 1);
  EXPECT_EQ(repeated.err, "zolt: in.csv: rows repeat dates: if the file holds several series, name the column with --by\n");
  EXPECT_EQ(repeated.out, "");
  // The same file is accepted once the column is named, which shows that the refusal was about the
  // missing name and not about the rows.
  EXPECT_EQ(run({"in.csv", "--by", "venue"}).exitCode, 0);

  // Ticks: now and then two at the same time.
  std::string ticks = "timestamp,price\n";
  // Subtracting i / 10 holds the clock back once in ten rows: i = 9 and i = 10 both give second
  // 19, as 19 and 20 both give 28. There are three such pairs in 40 rows, few enough for the file
  // to pass as ticks of one series.
  for (int i = 0; i < 40; ++i) ticks += "2024-03-01 10:00:" + std::to_string(10 + i - i / 10) + "," + std::to_string(100 + i % 4) + "\n";
  write("ticks.csv", ticks);
  const Result accepted = run({"ticks.csv"});
  EXPECT_EQ(accepted.exitCode, 0) << accepted.err;
  EXPECT_EQ(accepted.err, "");
}

// Newest first, under a date column by another name, or by none: computed
// oldest first as with --date naming it.
TEST_F(Cli, TheDateColumnByOtherNamesOrByItsCellsSetsTheOrder) {
  // The prices depend on the day alone, so this file and the one built below hold the same bars in
  // opposite order. Just the name of the first column changes from case to case.
  const auto newestFirst = [](const std::string& header) {
    std::string csv = header + "\n";
    for (int day = 28; day >= 1; --day)
      csv += "2024-02-" + std::string(day < 10 ? "0" : "") + std::to_string(day) + "," + std::to_string(100 + day * 7 % 11) + "\n";
    return csv;
  };
  const std::string oldestFirst = [] {
    std::string csv = "date,close\n";
    for (int day = 1; day <= 28; ++day)
      csv += "2024-02-" + std::string(day < 10 ? "0" : "") + std::to_string(day) + "," + std::to_string(100 + day * 7 % 11) + "\n";
    return csv;
  }();
  write("oldest.csv", oldestFirst);
  const std::vector<std::string> expected = lines(run({"oldest.csv"}).out);
  // The header and 28 days. The size is asserted because the loop below indexes expected by the
  // line numbers of the other output.
  ASSERT_EQ(expected.size(), 29u);
  for (const char* name : {"Trade Date", "Date/Time", "Day", "Fecha", "When"}) {
    SCOPED_TRACE(name);
    write("in.csv", newestFirst(std::string(name) + ",close"));
    const Result result = run({"in.csv"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    std::vector<std::string> out = lines(result.out);
    ASSERT_EQ(out.size(), 29u);
    // The command keeps the rows in the order of its input, so the lines below the header are
    // turned round to stand beside the oldest-first ones.
    std::reverse(out.begin() + 1, out.end());
    for (std::size_t k = 1; k < out.size(); ++k) EXPECT_EQ(out[k].substr(out[k].find(',')), expected[k].substr(expected[k].find(',')));
  }
}

// A row shorter than the header gets its cell under the zolt column.
TEST_F(Cli, AShortRowsCellLandsUnderTheZoltColumn) {
  // Days divisible by 3 have a note and so three cells. The other rows stop after the price, one
  // cell short of the header.
  std::string csv = "date,close,note\n";
  for (int day = 1; day <= 20; ++day)
    csv += "2023-01-" + std::string(day < 10 ? "0" : "") + std::to_string(day) + "," + std::to_string(100 + day) +
           (day % 3 == 0 ? ",split" : "") + "\n";
  write("in.csv", csv);
  // The second run switches the date column off, so the filling up of short rows must hold with
  // and without an ordering by date.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"in.csv"}, {"in.csv", "--date", "none"}}) {
    const Result result = run(args);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    const std::vector<std::string> out = lines(result.out);
    ASSERT_EQ(out.size(), 21u);
    EXPECT_EQ(out[0], "date,close,note,zolt");
    for (std::size_t k = 1; k <= 20; ++k) {
      // Three commas mean four cells: a short row must first get an empty note cell, or its zolt
      // value would stand under note.
      EXPECT_EQ(std::count(out[k].begin(), out[k].end(), ','), 3) << out[k];
      // Line k is day k, and the fifteenth row is the first with a value. The prices rise by one a
      // day, so that value is 1 from there on.
      if (k >= 15) {
        EXPECT_EQ(out[k].substr(out[k].rfind(',')), ",1") << out[k];
      }
    }
    // Day 20 is not divisible by 3, so its line shows the filler: the price 120, an empty note,
    // then the value.
    EXPECT_EQ(out[20], "2023-01-20,120,,1");
  }
}

// A byte-order mark on a line of its own, and blank lines, before the
// header: the rows come out as they went in.
TEST_F(Cli, ABlankLineAfterTheByteOrderMark) {
  const Sample s = sample(20);
  // The first form is the mark alone on its line. The second adds CRLF, an empty line and a line
  // of two spaces, so what counts as blank is tested together with mixed line ends.
  for (const std::string& before : {std::string("\xEF\xBB\xBF\n"), std::string("\xEF\xBB\xBF\r\n\n  \n")}) {
    write("in.csv", before + s.csv);
    const Result result = run({"in.csv"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
    // Comparing inside EXPECT_TRUE and printing the first 80 characters keeps a failure short, and
    // those characters include the lines in question.
    EXPECT_TRUE(result.out == before + s.expected) << result.out.substr(0, 80);
  }
}

// Whether `text` is UTF-8 that XML 1.0 takes: no malformed, overlong or
// surrogate sequences.
bool wellFormedUtf8(const std::string& text) {
  // Takes one sequence at a time: the lead byte gives its length, the following bytes are folded
  // into a code point, and the result is held against the limits for that length. An empty text
  // passes.
  for (std::size_t at = 0; at < text.size();) {
    const auto c = static_cast<unsigned char>(text[at]);
    // C0 and C1 could begin only overlong forms and F5 upwards only codes beyond U+10FFFF, so they
    // get length 0, as does a continuation byte standing where a lead byte belongs.
    const std::size_t n = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    // The length is checked against the end of the text before the inner loop reads on, so a
    // sequence cut off at the end is refused and not read past.
    if (n == 0 || at + n > text.size()) return false;
    // The mask strips the length bits from the lead byte. For EF BF BD, n is 3 and the mask 0F,
    // leaving F; the next two bytes make it 3FF and then FFFD.
    std::uint32_t code = n == 1 ? c : c & (0x7Fu >> n);
    for (std::size_t k = 1; k < n; ++k) {
      const auto b = static_cast<unsigned char>(text[at + k]);
      if ((b & 0xC0) != 0x80) return false;
      code = code << 6 | (b & 0x3F);
    }
    // Indexed by the length n: the smallest code that needs that many bytes. E0 9F BF decodes to
    // 7FF, below 800, and is refused as overlong because two bytes would do.
    const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < least[n] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    at += n;
  }
  return true;
}

// Names in cp1252, not UTF-8: the chart is still well-formed UTF-8 XML,
// each stray byte shown as U+FFFD.
TEST_F(Cli, TheChartIsWellFormedWhateverTheBytesOfTheNames) {
  // The header and the venue cells carry single bytes above 7F, which are letters in cp1252 but
  // malformed as UTF-8. The ampersand and angle brackets in the cells need escaping in XML as
  // well.
  std::string csv = "Datum;Schlu\xDF" "kurs;B\xF6rse\n";
  for (int day = 1; day <= 20; ++day)
    csv += "2024-01-" + std::string(day < 10 ? "0" : "") + std::to_string(day) + ";" + std::to_string(50 + day % 4) +
           ";M\xFCnchen & <Xetra>\n";
#if defined(_WIN32)
  const std::string file = "kurse.csv";
#else
  // Outside Windows the file name holds a stray byte too, because the name becomes part of the
  // chart's title.
  const std::string file = "Kurs\xE9.csv";
#endif
  write(file, csv);
  // The columns are given by number, so the command line need not carry the header's bytes. The
  // venue column holds a single name, hence one series and no need for --symbol.
  const Result result = run({file, "-c", "2", "--by", "3", "--svg", "chart.svg", "-o", "out.csv"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const std::string svg = slurp(dir_ / "chart.svg");
  EXPECT_TRUE(wellFormedUtf8(svg));
  EXPECT_NE(svg.find(">Schlu\xEF\xBF\xBDkurs<"), std::string::npos);
  // One stray byte becomes exactly one U+FFFD, and the markup characters come out as entities, so
  // the name cannot open an element of its own.
  EXPECT_NE(svg.find(": M\xEF\xBF\xBDnchen &amp; &lt;Xetra&gt;<"), std::string::npos);
#if !defined(_WIN32)
  EXPECT_NE(svg.find(">zolt: Kurs\xEF\xBF\xBD.csv: "), std::string::npos);
  // Where Python is installed, its XML parser gives a second opinion on the whole document, which
  // the byte check above cannot give. A parse error raises an exception and so ends the child with
  // a nonzero exit code.
  if (fs::exists("/usr/bin/python3")) {
    Spawn parse;
    parse.program = "/usr/bin/python3";
    parse.args = {"-c", "import sys, xml.dom.minidom; xml.dom.minidom.parse(sys.argv[1])", "chart.svg"};
    const Result parsed = run(parse);
    EXPECT_EQ(parsed.exitCode, 0) << parsed.err;
  }
#endif
}

// A series long enough to span several of the blocks its rows are kept
// in, with gaps, written newest first: the same rows and the same chart as
// the file oldest first.
TEST_F(Cli, NewestFirstGivesTheSameRowsAndChartAsOldestFirst) {
  std::vector<std::string> rows;
  for (int i = 0; i < 300000; ++i) {
    char line[64];
    // One row a minute, 1440 to a day. The calendar has months of 28 days and years of 336, so
    // every date made from it is a real one. The last row, i = 299999, falls on day 208 at minute
    // 479: 2000-08-13 07:59.
    const int day = i / 1440;
    // The price is left empty at i = 5000, 104991 and 204982, three gaps far apart. The factor is
    // a long long because i * 7919 passes two thousand million and would overflow a 32-bit int.
    const std::string price =
        i % 99991 == 5000 ? "" : std::to_string(100 + i * 7919LL % 1000 / 100) + "." + std::to_string(i % 97 + 1);
    std::snprintf(line, sizeof line, "%04d-%02d-%02d %02d:%02d,%s\n", 2000 + day / 336, day / 28 % 12 + 1,
                  day % 28 + 1, i / 60 % 24, i % 60, price.c_str());
    rows.push_back(line);
  }
  // Writes the rows in the order asked for, runs the command, and returns the output rows oldest
  // first together with the chart. Both runs use the same file names, so the title of the chart
  // cannot differ, and the results are read before the next run replaces them.
  const auto runOn = [&](bool newestFirst) {
    std::string csv = "date,close\n";
    if (newestFirst)
      for (auto row = rows.rbegin(); row != rows.rend(); ++row) csv += *row;
    else
      for (const std::string& row : rows) csv += row;
    write("in.csv", csv);
    const Result result = run({"in.csv", "-o", "out.csv", "--svg", "chart.svg"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    std::vector<std::string> lines;
    std::istringstream out(slurp(dir_ / "out.csv"));
    for (std::string line; std::getline(out, line);) lines.push_back(line);
    // The header stays first and just the rows below it are reversed, which makes the two results
    // comparable line by line.
    if (newestFirst) std::reverse(lines.begin() + 1, lines.end());
    return std::make_pair(lines, slurp(dir_ / "chart.svg"));
  };
  const auto oldest = runOn(false), newest = runOn(true);
  ASSERT_EQ(oldest.first.size(), rows.size() + 1);
  EXPECT_EQ(oldest.first[5001], "2000-01-04 11:20,,") << "a gap";
  EXPECT_TRUE(newest.first == oldest.first);
  // The chart counts bars with a price: 300000 rows less the three gaps.
  EXPECT_NE(oldest.second.find("299997 bars, 2000-01-01 00:00 to 2000-08-13 07:59"), std::string::npos);
  EXPECT_EQ(newest.second, oldest.second);
}

// The bundled sample gives the recorded output, into a new file and over
// the one just written. The chart of the sample is
// docs/sp500-2000-zolt.svg, whose picture the README shows, and it renders.
TEST_F(Cli, TheSampleGivesTheRecordedOutputAndChart) {
  const std::string expected = slurp(SAMPLE_EXPECTED);
  // An empty recording would equal an empty output, so it is ruled out before the comparison.
  ASSERT_FALSE(expected.empty());
  // The second pass finds the out.csv of the first in place, so it covers the replacing of an
  // existing file by the same bytes.
  for (const char* pass : {"new", "replacing"}) {
    SCOPED_TRACE(pass);
    const Result result = run({SAMPLE_INPUT, "-o", "out.csv"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(slurp(dir_ / "out.csv") == expected) << "out.csv differs from " << SAMPLE_EXPECTED;
  }
#if defined(CHART_EXPECTED)
  const Result drawn = run({SAMPLE_INPUT, "-o", "out.csv", "--svg", "chart.svg"});
  EXPECT_EQ(drawn.exitCode, 0) << drawn.err;
  // The chart is compared byte for byte, so a change to its drawing, even a harmless one, needs
  // the recorded file written again. The message gives the command for that.
  EXPECT_TRUE(slurp(dir_ / "chart.svg") == slurp(CHART_EXPECTED))
      << "the sample's chart differs from " << CHART_EXPECTED << "; if the change is meant, write it again with: "
      << "zolt data/sp500-2000.csv -o out.csv --svg " << CHART_EXPECTED << " and render it with rsvg-convert";
  Spawn render;
  render.program = RSVG_CONVERT;
  render.args = {"-o", "chart.png", "chart.svg"};
  const Result rendered = run(render);
  EXPECT_EQ(rendered.exitCode, 0) << rendered.err;
  // A renderer can succeed and still draw next to nothing. The size limit is a rough check that
  // the picture has content.
  EXPECT_GT(fs::file_size(dir_ / "chart.png"), 10000u) << "rsvg-convert cannot render the chart";
#endif
}

// Files laid out as brokers, data vendors and spreadsheets write them
// (tests/data/layouts), run through the program: each row comes out as
// it went in with its zolt cell added, and each value is the library's on
// that ticker's own series, oldest first, without its gaps, bit for bit.
struct Layout {
  // The name of the file inside LAYOUTS_DIR. The members below tell the checks how to read it; the
  // command itself learns of the layout just what args says.
  const char* file;
  std::vector<std::string> args;
  char delimiter = ',';
  // The other one of point and comma is then taken as the mark between thousands, which
  // checkTicker drops from prices.
  char decimal = '.';
  // The column names are matched exactly against the header, letter case included.
  const char* price = "Close";
  // Null means that the file holds one series, which tickerBars then keeps under an empty name.
  const char* series = nullptr;
  const char* date = "Date";
  const char* time = nullptr;
  // How the date cells are ordered, so that tickerBars can turn them into keys that sort as text.
  enum { iso, monthFirst, dayFirst } dates = iso;
};

// Splits a line into its cells and removes the quotes. The result has at least one cell even for
// an empty line, so callers may use back() on it without asking.
std::vector<std::string> fields(const std::string& line, char delimiter) {
  std::vector<std::string> out(1);
  bool quoted = false;
  for (char c : line) {
    // A quote switches the state and is not copied, so a delimiter between quotes stays in its
    // cell: with a comma as delimiter, "1,5",x gives 1,5 and x.
    if (c == '"') quoted = !quoted;
    else if (c == delimiter && !quoted) out.emplace_back();
    else out.back() += c;
  }
  return out;
}

// The cell each output line adds to its input line: every row as it was,
// with one more cell before its line end.
void addedCells(const std::vector<std::string>& in, const std::vector<std::string>& out, char delimiter,
                std::vector<std::string>& cells) {
  // The caller must have checked that out has as many lines as in, since both are indexed alike. A
  // failed assertion returns from this helper alone, leaving cells short, so the caller checks its
  // size afterwards.
  for (std::size_t i = 0; i < in.size(); ++i) {
    // A line may still carry the carriage return of a CRLF ending. The new cell belongs before it,
    // so it is taken off the input row and required again at the end of the output line.
    const bool cr = !in[i].empty() && in[i].back() == '\r';
    const std::string row = cr ? in[i].substr(0, in[i].size() - 1) : in[i];
    const std::string& line = out[i];
    ASSERT_EQ(line.compare(0, row.size() + 1, row + delimiter), 0) << line;
    ASSERT_EQ(cr, !line.empty() && line.back() == '\r') << line;
    // The cell is what lies between the added delimiter and the line end. For the row a,1 and the
    // line a,1,5 with a carriage return, that is 6 - 3 - 1 - 1 = 1 character, the 5.
    cells.push_back(line.substr(row.size() + 1, line.size() - row.size() - 1 - cr));
  }
}

// One data row of a ticker: key sorts by time as plain text, line is the index among the input's
// lines with the header as 0, and price is the cell as written. The same index finds the row's
// cell in the list from addedCells.
struct Bar {
  std::string key;
  std::size_t line;
  std::string price;
};

// Each ticker's rows, oldest first; equal dates keep their order.
std::map<std::string, std::vector<Bar>> tickerBars(const std::vector<std::string>& in, const Layout& layout) {
  const std::string bom = "\xEF\xBB\xBF";
  // A byte-order mark would otherwise be part of the first column's name, and the search for that
  // name would fail.
  std::vector<std::string> header = fields(in[0].substr(in[0].rfind(bom, 0) == 0 ? bom.size() : 0), layout.delimiter);
  for (std::string& name : header)
    if (!name.empty() && name.back() == '\r') name.pop_back();
  // Gives the header's size when no column has that name, a number that must not be used as an
  // index.
  const auto column = [&](const char* name) {
    return static_cast<std::size_t>(std::find(header.begin(), header.end(), name) - header.begin());
  };
  const std::size_t price = column(layout.price), date = column(layout.date);
  EXPECT_LT(price, header.size());
  std::map<std::string, std::vector<Bar>> tickers;
  // EXPECT_LT records the failure but goes on, so the function has to leave here itself before a
  // row is indexed with a column that is not there.
  if (price >= header.size()) return tickers;
  for (std::size_t i = 1; i < in.size(); ++i) {
    std::vector<std::string> row = fields(in[i], layout.delimiter);
    if (!row.back().empty() && row.back().back() == '\r') row.back().pop_back();
    std::string key = row[date];
    // Year, month and day are put in that order so that text order is time order: 03/15/2024
    // becomes 20240315. The day-first form takes the same three parts from their other places.
    if (layout.dates == Layout::monthFirst) key = key.substr(6, 4) + key.substr(0, 2) + key.substr(3, 2);
    if (layout.dates == Layout::dayFirst) key = key.substr(6, 4) + key.substr(3, 2) + key.substr(0, 2);
    // The time is added after the date, so bars within one day sort by it too.
    if (layout.time != nullptr) key += " " + row[column(layout.time)];
    tickers[layout.series != nullptr ? row[column(layout.series)] : ""].push_back({key, i, row[price]});
  }
  // The order in the file no longer matters from here on: a file written newest first yields the
  // same sequence of bars as one written oldest first, while line still leads back to the place of
  // each row.
  for (auto& [name, bars] : tickers)
    std::stable_sort(bars.begin(), bars.end(), [](const Bar& a, const Bar& b) { return a.key < b.key; });
  return tickers;
}

// Each of one ticker's cells against the library on its own series,
// without its gaps, bit for bit; returns how many values it checked.
std::size_t checkTicker(const std::string& name, const std::vector<Bar>& bars, const std::vector<std::string>& cells,
                        const Layout& layout) {
  // These hold just the bars with a price, and at[k] is the line that price k came from. The
  // library thus sees an unbroken series, while the results can still be matched to their rows.
  std::vector<float> prices;
  std::vector<std::size_t> at;
  for (const Bar& bar : bars) {
    // A gap must have an empty cell and takes no place in the series: the prices before and after
    // it become neighbours.
    if (bar.price.empty() || bar.price == "null") {
      EXPECT_EQ(cells[bar.line], "") << "a gap on line " << bar.line + 1;
      continue;
    }
    // The price rewritten with a decimal point and without its marks between thousands, as
    // parseFloat is to read it. With a decimal comma, 1.234,5 becomes 1234.5.
    std::string plain;
    for (char c : bar.price)
      if (c != (layout.decimal == '.' ? ',' : '.')) plain += c == ',' ? '.' : c;
    float value = 0.0f;
    EXPECT_TRUE(zolt::host::parseFloat(plain, value)) << bar.price;
    prices.push_back(value);
    at.push_back(bar.line);
  }
  std::vector<float> values(prices.size(), 0.0f);
  // The reference values come from the library itself, computed over the whole series from index
  // 0, with values[k] belonging to prices[k].
  exportedZolt()(prices.data(), 0, static_cast<std::int32_t>(prices.size()), values.data());
  std::size_t checked = 0;
  for (std::size_t k = 0; k < prices.size(); ++k) {
    std::string cell = cells[at[k]];
    SCOPED_TRACE(name + ", line " + std::to_string(at[k] + 1) + ": " + cell);
    // The first bars have too little history for a value, so their cells must be empty rather than
    // hold a zero. The count runs over bars with a price, not over lines of the file.
    if (k < ZOLT_FIRST_INDEX) {
      EXPECT_EQ(cell, "");
      continue;
    }
    // The output must use the decimal mark of the file's own prices and no mark between thousands,
    // or a spreadsheet would read the two columns differently.
    EXPECT_EQ(cell.find(layout.decimal == '.' ? ',' : '.'), std::string::npos);
    std::replace(cell.begin(), cell.end(), ',', '.');
    float written = 0.0f;
    EXPECT_TRUE(zolt::host::parseFloat(cell, written));
    // The bits are compared, without a tolerance, so the written text must have enough digits to
    // give back the very same float. This also tells 0 from -0, which == does not.
    EXPECT_EQ(bitsOf(written), bitsOf(values[k]));
    ++checked;
  }
  return checked;
}

TEST_F(Cli, RealLayoutsGiveEachTickerItsOwnValues) {
  // The members are given in their order in Layout, and those left off at the end keep their
  // defaults, so the entry for yahoo.csv is nothing but a name. The German file alone needs an
  // option, for the name of its price column.
  const std::vector<Layout> layouts = {
      {"stocks-by-symbol.csv", {}, ',', '.', "Close", "Symbol"},
      {"long-by-date.csv", {}, ',', '.', "close", "symbol", "date"},
      {"long-newest-first.csv", {}, ',', '.', "Close", "Ticker"},
      {"nasdaq.csv", {}, ',', '.', "Close/Last", nullptr, "Date", nullptr, Layout::monthFirst},
      {"yahoo.csv", {}},
      {"metatrader.csv", {}, '\t', '.', "<CLOSE>", nullptr, "<DATE>", "<TIME>"},
      {"german.csv", {"--column", "Schlusskurs"}, ';', ',', "Schlusskurs", nullptr, "Datum", nullptr, Layout::dayFirst},
  };
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.file);
    const fs::path input = fs::path(LAYOUTS_DIR) / layout.file;
    std::vector<std::string> args = {input.string(), "-o", "out.csv"};
    args.insert(args.end(), layout.args.begin(), layout.args.end());
    const Result result = run(args);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::vector<std::string> in = lines(slurp(input)), out = lines(slurp(dir_ / "out.csv"));
    // This must hold before addedCells runs, since that function looks up an output line for each
    // input line.
    ASSERT_EQ(out.size(), in.size());
    std::vector<std::string> cells;
    addedCells(in, out, layout.delimiter, cells);
    ASSERT_EQ(cells.size(), in.size());
    EXPECT_EQ(cells[0], "zolt");
    const auto tickers = tickerBars(in, layout);
    // The layouts with a series column hold three tickers each. Without one, the rows fall under a
    // single empty name.
    EXPECT_EQ(tickers.size(), layout.series != nullptr ? 3u : 1u);
    std::size_t checked = 0;
    for (const auto& [name, bars] : tickers) checked += checkTicker(name, bars, cells, layout);
    // Guards against a test that passes because nearly all rows were skipped as gaps or as the
    // series' first bars.
    EXPECT_GT(checked, 10u);
  }
}

}  // namespace

namespace {

// Files as sites, spreadsheets and terminals write them, small and inline:
// 20 daily bars whose date and price cells take the case's form. Each
// zolt cell must be the library's value on the bars oldest first, bit for
// bit, whatever order the file runs in; a gap's cell is empty.
struct Written {
  const char* name;
  const char* above;   // lines above the header, as they are in the file
  // The placeholder lets the same header serve files with other delimiters. Without a header the
  // command must recognise the layout or be told by options.
  const char* header;  // with "{d}" for the delimiter; null for none
  // date,price; unix,date,symbol,price (a crypto site's); MetaTrader 4's date,time,open,high,low,close,volume.
  // yfinance's to_csv: Price,Close,Volume / Ticker,AAPL,AAPL / Date,, / date,price,volume.
  enum { dated, crypto, metaTrader, yfinance } shape = dated;
  enum { iso, dashed, spaced, utc, slashDayFirst, slashMonthFirst, monthlyDayFirst, dotted } dates = iso;
  // The form of the price cell. Here plain and dollar keep the decimal point, while the others
  // write a decimal comma, and the checks on the zolt cell rely on that division.
  enum { plain, comma, spaces, noBreak, narrow, dollar, euro } prices = plain;
  // Ends the lines from the header down, and is also what the test splits by. The lines in above
  // bring their own ends, which must be the same for the line numbers to agree.
  const char* ending = "\n";
  char delimiter = ',';
  bool newestFirst = false;
  // Counted by age, 0 for the oldest bar, whatever the order of the file. No bar has the number
  // -1, so the default means no gap.
  int gapRow = -1;  // a bar written with this cell instead of a price
  const char* gapCell = "";
  std::vector<std::string> args = {};
};

std::string dateCell(const Written& w, int day) {
  char text[40];
  // The days run from 1 to 20. In the slashed forms the days past 12 cannot be months, which is
  // how a reader can tell day-first from month-first. The last format also stands in for
  // monthlyDayFirst, which does not use it.
  const char* format = w.dates == Written::iso          ? "2023-01-%02d"
                       : w.dates == Written::dashed     ? "%02d-Jan-23"
                       : w.dates == Written::spaced     ? "%02d Jan 2023"
                       : w.dates == Written::utc        ? "2023-01-%02d 09:30:00 UTC"
                       : w.dates == Written::slashDayFirst ? "%02d/01/2023"
                       : w.dates == Written::dotted     ? "2023.01.%02d"
                                                        : "01/%02d/2023";
  // Here no part tells day from month: day 1 gives 01/01/2020, day 13 gives 01/01/2021 and day 20
  // gives 01/08/2021, all the first of a month if read day first. Such a file needs --dayfirst to
  // be put in the right order.
  if (w.dates == Written::monthlyDayFirst)
    std::snprintf(text, sizeof text, "01/%02d/%d", (day - 1) % 12 + 1, 2020 + (day - 1) / 12);
  else
    std::snprintf(text, sizeof text, format, day);
  return text;
}

// The bar's price as a plain decimal, and as the case writes it.
std::string plainPrice(int bar) { return std::to_string(1400 + bar * 37 % 101) + "." + std::to_string(10 + bar * 13 % 90); }

std::string priceCell(const Written& w, int bar) {
  // Bar 1 has the plain price 1437.23. The whole part lies between 1400 and 1500 and so has four
  // digits, which is why splitting after the first character always separates the thousands: 1 and
  // 437,23.
  const std::string plain = plainPrice(bar);
  std::string comma = plain;
  std::replace(comma.begin(), comma.end(), '.', ',');
  const std::string grouped = comma.substr(1);
  switch (w.prices) {
    case Written::comma: return comma;
    case Written::spaces: return comma.substr(0, 1) + " " + grouped;
    // The two bytes are the no-break space U+00A0 in UTF-8, and the three in the next case are the
    // narrow one, U+202F. Both look like a space but are not the ASCII one.
    case Written::noBreak: return comma.substr(0, 1) + "\xC2\xA0" + grouped;
    case Written::narrow: return comma.substr(0, 1) + "\xE2\x80\xAF" + grouped;
    case Written::dollar: return "$" + plain;
    case Written::euro: return comma + " \xE2\x82\xAC";
    case Written::plain: break;
  }
  return plain;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  // The search goes on behind the inserted text, so a replacement that contains the searched text
  // is not replaced again. The searched text must not be empty, or the loop would not end.
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
  return text;
}

std::vector<std::string> split(const std::string& text, const std::string& ending) {
  // The ending closes a line rather than separating two, so a text that ends with it gives no
  // empty last part. A last line without an ending is still kept. The ending must not be empty.
  std::vector<std::string> parts;
  std::size_t at = 0;
  for (std::size_t end; (end = text.find(ending, at)) != std::string::npos; at = end + ending.size())
    parts.push_back(text.substr(at, end - at));
  if (at < text.size()) parts.push_back(text.substr(at));
  return parts;
}

TEST_F(Cli, FilesAsSitesAndSpreadsheetsWriteThemGiveTheLibrarysValues) {
  // The members follow the order in Written, with defaults for those left off. Options are given
  // where a case needs to be told something, such as how many lines to skip, or where the option
  // itself is being tested.
  const std::vector<Written> cases = {
      {"macLineEnds", "", "Date{d}Close", Written::dated, Written::iso, Written::plain, "\r"},
      {"macLineEndsNewestFirst", "", "Date{d}Close", Written::dated, Written::iso, Written::plain, "\r", ',', true},
      {"excelSepLine", "sep=;\n", "Date{d}Close", Written::dated, Written::iso, Written::comma, "\n", ';'},
      {"excelSepLineCrlf", "sep=,\r\n", "Date{d}Close", Written::dated, Written::iso, Written::plain, "\r\n"},
      {"excelSepLineAfterBom", "\xEF\xBB\xBFsep=\t\n", "Date{d}Close", Written::dated, Written::iso, Written::plain, "\n", '\t'},
      {"urlAboveTheHeader", "https://www.cryptodatadownload.com\n", "unix{d}date{d}symbol{d}close", Written::crypto,
       Written::iso, Written::plain, "\n", ',', true, -1, "", {"--skip", "1"}},
      {"twoLinesAbove", "Prices,\n(c) someone; 2023\n", "Date{d}Close", Written::dated, Written::iso, Written::plain, "\n", ',', false,
       -1, "", {"--skip", "2"}},
      {"frenchSpaces", "", "Date{d}Close", Written::dated, Written::iso, Written::spaces, "\n", ';'},
      {"frenchNoBreakSpaces", "", "Date{d}Close", Written::dated, Written::iso, Written::noBreak, "\r\n", ';'},
      {"frenchNarrowSpaces", "", "Date{d}Close", Written::dated, Written::iso, Written::narrow, "\n", ';'},
      {"fredDot", "", "DATE{d}DEXUSEU", Written::dated, Written::iso, Written::plain, "\n", ',', false, 6, ".", {"--column", "2"}},
      {"dayMonthYearDashed", "", "Date{d}Close", Written::dated, Written::dashed, Written::plain, "\n", ',', true},
      {"dayMonthYearSpaced", "", "Date{d}Close", Written::dated, Written::spaced, Written::plain, "\n", ',', true},
      {"utc", "", "Date{d}Close", Written::dated, Written::utc, Written::plain, "\n", ',', true},
      {"nasdaqDollars", "", "Date{d}Close/Last", Written::dated, Written::slashMonthFirst, Written::dollar, "\n", ',', true},
      {"nasdaqDollarsWithAGap", "", "Date{d}Close/Last", Written::dated, Written::slashMonthFirst, Written::dollar, "\n", ',', true, 3,
       "N/A"},
      {"dayFirstSlashes", "", "Date{d}Close", Written::dated, Written::slashDayFirst, Written::plain, "\n", ',', true},
      {"dayFirstSaidSo", "", "Date{d}Close", Written::dated, Written::monthlyDayFirst, Written::plain, "\n", ',', true, -1, "",
       {"--dayfirst"}},
      {"metaTrader4", "", nullptr, Written::metaTrader, Written::dotted},
      {"metaTrader4NewestFirstCrlf", "", nullptr, Written::metaTrader, Written::dotted, Written::plain, "\r\n", ',', true},
      {"metaTrader4Said", "", nullptr, Written::metaTrader, Written::dotted, Written::plain, "\n", ',', false, 2, "",
       {"--no-header"}},
      {"noHeaderByNumber", "", nullptr, Written::dated, Written::iso, Written::plain, "\n", ',', true, -1, "",
       {"--no-header", "--column", "2", "--date", "1"}},
      {"noHeaderBelowATitle", "EURUSD, H1\n", nullptr, Written::dated, Written::iso, Written::plain, "\n", ',', false,
       -1, "", {"--no-header", "--column", "2", "--skip", "1"}},
      {"yfinance", "", "Price{d}Close{d}Volume", Written::yfinance, Written::iso, Written::plain},
      {"yfinanceNewestFirstCrlf", "", "Price{d}Close{d}Volume", Written::yfinance, Written::iso, Written::plain, "\r\n", ',', true},
      {"euroAfter", "", "Date{d}Close", Written::dated, Written::iso, Written::euro, "\n", ';'},
  };
  for (const Written& w : cases) {
    SCOPED_TRACE(w.name);
    const std::string d(1, w.delimiter);
    std::string text = w.above + (w.header != nullptr ? replaced(w.header, "{d}", d) + w.ending : "");
    // A yfinance file has two more lines between the header and the bars, one with the ticker and
    // one with the word Date. They are not data and are counted apart, so that firstRow comes out
    // right.
    const std::size_t subheaders = w.shape == Written::yfinance ? 2 : 0;
    if (subheaders > 0) text += "Ticker" + d + "AAPL" + d + "AAPL" + w.ending + "Date" + d + d + w.ending;
    // Entry k is the bar written in data row k: 19, 18 down to 0 when the file runs newest first.
    // The checks use it to get from a row back to its bar.
    std::vector<int> order;
    for (int bar = 0; bar < 20; ++bar) order.push_back(w.newestFirst ? 19 - bar : bar);
    for (int bar : order) {
      const std::string price = bar == w.gapRow ? w.gapCell : priceCell(w, bar);
      // A cell that contains the delimiter has to be quoted, or it would be read as two.
      const bool quote = price.find(w.delimiter) != std::string::npos;
      const std::string cell = quote ? "\"" + price + "\"" : price;
      const std::string date = dateCell(w, bar + 1);
      if (w.shape == Written::crypto)
        text += std::to_string(1672531200 + 86400 * bar) + d + date + d + "BTCUSD" + d + cell;
      else if (w.shape == Written::yfinance)
        text += date + d + cell + d + std::to_string(1000 + bar);
      else if (w.shape == Written::metaTrader)
        text += date + d + "09:30" + d + "1.5" + d + "1600.25" + d + "1.25" + d + cell + d + std::to_string(1000 + bar);
      else
        text += date + d + cell;
      text += w.ending;
    }
    write("in.csv", text);
    std::vector<std::string> args = {"in.csv", "-o", "out.csv"};
    args.insert(args.end(), w.args.begin(), w.args.end());
    const Result result = run(args);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::string out = slurp(dir_ / "out.csv");
    const std::vector<std::string> in = split(text, w.ending), rows = split(out, w.ending);
    // Rows and input lines are compared by the same index from here on, so an extra or missing
    // line has to stop the case.
    ASSERT_EQ(rows.size(), in.size()) << out;
    // The last line must end as the input's does, which also catches CR or CRLF turned into a
    // plain line feed.
    EXPECT_EQ(out.size() >= text.size() ? out.substr(out.size() - std::strlen(w.ending)) : "", w.ending);
    std::size_t aboveLines = 0;
    // Counts line feeds, so lines above the header must end with one. A line sep=, with CRLF
    // counts once, just as split sees it.
    for (const char* c = w.above; *c != '\0'; ++c) aboveLines += *c == '\n';
    ASSERT_EQ(out.compare(0, std::strlen(w.above), w.above), 0) << "the lines above the header come out as they were";
    if (w.header != nullptr) {
      ASSERT_EQ(rows[aboveLines], in[aboveLines] + d + "zolt");
    }
    if (subheaders > 0) {
      // The ticker's name is repeated over the new column, and the Date line gets an empty cell,
      // so the added column has the same three header lines as the others.
      EXPECT_EQ(rows[aboveLines + 1], in[aboveLines + 1] + d + "AAPL");
      EXPECT_EQ(rows[aboveLines + 2], in[aboveLines + 2] + d);
    }
    // The first bar's line: 3 for a yfinance file with its header and two further lines, 0 for a
    // MetaTrader file without a header.
    const std::size_t firstRow = aboveLines + (w.header != nullptr ? 1 : 0) + subheaders;
    // Each bar's cell, by its bar number; the library on the bars with a price, oldest first.
    std::vector<std::string> cells(20);
    for (std::size_t k = 0; k < order.size(); ++k) {
      SCOPED_TRACE(k);
      const std::string& row = in[firstRow + k];
      const std::string& written = rows[firstRow + k];
      ASSERT_EQ(written.compare(0, row.size() + 1, row + d), 0) << written;
      // Stored by bar number and not by row, so the comparison below runs oldest first for both
      // orders of the file.
      cells[static_cast<std::size_t>(order[k])] = written.substr(row.size() + 1);
    }
    std::vector<float> prices;
    std::vector<int> bars;
    for (int bar = 0; bar < 20; ++bar) {
      if (bar == w.gapRow) {
        EXPECT_EQ(cells[static_cast<std::size_t>(bar)], "") << "a gap";
        continue;
      }
      float value = 0.0f;
      // The reference takes the plain price and not the cell as written, so a currency sign, a
      // space or a comma that the command misreads shows up as a different value.
      ASSERT_TRUE(zolt::host::parseFloat(plainPrice(bar), value));
      prices.push_back(value);
      bars.push_back(bar);
    }
    std::vector<float> values(prices.size(), 0.0f);
    exportedZolt()(prices.data(), 0, static_cast<std::int32_t>(prices.size()), values.data());
    // The zolt cell is expected to take its decimal mark from the prices: a comma for each form
    // except plain and dollar.
    const bool decimalComma = w.prices != Written::plain && w.prices != Written::dollar;
    for (std::size_t k = 0; k < prices.size(); ++k) {
      std::string cell = cells[static_cast<std::size_t>(bars[k])];
      SCOPED_TRACE("bar " + std::to_string(bars[k]) + ": " + cell);
      if (k < ZOLT_FIRST_INDEX) {
        EXPECT_EQ(cell, "");
        continue;
      }
      if (w.shape == Written::metaTrader || w.shape == Written::yfinance) {
        const std::size_t last = cell.rfind(w.delimiter);  // the volume cell, then the zolt cell
        cell = last == std::string::npos ? cell : cell.substr(last + 1);
      }
      if (decimalComma) {
        EXPECT_EQ(cell.find('.'), std::string::npos);
        if (w.delimiter == ',' || cell.find(w.delimiter) != std::string::npos) cell = cell.substr(1, cell.size() - 2);
        // The parser is given a decimal point, so the comma is changed back before the value is
        // compared.
        std::replace(cell.begin(), cell.end(), ',', '.');
      }
      float written = 0.0f;
      EXPECT_TRUE(zolt::host::parseFloat(cell, written));
      EXPECT_EQ(bitsOf(written), bitsOf(values[k]));
    }
  }
}

// yfinance's download of several tickers, side by side: a zolt column for
// each, under the ticker, each the library's values on that ticker's
// prices oldest first (the file runs newest first; one ticker has a gap).
TEST_F(Cli, TickersSideBySideGetAColumnEach) {
  const std::vector<std::string> tickers = {"AAPL", "MSFT", "NVDA"};
  // Three header lines, with the tickers named in the second. The three Close columns are the
  // series; the Volume columns repeat the same names and must not become series too.
  std::string text = "Price,Close,Close,Close,Volume,Volume,Volume\nTicker,AAPL,MSFT,NVDA,AAPL,MSFT,NVDA\n"
                     "Date,,,,,,\n";
  // The ticker shifts the argument by 11, which gives the three columns different prices: bar 0 is
  // 1400.10 for the first ticker and 1403.63 for the second. The file and the reference both use
  // this function, so they cannot drift apart.
  const auto price = [](std::size_t ticker, int bar) { return plainPrice(bar * 3 + static_cast<int>(ticker) * 11); };
  const int gapBar = 7;  // MSFT's
  for (int bar = 19; bar >= 0; --bar) {
    char date[16];
    std::snprintf(date, sizeof date, "2023-01-%02d", bar + 1);
    text += date;
    // The gap is an empty cell in one column of a row whose other prices are present, so a row
    // cannot be dropped as a whole because of it.
    for (std::size_t t = 0; t < tickers.size(); ++t) text += "," + (t == 1 && bar == gapBar ? "" : price(t, bar));
    text += ",100,200,300\n";
  }
  write("in.csv", text);
  const Result result = run({"in.csv", "-o", "out.csv"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err, "zolt: note: in.csv: 3 series side by side, one zolt column each\n");
  const std::vector<std::string> in = lines(text), out = lines(slurp(dir_ / "out.csv"));
  ASSERT_EQ(out.size(), in.size());
  // The new columns follow the old ones in the order of the tickers. The names in the second line
  // tell them apart, since the first says zolt three times.
  EXPECT_EQ(out[0], in[0] + ",zolt,zolt,zolt");
  EXPECT_EQ(out[1], in[1] + ",AAPL,MSFT,NVDA");
  EXPECT_EQ(out[2], in[2] + ",,,");
  for (std::size_t t = 0; t < tickers.size(); ++t) {
    SCOPED_TRACE(tickers[t]);
    std::vector<float> prices;
    std::vector<std::size_t> at;  // the output line of each price
    for (int bar = 0; bar < 20; ++bar) {
      const std::size_t line = 3 + static_cast<std::size_t>(19 - bar);
      ASSERT_EQ(out[line].compare(0, in[line].size() + 1, in[line] + ","), 0) << out[line];
      // What follows the untouched input row is split into one cell per ticker, and cell t belongs
      // to tickers[t].
      const std::vector<std::string> cells = fields(out[line].substr(in[line].size() + 1), ',');
      ASSERT_EQ(cells.size(), tickers.size()) << out[line];
      if (t == 1 && bar == gapBar) {
        EXPECT_EQ(cells[t], "") << "a gap";
        continue;
      }
      float value = 0.0f;
      ASSERT_TRUE(zolt::host::parseFloat(price(t, bar), value));
      prices.push_back(value);
      at.push_back(line);
    }
    std::vector<float> values(prices.size(), 0.0f);
    exportedZolt()(prices.data(), 0, static_cast<std::int32_t>(prices.size()), values.data());
    for (std::size_t k = 0; k < prices.size(); ++k) {
      const std::string cell = fields(out[at[k]].substr(in[at[k]].size() + 1), ',')[t];
      SCOPED_TRACE("line " + std::to_string(at[k] + 1) + ": " + cell);
      // The count runs over the ticker's own prices. For MSFT, price k is bar k + 1 from the gap
      // at bar 7 onwards, so its cells start one bar later than those of the other two.
      if (k < ZOLT_FIRST_INDEX) {
        EXPECT_EQ(cell, "");
        continue;
      }
      float written = 0.0f;
      EXPECT_TRUE(zolt::host::parseFloat(cell, written));
      // The gap of one ticker must not reach the others: their values are checked, to the bit,
      // against series that have all 20 bars.
      EXPECT_EQ(bitsOf(written), bitsOf(values[k]));
    }
  }
}

}  // namespace
