// The zolt command run as a user runs it: what it refuses, leaving the
// output alone; the library it loads; its help and manual page.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using namespace zolt::test::cli;

// Spawns the built command in the fixture's folder and judges it by what a caller sees: exit
// status, the two output streams and the files left behind. The refusals are a table of Refusal
// rows, each run in the same folder, so the loop resets the input and output before every run. The
// library search runs a copy of the command in a folder tree of its own, taking away one candidate
// per step. The remaining tests cover output paths that cannot be written, and compare the options
// named in the help with those in the manual page.
struct Refusal {
  const char* name;
  // Points into a literal or a string local to the test, which must outlive the table. An empty
  // string still makes a file, one of no bytes, unlike null.
  const char* input;  // the contents of in.csv, or null for no such file
  // The loop adds "-o out.csv" unless the row has an -o of its own.
  std::vector<std::string> args;
  // Looked for anywhere in standard error, so a row may give only the start or the middle of a
  // long message.
  std::string message;
  // The rows that expect 2 are those with contradictory options or an unknown option value.
  int exitCode = 1;
};

TEST_F(Cli, RefusesAndLeavesTheOutputAlone) {
  // Valid input for the rows whose fault lies in the arguments, so that nothing in the file can be
  // the cause of the refusal.
  const std::string good = sample(30).csv;
  // Past the longest record: a line with no end, and a quote never closed.
  const std::string noLineEnd = "date,close\n2024-01-02," + std::string((std::size_t{16} << 20) + 100, '1');
  const std::string openQuote = "date,close\n2024-01-02,1\n\"" + std::string((std::size_t{16} << 20) + 100, 'x');
  const std::vector<Refusal> cases = {
      {"noLineEndIn16MiB", noLineEnd.c_str(), {"in.csv"},
       "zolt: in.csv:2: no line end in the first 16 MiB of the record, the most a record may hold\n"},
      {"aQuoteOpenFor16MiB", openQuote.c_str(), {"in.csv"},
       "zolt: in.csv:3: a quoted field is still open after 16 MiB, the most a record may hold: a quote that is never "
       "closed?\n"},
      {"badCell", "date,close\n1,2\n2,3\n\n4,abc\n", {"in.csv"}, "zolt: in.csv:5: column 2 ('close'): 'abc' is not a number\n"},
      {"noSuchFile", nullptr, {"in.csv"}, "zolt: in.csv: cannot open: No such file or directory\n"},
      {"emptyFile", "", {"in.csv"}, "zolt: in.csv: the input is empty\n"},
      {"headerOnly", "date,close\n", {"in.csv"}, "zolt: in.csv: the header has no data rows below it\n"},
      {"noPriceColumn", "date,open\n1,2\n", {"in.csv"}, "zolt: in.csv:1: no column named close, close/last, last or price"},
      {"gzip", "\x1F\x8B\x08", {"in.csv"}, "zolt: in.csv: the input is gzip-compressed; decompress it first"},
      {"missingLibrary", good.c_str(), {"in.csv", "--library", "./nowhere/libzolt.so"},
       "zolt: cannot load the library ./nowhere/libzolt.so: "},
      {"libraryWithoutZolt", good.c_str(), {"in.csv", "--library", NO_ZOLT_LIBRARY_PATH},
       std::string("zolt: the library ") + NO_ZOLT_LIBRARY_PATH + " has no function ZOLT\n"},
      {"bothToStandardOutput", good.c_str(), {"in.csv", "--svg", "-", "-o", "-"},
       "zolt: the CSV and the chart cannot both go to standard output"},
      {"moreFieldsThanTheHeader", "date,close\n2013-05-12,64\n2013-05-13,64,96\n", {"in.csv"},
       "zolt: in.csv:3: the row has more fields than the header's 2: quote a cell that holds the delimiter (a decimal comma, say)\n"},
      {"rowsRepeatDates", "date,close\n2024-01-02,1\n2024-01-02,7\n2024-01-03,2\n2024-01-03,8\n", {"in.csv"},
       "zolt: in.csv: rows repeat dates: if the file holds several series, name the column with --by\n"},
      {"twoColumnsOfDates", "from,to,close\n2024-01-02,2024-01-03,1\n2024-01-03,2024-01-04,2\n", {"in.csv"},
       "zolt: in.csv: no column is named as a date, and column 1 ('from') and column 2 ('to') both hold dates: "
       "name the date column with --date (or say --date none)\n"},
      {"aFirstColumnLikeDates", "when,close\n2024-01-02,1\nlater,2\n", {"in.csv"},
       "zolt: in.csv: no column is named as a date, and column 1 ('when') looks like one but does not read as "
       "dates throughout: name the date column with --date, or say --date none\n"},
      {"signsThatMix", "date,close\n2024-01-02,$1.5\n2024-01-03,2.5\n", {"in.csv"},
       "zolt: in.csv:3: column 2 ('close'): '2.5' has no currency sign, while line 2 has $; remove the signs first\n"},
      {"otherSigns", "date,close\n2024-01-02,$1.5\n2024-01-03,\xE2\x82\xAC" "2.5\n", {"in.csv"},
       "zolt: in.csv:3: column 2 ('close'): '\xE2\x82\xAC" "2.5' does not have the currency sign $ that line 2 has; "
       "remove the signs first\n"},
      {"aSignAfterPlainPrices", "date,close\n2024-01-02,1.5\n2024-01-03,$2.5\n", {"in.csv"},
       "zolt: in.csv:3: column 2 ('close'): '$2.5' has a currency sign; zolt reads plain numbers, so remove the sign first\n"},
      {"spacesThatDoNotGroupThousands", "date,close\n2024-01-02,1 45.5\n", {"in.csv"},
       "zolt: in.csv:2: column 2 ('close'): '1 45.5' is not a number\n"},
      {"aUrlAboveTheHeader", "https://www.cryptodatadownload.com\ndate,close\n2024-01-02,1\n", {"in.csv"},
       "(the header has 'https://www.cryptodatadownload.com'); choose one with --column, or pass over the lines above "
       "the header with --skip N\n"},
      {"skipPastTheEnd", "date,close\n2024-01-02,1\n", {"in.csv", "--skip", "3"},
       "zolt: in.csv: --skip 3: the input has only 2 lines\n"},
      {"slashesEitherWay", "date,close\n01/02/2024,1\n01/03/2024,2\n", {"in.csv"},
       "zolt: in.csv: column 1 ('date'): dates such as '01/02/2024' may be day first or month first, and no day above 12 "
       "says which: say --dayfirst or --monthfirst\n"},
      {"slashesBothWays", "date,close\n01/13/2024,1\n\n14/01/2024,2\n", {"in.csv"},
       "zolt: in.csv: column 1 ('date'): '01/13/2024' on line 2 is month first and '14/01/2024' on line 4 day first\n"},
      {"dayFirstAndMonthFirst", good.c_str(), {"in.csv", "--dayfirst", "--monthfirst"}, "--dayfirst excludes --monthfirst", 2},
      {"yfinanceTickersWithZoltColumns",
       "Price,Close,Close,zolt,zolt\nTicker,AAPL,MSFT,AAPL,MSFT\nDate,,,,\n2024-01-02,1,2,,\n", {"in.csv"},
       "zolt: in.csv:1: zolt columns are already there, beside the prices of several tickers: run on the file without "
       "them\n"},
      {"yfinanceRowShort", "Price,Close,Close\nTicker,AAPL,MSFT\nDate,,\n2024-01-02,1\n", {"in.csv"},
       "zolt: in.csv:4: the row has 2 fields, fewer than the header's 3, beside the prices of several tickers\n"},
      {"noHeaderWithoutAColumn", "2024-01-02,1\n", {"in.csv", "--no-header"},
       "zolt: in.csv:1: --no-header: choose the price column by its number with --column\n"},
      {"unknownDelimiter", good.c_str(), {"in.csv", "--delimiter", "pipe"}, "--delimiter", 2},
      {"unknownDecimal", good.c_str(), {"in.csv", "--decimal", "dot"}, "--decimal", 2},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    // The input of the row before would otherwise still be there for noSuchFile.
    fs::remove(dir_ / "in.csv");
    if (c.input != nullptr) write("in.csv", c.input);
    // Known contents, so that a target truncated or replaced before the refusal shows up below.
    write("out.csv", "previous contents\n");
    std::vector<std::string> args = c.args;
    // bothToStandardOutput needs its own "-o -" to stand, as that is the clash it tests.
    if (std::find(args.begin(), args.end(), "-o") == args.end()) args.insert(args.end(), {"-o", "out.csv"});
    const Result result = run(args);
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(slurp(dir_ / "out.csv"), "previous contents\n");
    // The folder is compared as a whole, so a temporary file left behind by a refused run fails
    // the row as well.
    std::set<std::string> expectedFiles{"out.csv"};
    if (c.input != nullptr) expectedFiles.insert("in.csv");
    EXPECT_EQ(files(), expectedFiles);
  }
}

