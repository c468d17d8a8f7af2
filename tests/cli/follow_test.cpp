// The command as a live filter: rows fed through a FIFO, a pipe or a file
// that grows come out as soon as their values are known, with the bytes
// the whole input gives.
#include "harness.h"

#if !defined(_WIN32)

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <fstream>
#include <thread>

namespace zolt::test::cli {
namespace {

// Generous: only a command that never writes the row waits this long.
constexpr auto patience = std::chrono::seconds(60);

std::string standardOutput(const Cli& cli) { return slurp(cli.dir_.string() + ".stdout"); }

// Waits until the command's output is `expected`; false after the patience.
bool outputBecomes(const Cli& cli, const std::string& expected) {
  const auto until = std::chrono::steady_clock::now() + patience;
  while (std::chrono::steady_clock::now() < until) {
    if (standardOutput(cli) == expected) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

void writeAll(int fd, const std::string& text) {
  for (std::size_t at = 0; at < text.size();) {
    const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
    ASSERT_GT(n, 0);
    at += static_cast<std::size_t>(n);
  }
}

// What the command writes for the whole of `text`, read as a file (run
// before the live command starts: the runs share the output files).
std::string batch(Cli& cli, const std::string& text, const std::vector<std::string>& options = {}) {
  cli.write("whole.csv", text);
  std::vector<std::string> args = {"whole.csv"};
  args.insert(args.end(), options.begin(), options.end());
  const Result result = cli.run(args);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  return result.out;
}

// A price path with rises, falls and flat stretches.
std::string price(std::size_t i) { return std::to_string(100 + (i * 7919) % 13) + "." + std::to_string(i % 4); }

std::string day(std::size_t i) {
  const auto two = [](std::size_t n) { return (n < 10 ? "0" : "") + std::to_string(n); };
  return "2024-" + two(1 + i / 28 % 12) + "-" + two(1 + i % 28);
}

// The output of `rows` of `text` (its header and its first rows), as the
// whole input gives them: the first lines of the batch's output.
std::string firstLines(const std::string& output, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t k = 0; k < count; ++k) at = output.find('\n', at) + 1;
  return output.substr(0, at);
}

struct Feed {
  std::string header;
  std::vector<std::string> rows;
  // The first row that comes out as soon as it is in: the rows before
  // each series' second date wait for it, as their order is not known.
  std::size_t settledFrom = 0;
  std::string text() const {
    std::string all = header;
    for (const std::string& row : rows) all += row;
    return all;
  }
};

// The command started on the FIFO `fifo` in the test's folder, and the
// FIFO's writing end (below 0 if it could not be opened).
struct Started {
  long long process;
  int fd;
};
Started startOnFifo(Cli& cli, const std::string& fifo) {
  Spawn spawn;
  spawn.args = {fifo};
  const long long process = cli.start(spawn);
  return {process, ::open((cli.dir_ / fifo).c_str(), O_WRONLY)};
}

// Each row written to the FIFO, its output row seen, then the next.
void feedRowByRow(Cli& cli, const Feed& feed, const std::string& fifo) {
  const std::string expected = batch(cli, feed.text());
  const auto [process, fd] = startOnFifo(cli, fifo);
  ASSERT_GE(fd, 0);
  writeAll(fd, feed.header);
  for (std::size_t k = 0; k < feed.rows.size(); ++k) {
    writeAll(fd, feed.rows[k]);
    if (k + 1 < feed.settledFrom) continue;
    // The header, and every row so far.
    ASSERT_TRUE(outputBecomes(cli, firstLines(expected, k + 2)))
        << "row " << k + 1 << " did not come out; the output so far:\n"
        << standardOutput(cli);
  }
  ::close(fd);
  const Result result = cli.finish(process);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, expected);
}

TEST_F(Cli, FifoRowsComeOutOneByOne) {
  ASSERT_EQ(mkfifo((dir_ / "feed").c_str(), 0600), 0);
  {
    SCOPED_TRACE("no dates: each row comes out as it goes in");
    Feed feed{"close\n", {}, 0};
    for (std::size_t i = 0; i < 30; ++i) feed.rows.push_back(price(i) + "\n");
    feedRowByRow(*this, feed, "feed");
  }
  {
    SCOPED_TRACE("two tickers interleaved: from each one's second date on");
    Feed feed{"date,symbol,close\r\n", {}, 4};
    for (std::size_t i = 0; i < 24; ++i) {
      feed.rows.push_back(day(i) + ",AAA," + price(i) + "\r\n");
      feed.rows.push_back(day(i) + ",BBB," + price(i * 3 + 1) + "\r\n");
    }
    feedRowByRow(*this, feed, "feed");
  }
}

TEST_F(Cli, MalformedRowMidStreamStopsAfterTheRowsBefore) {
  ASSERT_EQ(mkfifo((dir_ / "feed").c_str(), 0600), 0);
  std::string good = "date,close\n";
  for (std::size_t i = 0; i < 20; ++i) good += day(i) + "," + price(i) + "\n";
  const std::string expected = batch(*this, good);
  const auto [process, fd] = startOnFifo(*this, "feed");
  ASSERT_GE(fd, 0);
  writeAll(fd, good);
  ASSERT_TRUE(outputBecomes(*this, expected)) << standardOutput(*this);
  // Line 22; the FIFO stays open, so only the row can end the run.
  writeAll(fd, day(20) + ",12x\n");
  const Result result = finish(process);
  ::close(fd);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.err.find("feed:22: "), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("'12x' is not a number"), std::string::npos) << result.err;
  EXPECT_EQ(result.out, expected);
}

TEST_F(Cli, FollowedFileGrowsRowByRow) {
  std::string text = "date,close\n";
  std::vector<std::string> rows;
  for (std::size_t i = 0; i < 20; ++i) rows.push_back(day(i) + "," + price(i) + "\n");
  // The output once the file holds 16, 17, ... 20 rows.
  std::vector<std::string> expected;
  for (std::size_t k = 0; k < rows.size(); ++k) {
    text += rows[k];
    if (k >= 15) expected.push_back(batch(*this, text));
  }
  write("grow.csv", text.substr(0, text.find(rows[16])));
  Spawn spawn;
  spawn.args = {"--follow", "grow.csv"};
  const long long process = start(spawn);
  ASSERT_TRUE(outputBecomes(*this, expected[0])) << standardOutput(*this);
  for (std::size_t k = 16; k < rows.size(); ++k) {
    // Half a row first: it comes out once the rest of it is in.
    std::ofstream(dir_ / "grow.csv", std::ios::binary | std::ios::app) << rows[k].substr(0, 8);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ofstream(dir_ / "grow.csv", std::ios::binary | std::ios::app) << rows[k].substr(8);
    ASSERT_TRUE(outputBecomes(*this, expected[k - 15])) << standardOutput(*this);
  }
  // It follows until it is ended, every row it has read already out.
  ::kill(static_cast<pid_t>(process), SIGTERM);
  const Result result = finish(process);
  EXPECT_EQ(result.exitCode, 128 + SIGTERM);
  EXPECT_EQ(result.out, expected.back());
}

TEST_F(Cli, NewestFirstIsRefusedWhenFollowedAndReadWholeFromAPipe) {
  std::string text = "date,close\n";
  for (std::size_t i = 30; i-- > 0;) text += day(i) + "," + price(i) + "\n";
  write("newest.csv", text);
  const Result followed = run({"--follow", "newest.csv"});
  EXPECT_EQ(followed.exitCode, 1);
  EXPECT_NE(followed.err.find("newest.csv:3: the dates run newest first"), std::string::npos) << followed.err;
  EXPECT_NE(followed.err.find("cannot be followed"), std::string::npos) << followed.err;

  // Without --follow, a pipe's newest-first rows wait for its end.
  ASSERT_EQ(mkfifo((dir_ / "feed").c_str(), 0600), 0);
  const std::string expected = batch(*this, text);
  const auto [process, fd] = startOnFifo(*this, "feed");
  ASSERT_GE(fd, 0);
  writeAll(fd, text);
  ::close(fd);
  const Result piped = finish(process);
  EXPECT_EQ(piped.exitCode, 0) << piped.err;
  EXPECT_EQ(piped.out, expected);
}

// `file` fed through a pipe a line at a time: the bytes the command
// writes for the file and its notes, or its refusal at the same line.
// Returns the exit status of the run on the file.
int pipedGivesTheBatch(Cli& cli, const fs::path& file, const std::vector<std::string>& options) {
  SCOPED_TRACE(file.filename().string());
  const std::string text = slurp(file);
  std::vector<std::string> args = {file.string()};
  args.insert(args.end(), options.begin(), options.end());
  const Result whole = cli.run(args);
  Spawn spawn;
  spawn.args = options;
  spawn.inputThroughPipe = true;
  int fd = -1;
  const long long process = cli.start(spawn, &fd);
  EXPECT_GE(fd, 0);
  if (fd < 0) return -1;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find_first_of("\r\n", at), text.size() - 1) + 1;
    writeAll(fd, text.substr(at, end - at));
    at = end;
  }
  ::close(fd);
  const Result piped = cli.finish(process);
  EXPECT_EQ(piped.exitCode, whole.exitCode) << piped.err;
  if (whole.exitCode == 0) {
    EXPECT_EQ(piped.out, whole.out);
    std::string notes = whole.err;
    for (std::size_t at = 0; (at = notes.find(file.string(), at)) != std::string::npos;)
      notes.replace(at, file.string().size(), "standard input");
    EXPECT_EQ(piped.err, notes);
  } else {
    const std::string name = file.filename().string();
    const std::string why = whole.err.substr(whole.err.find(name) + name.size());
    EXPECT_NE(piped.err.find("standard input" + why), std::string::npos) << whole.err << piped.err;
  }
  return whole.exitCode;
}

