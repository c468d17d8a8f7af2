// The command reads the rows and formats the cells on threads of their own
// when it may use more than one processor. Over many batches of rows it
// must write what the passes write on one thread, and refuse a row late in
// the file with the same message, whichever thread meets it.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "error.h"
#include "harness.h"
#include "passes.h"

namespace {

using namespace zolt::test;
using namespace zolt::test::cli;

// Enough rows for many of the reader's batches (of 2,048 records) and of
// the cells' blocks (of 1,024).
constexpr int rows = 30000;

// `rows` rows from line(k), under `header`, each ended by `end`.
std::string file(const std::string& header, const std::function<std::string(int)>& line, const std::string& end = "\n") {
  std::string text = header + end;
  for (int k = 0; k < rows; ++k) text += line(k) + end;
  return text;
}

// Day k of a calendar of 28-day months.
std::string day(int k) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", 2000 + k / 336, 1 + k / 28 % 12, 1 + k % 28);
  return text;
}

std::string price(int k) { return std::to_string(100 + (k * 37 % 101) - (k * 13 % 47)) + "." + std::to_string(k % 10); }

struct Case {
  const char* name;
  std::string text;
  bool refused = false;
};

TEST_F(Cli, ThreadsWriteAndRefuseAsOneThreadDoes) {
  const std::vector<Case> cases = {
      {"gaps, blank lines and CRLF", file("date,close", [](int k) {
         return k % 1000 == 999 ? "" : day(k) + "," + (k % 97 == 0 ? "" : price(k));
       }, "\r\n")},
      {"tickers interleaved, newest first", file("symbol,date,close", [](int k) {
         const int bar = rows - 1 - k;
         return std::string(1, static_cast<char>('A' + bar % 3)) + "," + day(bar / 3) + "," + price(bar);
       })},
      {"quoted, ';' and decimal commas", file("\"Datum\";\"Close\";\"Volumen\"", [](int k) {
         std::string p = price(k);
         p[p.find('.')] = ',';
         return "\"" + day(k) + "\";\"" + p + "\";\"1.234\"";
       })},
      {"a zolt column replaced", file("date,zolt,close", [](int k) { return day(k) + ",old," + price(k); })},
      {"Mac line ends", file("date,close", [](int k) { return day(k) + "," + price(k); }, "\r")},
      {"a quote never closed, late", file("date,close", [](int k) {
         return day(k) + "," + (k == 17000 ? "\"" : "") + price(k);
       }), true},
      {"a price that is not a number, late", file("date,close", [](int k) {
         return day(k) + "," + (k == 9000 ? "12x" : price(k));
       }), true},
      // The dates are read as the first row with a price has them.
      {"a gap, then dates written another way, and one late as the gap's", file("date,close", [](int k) {
         return k == 0 ? "01.01.2000," : k == 9000 ? "01.02.2000,1.5" : day(k) + "," + price(k);
       }), true},
      // A Unix time reads 20000102 too, as another key: the pass reads
      // dates as 20000102 and refuses 20001399.
      {"a gap with a Unix time, then dates as 20000102, one late of month 13", file("date,close", [](int k) {
         std::string compact = day(k);
         compact.erase(7, 1).erase(4, 1);
         return k == 0 ? "946684800," : k == 9000 ? "20001399,1.5" : compact + "," + price(k);
       }), true},
      {"a row with more fields, late", file("date,close", [](int k) {
         return day(k) + "," + price(k) + (k == 21000 ? ",x" : "");
       }), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string expected, refusal;
    try {
      expected = runPasses(c.text);
    } catch (const zolt::host::HostError& error) {
      refusal = std::string("zolt: ") + error.what() + "\n";
    }
    ASSERT_EQ(!refusal.empty(), c.refused) << refusal;
    write("in.csv", c.text);
    const Result result = run({"in.csv"});
    if (refusal.empty()) {
      EXPECT_EQ(result.exitCode, 0) << result.err;
      EXPECT_TRUE(result.out == expected) << "the rows differ from those written on one thread";
    } else {
      EXPECT_EQ(result.exitCode, 1);
      EXPECT_EQ(result.err, refusal);
      EXPECT_EQ(result.out, "");
    }
  }
}

}  // namespace