#if !defined(_WIN32)
// The library the host loads, in order: --library, ZOLT_LIBRARY, beside
// itself, ../lib, ../lib/<multiarch>, the system's search path. Each step
// removes the place before it; neighbours hold different marks.
TEST_F(Cli, FindsTheLibraryInOrder) {
  const fs::path root = dir_ / "root";
  for (const char* folder : {"bin", "lib", "opt", "system"}) fs::create_directories(root / folder);
  const fs::path program = root / "bin" / "zolt";
  // A copy, so that the places relative to the program, beside it and in ../lib, fall inside this
  // tree.
  fs::copy_file(ZOLT_CLI_PATH, program);
  // Three libraries serve up to six places: the marks run 1, 2, 3, 1, 2, 3, or 1, 2, 3, 1, 3
  // without the multiarch folder. Either way a place never shares its mark with the next, so
  // loading the wrong neighbour is noticed.
  const char* marked[] = {MARKED_LIBRARY_1, MARKED_LIBRARY_2, MARKED_LIBRARY_3};
  const std::string soname = "libzolt.so.0";
  struct Place {
    fs::path file;
    // Counts from 1: the number the library puts in the last column, and one more than its index
    // in marked.
    int mark;
  };
  // The position in this list is the rank in the search, and the loop below relies on the option
  // being 0 and the variable 1.
  std::vector<Place> places = {{root / "opt" / "option.so", 1},
                               {root / "opt" / "variable.so", 2},
                               {root / "bin" / soname, 3},
                               {root / "lib" / soname, 1}};
#if defined(ZOLT_MULTIARCH)
  fs::create_directories(root / "lib" / ZOLT_MULTIARCH);
  places.push_back({root / "lib" / ZOLT_MULTIARCH / soname, 2});
#endif
  places.push_back({root / "system" / soname, 3});
  for (const Place& place : places) fs::copy_file(marked[place.mark - 1], place.file);
  write("in.csv", sample(20).csv);

  // At each step the places after the expected one still hold a library, so a pass shows that it
  // is preferred to them, not just that it is found.
  for (std::size_t step = 0; step < places.size(); ++step) {
    SCOPED_TRACE(places[step].file.string());
    Spawn spawn;
    spawn.program = program.string();
    spawn.args = {"in.csv"};
    if (step == 0) spawn.args.insert(spawn.args.end(), {"--library", places[0].file.string()});
    // Set at step 0 too, where --library has to win over it. From step 2 on neither is given,
    // which puts both files out of reach.
    if (step <= 1) spawn.environment["ZOLT_LIBRARY"] = places[1].file.string();
    spawn.environment["LD_LIBRARY_PATH"] = (root / "system").string();
    // Step 3, for example, removes the library beside the program, leaving ../lib as the first
    // place with one.
    if (step >= 2) fs::remove(places[step - 1].file);
    const Result result = run(spawn);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // The last row ends in a comma, the mark and a line end, three bytes as long as marks have one
    // digit: step 3 expects ",1\n".
    EXPECT_EQ(result.out.substr(result.out.size() - 3), "," + std::to_string(places[step].mark) + "\n");
  }
  // None left: the message says where it looked.
  fs::remove(places.back().file);
  Spawn spawn;
  spawn.program = program.string();
  spawn.args = {"in.csv"};
  spawn.environment["LD_LIBRARY_PATH"] = (root / "system").string();
  const Result none = run(spawn);
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_NE(none.err.find("cannot load the library libzolt.so.0: "), std::string::npos) << none.err;
  EXPECT_NE(none.err.find("it is not in " + (root / "bin").string() + ", " + (root / "lib").string()),
            std::string::npos)
      << none.err;
  EXPECT_NE(none.err.find("name it with --library or ZOLT_LIBRARY"), std::string::npos) << none.err;
}
#endif