// Layouts the ones below do not hold, each with what it shows.
TEST_F(Cli, PipedLayoutsOfEveryShapeGiveTheBatchBytes) {
  const auto rows = [](std::size_t count, const std::function<std::string(std::size_t)>& row, const char* end) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += row(i) + end;
    return text;
  };
  const auto comma = [](std::string text) {
    std::replace(text.begin(), text.end(), '.', ',');
    return text;
  };
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      // One series written as it comes, the other newest first: the rest
      // is written once the input ends, the rows out already not again.
      {"both-orders.csv",
       "date,symbol,close\n" + rows(25, [](std::size_t i) {
         return day(i) + ",AAA," + price(i) + "\n" + day(40 - i) + ",BBB," + price(3 * i);
       }, "\n"), {}},
      {"yfinance-side-by-side.csv",
       "Price,Close,Close,High,High\nTicker,AAPL,MSFT,AAPL,MSFT\nDate,,,,\n" +
           rows(20, [](std::size_t i) { return day(i) + "," + price(i) + "," + price(5 * i) + ",1,1"; }, "\n"),
       {}},
      {"metatrader4-headerless.csv",
       rows(20, [](std::size_t i) { return "2023.01." + day(i).substr(8) + ",09:30,1.07,1.08,1.06," + price(i) + ",12"; },
            "\r\n"),
       {}},
      {"mac-line-ends.csv", "date,close\r" + rows(20, [](std::size_t i) { return day(i) + "," + price(i); }, "\r"), {}},
      {"quoted-line-end-in-header.csv",
       "\"da\nte\",close\n" + rows(20, [](std::size_t i) { return day(i) + "," + price(i); }, "\n"), {"--date", "1"}},
      {"skip-sep-zolt-short-blank-gap-last-line.csv",
       "from somewhere\nsep=;\ndate;close;zolt;note\n" + rows(20, [&](std::size_t i) {
         return day(i) + ";" + (i == 7 ? std::string() : comma(price(i))) + (i == 9 ? "" : ";old;n") + (i == 5 ? "\n" : "");
       }, "\n") + day(20) + ";" + comma(price(20)), {"--skip", "1"}},
      {"bom-crlf-decimal-comma.csv",
       "\xEF\xBB\xBF" "Datum;Schluss\r\n" + rows(25, [&](std::size_t i) { return day(i) + ";1." + comma(price(i)); }, "\r\n"),
       {"--column", "Schluss"}},
      // 1.005 waits for a price that says which separator it has.
      {"ambiguous-until-decided.csv",
       "date;close\n" + rows(20, [](std::size_t i) { return day(i) + ";1." + std::to_string(100 + i * 7); }, "\n") +
           day(20) + ";1,5\n",
       {}},
      {"slashes-decided-later.csv",
       "date,close\n" + rows(20, [](std::size_t i) { return "01/" + day(i).substr(8) + "/2024," + price(i); }, "\n"), {}},
      // Ticks, two at one time now and then (the first two among them):
      // one series, past the rows that come at the start.
      {"ticks-with-equal-times.csv",
       "time,price\n" + rows(6000, [](std::size_t i) {
         return std::to_string(1700000000 + i - (i + 8) / 9) + "," + price(i);
       }, "\n"), {}},
      // The notes: the series, and those too short for a value.
      {"short-series-notes.csv",
       "date,symbol,close\n" + rows(40, [](std::size_t i) {
         return day(i / 2) + "," + (i % 2 == 0 ? "AAA," : "BBB,") + price(i);
       }, "\n") + day(30) + ",CCC,1\n", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(pipedGivesTheBatch(*this, write(c.name, c.text), c.args), 0) << c.name;
}