TEST_F(Cli, AnOutputThatCannotBeWrittenIsAnError) {
  write("in.csv", sample(20).csv);
  const Result result = run({"in.csv", "-o", "no/such/folder/out.csv"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.err.find("zolt: cannot create a file in no/such/folder"), std::string::npos) << result.err;
  fs::create_directory(dir_ / "folder");
  // With no -o the CSV would go to standard output, so its being empty shows that the chart's
  // target is checked before any row is written.
  const Result folder = run({"in.csv", "--svg", "folder"});
  EXPECT_EQ(folder.exitCode, 1);
  EXPECT_EQ(folder.out, "") << "refused before anything is written";
  EXPECT_NE(folder.err.find("zolt: cannot write folder: it is a folder"), std::string::npos) << folder.err;
}

TEST_F(Cli, HelpAndManPageNameTheSameOptionsAndTheRules) {
  const Result help = run({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  for (const char* topic : {"Example:", "Exit status:", "Gaps", "Order", "Series", "Decimals"})
    EXPECT_NE(help.out.find(topic), std::string::npos) << topic;
  const std::string man = slurp(ZOLT_MAN_PAGE);
  ASSERT_FALSE(man.empty());
  // Every --name in a text; the man page writes its dashes as \-.
  const auto options = [](std::string text) {
    // Each turn removes one backslash, so the search from the start comes to an end: "\-\-column"
    // becomes "--column".
    for (std::size_t at; (at = text.find("\\-")) != std::string::npos;) text.erase(at, 1);
    std::set<std::string> names;
    for (std::size_t at = text.find("--"); at != std::string::npos; at = text.find("--", at + 2)) {
      // A name stops at the first character that is not a lower-case letter, so --no-header counts
      // as "no". Both texts are cut the same way, but options that share a first word are not told
      // apart.
      std::size_t end = at + 2;
      while (end < text.size() && text[end] >= 'a' && text[end] <= 'z') ++end;
      // Dashes with no letter after them, as in a rule or a bare --, name no option.
      if (end > at + 2) names.insert(text.substr(at + 2, end - at - 2));
    }
    return names;
  };
  // Compared in both directions, so an option added to or dropped from just one of the texts is
  // reported by name.
  const std::set<std::string> inHelp = options(help.out), inMan = options(man);
  for (const std::string& name : inHelp) EXPECT_TRUE(inMan.count(name)) << "--" << name << " is not in zolt.1";
  for (const std::string& name : inMan) EXPECT_TRUE(inHelp.count(name)) << "--" << name << " is not in --help";
}

}  // namespace