// A price that shows a decimal comma after cells were written with a
// decimal point: the batch writes every cell with commas, so the live
// run, which cannot take its rows back, stops. Among the rows that came
// at the start, read before any is written, it decides as in the batch.
TEST_F(Cli, PipedSeparatorAgainstTheRowsWrittenIsRefused) {
  std::string text = "date,close\n";
  for (std::size_t i = 0; i < 20; ++i) text += day(i) + "," + std::to_string(100 + i % 7) + "\n";
  const std::string before = batch(*this, text);
  const std::string comma = day(20) + ",\"101,5\"\n";
  {
    SCOPED_TRACE("in one write, so all of it comes at the start");
    const std::string whole = batch(*this, text + comma);
    Spawn spawn;
    spawn.input = text + comma;
    spawn.inputThroughPipe = true;
    const Result result = run(spawn);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, whole);
  }
  SCOPED_TRACE("after the rows above it are out");
  Spawn spawn;
  spawn.inputThroughPipe = true;
  int fd = -1;
  const long long process = start(spawn, &fd);
  ASSERT_GE(fd, 0);
  writeAll(fd, text);
  ASSERT_TRUE(outputBecomes(*this, before)) << standardOutput(*this);
  writeAll(fd, comma);
  ::close(fd);
  const Result result = finish(process);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.err.find("standard input:22: "), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("--decimal"), std::string::npos) << result.err;
  EXPECT_EQ(result.out, before);
}

// A write to a pipe whose reader has gone fails (EPIPE) while one lives:
// the process is not killed.
struct IgnoredSigpipe {
  IgnoredSigpipe() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &before);
  }
  ~IgnoredSigpipe() { ::sigaction(SIGPIPE, &before, nullptr); }
  IgnoredSigpipe(const IgnoredSigpipe&) = delete;
  IgnoredSigpipe& operator=(const IgnoredSigpipe&) = delete;
  struct sigaction before {};
};

// Rows of several series by date with no series column are refused
// before a row goes out, however they come; once rows are out, at the
// first row at which the rows so far would be refused as a file.
TEST_F(Cli, LiveRowsThatRepeatDatesAreRefusedBeforeTheyAreWritten) {
  const std::string refusal = "rows repeat dates: if the file holds several series, name the column with --by";
  const auto byDate = [](std::size_t from, std::size_t to, const std::string& tickers) {
    std::string text;
    for (std::size_t i = from; i < to; ++i)
      for (std::size_t k = 0; k < tickers.size(); ++k)
        text += std::to_string(20000101 + i / 28 % 12 * 100 + i % 28 + i / 336 * 10000) + "," +
                price(i * 3 + k) + "," + tickers[k] + "\n";
    return text;
  };
  // Three tickers, not named as such (label is no series column).
  const std::string mixed = "date,close,label\n" + byDate(0, 20000, "ABC");
  write("mixed.csv", mixed);
  const Result whole = run({"mixed.csv"});
  ASSERT_EQ(whole.exitCode, 1);
  ASSERT_NE(whole.err.find(refusal), std::string::npos) << whole.err;

  // Writers here stop where the command has stopped reading.
  const IgnoredSigpipe ignored;
  const auto feedUntilRefused = [](int fd, const std::string& text) {
    for (std::size_t at = 0; at < text.size();) {
      const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    ::close(fd);
  };
  struct Feeding {
    const char* name;
    std::function<Result()> run;
  };
  const std::vector<Feeding> feedings = {
      {"cat mixed.csv | zolt",
       [&] {
         Spawn spawn;
         spawn.program = "/bin/sh";
         spawn.args = {"-c", "cat mixed.csv | \"$0\"", ZOLT_CLI_PATH};
         return run(spawn);
       }},
      // The first rows apart, as a slow feed sends them (each most likely
      // read on its own).
      {"a FIFO, a row at a time",
       [&] {
         EXPECT_EQ(mkfifo((dir_ / "feed").c_str(), 0600), 0);
         const auto [process, fd] = startOnFifo(*this, "feed");
         EXPECT_GE(fd, 0);
         std::size_t at = 0, row = 0;
         for (std::size_t end; (end = mixed.find('\n', at)) != std::string::npos; at = end + 1, ++row) {
           if (::write(fd, mixed.data() + at, end + 1 - at) <= 0) break;
           if (row < 8) std::this_thread::sleep_for(std::chrono::milliseconds(20));
         }
         ::close(fd);
         return finish(process);
       }},
  };
  for (const Feeding& feeding : feedings) {
    SCOPED_TRACE(feeding.name);
    const Result result = feeding.run();
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find(refusal), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");
  }

  // One ticker, past the rows that come at the start, then ten by date:
  // the rows out are those of the longest start the batch takes.
  const std::string late = "date,close,label\n" + byDate(0, 9000, "A") + byDate(9000, 12000, "ABCDEFGHIJ");
  Spawn spawn;
  spawn.inputThroughPipe = true;
  int fd = -1;
  const long long process = start(spawn, &fd);
  ASSERT_GE(fd, 0);
  feedUntilRefused(fd, late);
  const Result result = finish(process);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.err.find("standard input: " + refusal), std::string::npos) << result.err;
  const auto out = static_cast<std::size_t>(std::count(result.out.begin(), result.out.end(), '\n'));
  ASSERT_GT(out, 9000u);
  EXPECT_EQ(result.out, batch(*this, firstLines(late, out)));
  write("longer.csv", firstLines(late, out + 1));
  const Result longer = run({"longer.csv"});
  EXPECT_EQ(longer.exitCode, 1);
  EXPECT_NE(longer.err.find(refusal), std::string::npos) << longer.err;
}

// Every layout and every case of the front doors' table, fed through a
// pipe a line at a time: the bytes of the batch, or its refusal.
TEST_F(Cli, PipedLayoutsGiveTheBatchBytes) {
  struct Case {
    fs::path file;
    std::vector<std::string> args;
  };
  std::vector<Case> cases;
  for (const auto& entry : fs::directory_iterator(LAYOUTS_DIR))
    cases.push_back({entry.path(), entry.path().filename() == "german.csv"
                                       ? std::vector<std::string>{"--column", "Schlusskurs"}
                                       : std::vector<std::string>{}});
  for (const auto& entry : fs::directory_iterator(FRONT_DOORS_DIR))
    if (entry.path().extension() == ".csv") cases.push_back({entry.path(), {}});
  ASSERT_GT(cases.size(), 20u);
  for (const Case& c : cases) pipedGivesTheBatch(*this, c.file, c.args);
}

}  // namespace
}  // namespace zolt::test::cli

#endif
