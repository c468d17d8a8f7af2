// The zolt command-line host, run as a user runs it: its outputs on every
// kind of target, interrupted runs, the library it loads, its help.
#include <gtest/gtest.h>
#include <zolt.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "numbers.h"

// Starts the built program as a child process in a fresh temporary folder and compares its exit
// code, its captured streams and the files it leaves with what a run should give. The fixture's
// start and finish form a pair: start sends the child's output to files named after the test's
// folder, and finish waits, reads those files and deletes them. Since the names are the same for
// each run, a test must finish one run before it starts the next. Expected oscillator values are
// not stored numbers: the test calls ZOLT itself and formats or parses with zolt::host, so the
// program is held to the library's own results.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// The default exitCode of -1 stays when the program could not be started. It cannot be mistaken
// for a normal status, which is 0 to 255, or for 128 plus a signal.
struct Result {
  int exitCode = -1;  // 128 + the signal when one ended it
  std::string out;
  std::string err;
};

// A file that cannot be opened gives "", the same as an empty one. Where the difference matters,
// the tests also look at files() or assert that the text is not empty.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Reads until end of file or an error. On a pipe, FIFO or socket, end of file comes once the last
// writer has closed, so a write end left open in the test itself would make this wait for ever.
std::string readAll(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  return text;
}

// How to start the program.
struct Spawn {
  // Without the program's name: start puts that in front as argv[0].
  std::vector<std::string> args;
  std::string input;           // standard input
  // False makes standard input a regular file, which can be read again from its start; true makes
  // it a pipe, which cannot.
  bool inputThroughPipe = false;
  // Applied after start has dropped the test process's own ZOLT_LIBRARY, so a value given here
  // does reach the program.
  std::map<std::string, std::string> environment;  // added; "" removes
  std::string program = ZOLT_CLI_PATH;
  // An open descriptor of the test process, or -1 for none. start duplicates it for the child but
  // does not close it, so the caller still owns it.
  int extraWriteFd = -1;       // given to the program as descriptor 3
};

// googletest builds a new fixture object for each test, so tests share no folder and no files.
class Cli : public testing::Test {
 protected:
  // mkdtemp writes the chosen name over the X's in pattern's own buffer, so dir_ can be set only
  // after the call. A fatal failure here keeps the test body from running.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "zolt-cli-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  // Covers the folder itself. The captured streams lie beside it, not in it, and are deleted by
  // finish.
  void TearDown() override { fs::remove_all(dir_); }

  // The stream is a temporary that is closed at the end of its statement, so the text is on file
  // before the path is returned. A folder named in name must already exist. Inside the fixture
  // this name hides the system call, hence ::write elsewhere.
  fs::path write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name, std::ios::binary) << text;
    return dir_ / name;
  }

  // Starts the program in the temporary folder; its standard output and
  // error go to files beside the folder.
  pid_t start(const Spawn& spawn, int* stdinPipe = nullptr) {
    // Beside the folder and not in it, so that files() lists what the test and the program made
    // and not the captured streams.
    const std::string base = dir_.string();
    std::ofstream(base + ".stdin", std::ios::binary) << spawn.input;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int pipeFds[2] = {-1, -1};
    if (spawn.inputThroughPipe) {
      EXPECT_EQ(pipe(pipeFds), 0);
      posix_spawn_file_actions_adddup2(&actions, pipeFds[0], 0);
      // Without this the program would hold a write end of its own standard input and would never
      // see end of file there.
      posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
    } else {
      posix_spawn_file_actions_addopen(&actions, 0, (base + ".stdin").c_str(), O_RDONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 1, (base + ".stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, (base + ".stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (spawn.extraWriteFd >= 0) posix_spawn_file_actions_adddup2(&actions, spawn.extraWriteFd, 3);
    // A map, so that a changed variable replaces the inherited one and does not appear twice.
    // Entries are split at the first '=': "A=b=c" becomes the name A with the value "b=c".
    std::map<std::string, std::string> variables;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      variables[entry.substr(0, entry.find('='))] = entry.substr(entry.find('=') + 1);
    }
    // A value set in the shell that runs the tests would otherwise choose the library the program
    // loads. This comes before the loop below so that a test can put the variable back.
    variables.erase("ZOLT_LIBRARY");
    for (const auto& [name, value] : spawn.environment) {
      if (value.empty()) variables.erase(name);
      else variables[name] = value;
    }
    // The strings are all stored before a pointer to one is taken. Growing the vector moves its
    // strings, and a short string keeps its characters inside the object, so pointers taken
    // earlier could dangle.
    std::vector<std::string> entries;
    for (const auto& [name, value] : variables) entries.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    // posix_spawn's signature asks for char*, hence the casts. The pointers lead into spawn, which
    // has to stay unchanged until the call is done.
    std::vector<char*> argv{const_cast<char*>(spawn.program.c_str())};
    for (const std::string& arg : spawn.args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    // The child inherits the current folder, so the test process moves to dir_ for the call and
    // back right after it. Relative names in the arguments, such as in.csv, then mean files in
    // dir_. The folder belongs to the whole process, so no other thread may depend on it
    // meanwhile.
    const fs::path here = fs::current_path();
    fs::current_path(dir_);
    pid_t pid = 0;
    // Returns 0 or an error number, not -1 with errno.
    const int spawned = posix_spawn(&pid, spawn.program.c_str(), &actions, nullptr, argv.data(), envp.data());
    fs::current_path(here);
    posix_spawn_file_actions_destroy(&actions);
    // EXPECT and not ASSERT, because the ASSERT macros return without a value and this method
    // returns one.
    EXPECT_EQ(spawned, 0) << "cannot run " << spawn.program;
    if (spawn.inputThroughPipe) {
      close(pipeFds[0]);
      // A caller that passes stdinPipe gets the write end and must close it. In that case
      // spawn.input is not sent.
      if (stdinPipe != nullptr) {
        *stdinPipe = pipeFds[1];
      } else {
        // Fed from a thread so that start returns at once, even with more input than a pipe can
        // hold. The thread is detached and may outlive spawn, so it has its own copies of the
        // descriptor and the text.
        std::thread([fd = pipeFds[1], text = spawn.input] {
          for (std::size_t at = 0; at < text.size();) {
            // write may take just part of the text, so the next round goes on from where it
            // stopped.
            const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
            if (n <= 0) break;
            at += static_cast<std::size_t>(n);
          }
          // This close is what gives the program its end of file.
          close(fd);
        }).detach();
      }
    }
    return spawned == 0 ? pid : -1;
  }

  Result finish(pid_t pid) {
    Result result;
    // A pid of -1 from start must not get to waitpid, where it would mean any child of this
    // process.
    if (pid < 0) return result;
    int status = 0;
    waitpid(pid, &status, 0);
    // Without further options waitpid returns for a child that exited or was killed, so the second
    // case is a signal: SIGTERM, 15, gives 143.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    const std::string base = dir_.string();
    result.out = slurp(base + ".stdout");
    result.err = slurp(base + ".stderr");
    for (const char* suffix : {".stdin", ".stdout", ".stderr"}) fs::remove(base + suffix);
    return result;
  }

  Result run(const Spawn& spawn) { return finish(start(spawn)); }
  // The short form for most tests: standard input is a regular file holding input, and the
  // environment is the test process's own without ZOLT_LIBRARY.
  Result run(const std::vector<std::string>& args, const std::string& input = "") {
    Spawn spawn;
    spawn.args = args;
    spawn.input = input;
    return run(spawn);
  }

  // Names directly in the folder, subfolders included but not entered. An empty path means dir_.
  // Comparing the result with an exact set also shows temporary files a run forgot.
  std::set<std::string> files(const fs::path& folder = {}) const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder.empty() ? dir_ : folder))
      names.insert(entry.path().filename().string());
    return names;
  }

  fs::path dir_;
};

// A small daily series, and what the host must make of it.
struct Sample {
  std::string csv;
  std::string expected;
};

// Builds the input and the whole output expected for it. The prices are calculated, so the same
// number of rows gives the same text in each run.
Sample sample(std::size_t rows) {
  Sample s;
  s.csv = "date,open,close\n";
  s.expected = "date,open,close,zolt\n";
  std::vector<float> prices;
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < rows; ++i) {
    // Steps of a quarter, which a float holds exactly. Row 1 gives 7919 % 13 = 2, less 1 * 0.25,
    // so 101.75.
    const float price = 100.0f + static_cast<float>((i * 7919) % 13) - static_cast<float>(i % 5) * 0.25f;
    prices.push_back(price);
    char date[16];
    // 28 days to a month, so the dates exist in any month: row 29 becomes 2024-02-02. They rise
    // for 336 rows and then start again, so a longer sample would no longer be in order.
    std::snprintf(date, sizeof date, "2024-%02zu-%02zu", i / 28 % 12 + 1, i % 28 + 1);
    // The open column is 0 throughout; the close column alone carries the series.
    lines.push_back(std::string(date) + ",0," + zolt::host::formatValue(price));
  }
  std::vector<float> oscillator(rows, 0.0f);
  ZOLT(prices.data(), 0, static_cast<std::int32_t>(rows), oscillator.data());
  for (std::size_t i = 0; i < rows; ++i) {
    s.csv += lines[i] + "\n";
    // Rows before ZOLT_FIRST_INDEX have no value yet. They keep the added comma with nothing after
    // it, so the number of columns stays the same.
    s.expected += lines[i] + "," + (i < ZOLT_FIRST_INDEX ? "" : zolt::host::formatValue(oscillator[i])) + "\n";
  }
  return s;
}

TEST_F(Cli, AddsTheOscillatorToEveryRow) {
  const Sample s = sample(40);
  write("in.csv", s.csv);
  const Result fromFile = run({"in.csv"});
  EXPECT_EQ(fromFile.exitCode, 0) << fromFile.err;
  EXPECT_EQ(fromFile.out, s.expected);
  EXPECT_EQ(fromFile.err, "");

  // With no input file named, the program reads standard input.
  const Result fromStdin = run({"-o", "out.csv"}, s.csv);
  EXPECT_EQ(fromStdin.exitCode, 0) << fromStdin.err;
  EXPECT_EQ(slurp(dir_ / "out.csv"), s.expected);
  EXPECT_EQ(files(), (std::set<std::string>{"in.csv", "out.csv"}));
}

TEST_F(Cli, StandardInputThroughAPipeIsSpooledAndNothingIsLeft) {
  const Sample s = sample(30);
  fs::create_directory(dir_ / "tmp");
  Spawn spawn;
  spawn.input = s.csv;
  spawn.inputThroughPipe = true;
  // Points the program's temporary files at an empty folder, where one left behind would show.
  spawn.environment["TMPDIR"] = (dir_ / "tmp").string();
  const Result result = run(spawn);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, s.expected);
  EXPECT_TRUE(files(dir_ / "tmp").empty());
}

TEST_F(Cli, ColumnAndDelimiterOptions) {
  write("in.tsv", "when\tlast\n" + [] {
    std::string rows;
    for (int i = 0; i < 20; ++i) rows += std::to_string(i) + "\t" + std::to_string(i * i) + "\n";
    return rows;
  }());
  // The first run finds the column by name, whatever its case, and is not told the delimiter. The
  // second gives the column by number, counted from 1, and names the delimiter.
  for (const auto& args : std::vector<std::vector<std::string>>{{"in.tsv", "--column", "LAST"},
                                                                {"in.tsv", "-c", "2", "-d", "tab"}}) {
    const Result result = run(args);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out.substr(0, 15), "when\tlast\tzolt\n");
    // A rising series: every computed bar is +1.
    EXPECT_NE(result.out.find("\n19\t361\t1\n"), std::string::npos) << result.out;
  }
}

TEST_F(Cli, FewerThanFifteenRowsAreWrittenWithTheColumnEmpty) {
  // One row short of the 15 the message asks for. The run still succeeds: too few rows bring a
  // message on standard error, not a failure.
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
  std::string csv = "Symbol,Date,Close\n";
  // Sixty rows, the tickers taking turns. The symbol's character code enters the price, so the
  // series differ: on day 1 AAA gets 100 + 65 % 7 = 102 and BBB gets 100 + 66 % 7 = 103.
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
  EXPECT_EQ(all.err, "zolt: note: in.csv: 3 series by column 1 ('Symbol')\n");
  // The header and 3 * 20 rows.
  EXPECT_EQ(std::count(all.out.begin(), all.out.end(), '\n'), 61);

  const Result unnamed = run({"in.csv", "-o", "out.csv", "--svg", "chart.svg"});
  EXPECT_EQ(unnamed.exitCode, 1);
  EXPECT_NE(unnamed.err.find("--svg draws one series: choose it with --symbol; in.csv has 'AAA', 'BBB', 'CCC'"),
            std::string::npos)
      << unnamed.err;
  const Result unknown = run({"in.csv", "-o", "out.csv", "--svg", "chart.svg", "--symbol", "DDD"});
  EXPECT_EQ(unknown.exitCode, 1);
  EXPECT_NE(unknown.err.find("--symbol: no series 'DDD' in in.csv; it has 'AAA', 'BBB', 'CCC'"), std::string::npos)
      << unknown.err;
  // Neither refused run may leave out.csv behind, although the chart alone was the reason for
  // refusing.
  EXPECT_EQ(files(), std::set<std::string>{"in.csv"});

  const Result drawn = run({"in.csv", "-o", "out.csv", "--svg", "chart.svg", "--symbol", "BBB"});
  EXPECT_EQ(drawn.exitCode, 0) << drawn.err;
  EXPECT_NE(slurp(dir_ / "chart.svg").find(">zolt: in.csv: BBB<"), std::string::npos);
  EXPECT_NE(slurp(dir_ / "chart.svg").find("20 bars, 2024-03-01 to 2024-03-20"), std::string::npos);
  // --symbol chooses what the chart shows. The CSV still has the three series, the same as in the
  // run without it.
  EXPECT_EQ(slurp(dir_ / "out.csv"), all.out);
}

// A series long enough to span several of the blocks its rows are kept
// in, with gaps, written newest first: the same rows and the same chart as
// the file oldest first.
TEST_F(Cli, NewestFirstGivesTheSameRowsAndChartAsOldestFirst) {
  std::vector<std::string> rows;
  // One row a minute, 1440 to a day. The last row, 299999, falls on day 208 at minute 479, which
  // is 2000-08-13 07:59.
  for (int i = 0; i < 300000; ++i) {
    char line[64];
    const int day = i / 1440;
    // Empty at rows 5000, 104991 and 204982, the three gaps. The product needs the LL: 299999 *
    // 7919 is about 2.4 billion, more than an int holds. Row 1 gives 7919 % 1000 / 100 = 9 and 1 %
    // 97 + 1 = 2, so "109.2".
    const std::string price =
        i % 99991 == 5000 ? "" : std::to_string(100 + i * 7919LL % 1000 / 100) + "." + std::to_string(i % 97 + 1);
    std::snprintf(line, sizeof line, "%04d-%02d-%02d %02d:%02d,%s\n", 2000 + day / 336, day / 28 % 12 + 1,
                  day % 28 + 1, i / 60 % 24, i % 60, price.c_str());
    rows.push_back(line);
  }
  // Writes the rows in the order asked for, runs the program, and returns the output lines oldest
  // first together with the chart. Both calls use the same file names, so the results are read
  // before the next run replaces them.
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
    // The header stays first; just the rows below it are turned round.
    if (newestFirst) std::reverse(lines.begin() + 1, lines.end());
    return std::make_pair(lines, slurp(dir_ / "chart.svg"));
  };
  const auto oldest = runOn(false), newest = runOn(true);
  // Fatal, because the next check indexes into the lines.
  ASSERT_EQ(oldest.first.size(), rows.size() + 1);
  EXPECT_EQ(oldest.first[5001], "2000-01-04 11:20,,") << "a gap";
  EXPECT_TRUE(newest.first == oldest.first);
  // 300000 rows less the three gaps.
  EXPECT_NE(oldest.second.find("299997 bars, 2000-01-01 00:00 to 2000-08-13 07:59"), std::string::npos);
  EXPECT_EQ(newest.second, oldest.second);
}

// Files laid out as brokers, data vendors and spreadsheets write them
// (tests/golden/layouts), run through the program: each row comes out as
// it went in with its zolt cell added, and each value is the library's on
// that ticker's own series, oldest first, without its gaps, bit for bit.
struct Layout {
  const char* file;
  // Passed on to the program. The fields below tell the test how to read the file for itself; the
  // program is not given them.
  std::vector<std::string> args;
  char delimiter = ',';
  char decimal = '.';
  const char* price = "Close";
  // The header name of the ticker column, or null when the file holds a single series.
  const char* series = nullptr;
  const char* date = "Date";
  // Null when the date alone gives the order.
  const char* time = nullptr;
  // How to turn the date column into a key that sorts as text; iso is used as it stands.
  enum { iso, monthFirst, dayFirst } dates = iso;
};

// Quotes are dropped, and a delimiter between them belongs to the field: "1,234",5 gives 1,234 and
// 5. An empty line gives one empty field, so back() on the result is valid. A carriage return
// stays on the last field for the caller to remove.
std::vector<std::string> fields(const std::string& line, char delimiter) {
  std::vector<std::string> out(1);
  bool quoted = false;
  for (char c : line) {
    if (c == '"') quoted = !quoted;
    else if (c == delimiter && !quoted) out.emplace_back();
    else out.back() += c;
  }
  return out;
}

// A newline at the very end adds no empty line: "a\nb\n" gives two lines. A last line without one
// is kept too, and carriage returns stay on their lines.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    out.push_back(text.substr(at, end - at));
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return out;
}

TEST_F(Cli, RealLayoutsGiveEachTickerItsOwnValues) {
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
    // Fatal, because the loop below pairs input and output lines by index.
    ASSERT_EQ(out.size(), in.size());
    // Every row as it was, with one more cell before its line end.
    const std::string bom = "\xEF\xBB\xBF";
    std::vector<std::string> cells;
    for (std::size_t i = 0; i < in.size(); ++i) {
      const bool cr = !in[i].empty() && in[i].back() == '\r';
      const std::string row = cr ? in[i].substr(0, in[i].size() - 1) : in[i];
      const std::string& line = out[i];
      ASSERT_EQ(line.compare(0, row.size() + 1, row + layout.delimiter), 0) << line;
      ASSERT_EQ(cr, !line.empty() && line.back() == '\r') << line;
      // What is left after the old row, the delimiter and, if there is one, the carriage return,
      // with cr counting as 1. For the row "a,1" and the output "a,1,0.5\r" that is 8 - 3 - 1 - 1
      // = 3 characters from position 4: "0.5".
      cells.push_back(line.substr(row.size() + 1, line.size() - row.size() - 1 - cr));
    }
    EXPECT_EQ(cells[0], "zolt");
    // A byte order mark would otherwise stick to the first column's name, and column() would not
    // find it.
    std::vector<std::string> header = fields(in[0].substr(in[0].rfind(bom, 0) == 0 ? bom.size() : 0), layout.delimiter);
    for (std::string& name : header)
      if (!name.empty() && name.back() == '\r') name.pop_back();
    // A name that is not in the header gives header.size(), which the check on the price column
    // below turns into a failure.
    const auto column = [&](const char* name) {
      return static_cast<std::size_t>(std::find(header.begin(), header.end(), name) - header.begin());
    };
    const std::size_t price = column(layout.price), date = column(layout.date);
    ASSERT_LT(price, header.size());
    // Each ticker's rows, oldest first; equal dates keep their order.
    struct Bar {
      std::string key;
      std::size_t line;
      std::string price;
    };
    std::map<std::string, std::vector<Bar>> tickers;
    for (std::size_t i = 1; i < in.size(); ++i) {
      std::vector<std::string> row = fields(in[i], layout.delimiter);
      if (!row.back().empty() && row.back().back() == '\r') row.back().pop_back();
      std::string key = row[date];
      // Year, month, day sorts correctly as text: 03/15/2024 becomes 20240315. The fixed positions
      // need two-digit months and days.
      if (layout.dates == Layout::monthFirst) key = key.substr(6, 4) + key.substr(0, 2) + key.substr(3, 2);
      if (layout.dates == Layout::dayFirst) key = key.substr(6, 4) + key.substr(3, 2) + key.substr(0, 2);
      if (layout.time != nullptr) key += " " + row[column(layout.time)];
      // A file without a ticker column puts its rows under the one key "".
      tickers[layout.series != nullptr ? row[column(layout.series)] : ""].push_back({key, i, row[price]});
    }
    EXPECT_EQ(tickers.size(), layout.series != nullptr ? 3u : 1u);
    std::size_t checked = 0;
    for (auto& [name, bars] : tickers) {
      std::stable_sort(bars.begin(), bars.end(), [](const Bar& a, const Bar& b) { return a.key < b.key; });
      std::vector<float> prices;
      // The input line of each price kept. Gaps are left out of prices, so the index of a value is
      // not the index of its bar.
      std::vector<std::size_t> at;
      for (const Bar& bar : bars) {
        // A gap must have an empty cell and takes no place in the series: the bars around it
        // follow each other directly.
        if (bar.price.empty() || bar.price == "null") {
          EXPECT_EQ(cells[bar.line], "") << "a gap on line " << bar.line + 1;
          continue;
        }
        std::string plain;
        // Drops the thousands separator and makes the decimal mark a dot. With a decimal point
        // 1,234.5 becomes 1234.5; with a decimal comma 1.234,5 becomes the same.
        for (char c : bar.price)
          if (c != (layout.decimal == '.' ? ',' : '.')) plain += c == ',' ? '.' : c;
        float value = 0.0f;
        EXPECT_TRUE(zolt::host::parseFloat(plain, value)) << bar.price;
        prices.push_back(value);
        at.push_back(bar.line);
      }
      std::vector<float> values(prices.size(), 0.0f);
      ZOLT(prices.data(), 0, static_cast<std::int32_t>(prices.size()), values.data());
      for (std::size_t k = 0; k < prices.size(); ++k) {
        std::string cell = cells[at[k]];
        SCOPED_TRACE(name + ", line " + std::to_string(at[k] + 1) + ": " + cell);
        if (k < ZOLT_FIRST_INDEX) {
          EXPECT_EQ(cell, "");
          continue;
        }
        // A computed cell uses the file's own decimal mark. The test for the other mark has to
        // come before the replacement below, which turns commas into dots for parseFloat.
        EXPECT_EQ(cell.find(layout.decimal == '.' ? ',' : '.'), std::string::npos);
        std::replace(cell.begin(), cell.end(), ',', '.');
        float written = 0.0f;
        ASSERT_TRUE(zolt::host::parseFloat(cell, written));
        // Compared as bit patterns, so the written text must carry enough digits to give back the
        // same float, and 0 and -0 count as different.
        std::uint32_t a = 0, b = 0;
        std::memcpy(&a, &written, 4);
        std::memcpy(&b, &values[k], 4);
        EXPECT_EQ(a, b);
        ++checked;
      }
    }
    // Guards against a pass in which few or no values were compared.
    EXPECT_GT(checked, 10u);
  }
}

struct Refusal {
  const char* name;
  const char* input;  // the contents of in.csv, or null for no such file
  std::vector<std::string> args;
  // Looked for anywhere in standard error, so it may be just a part of what is printed there.
  std::string message;
  // 1 for most refusals; the cases with an unknown option value expect 2.
  int exitCode = 1;
};

TEST_F(Cli, RefusesAndLeavesTheOutputAlone) {
  const std::string good = sample(30).csv;
  const std::vector<Refusal> cases = {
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
      {"unknownDelimiter", good.c_str(), {"in.csv", "--delimiter", "pipe"}, "--delimiter", 2},
      {"unknownDecimal", good.c_str(), {"in.csv", "--decimal", "dot"}, "--decimal", 2},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    // The file of the case before must go, or noSuchFile would find it.
    fs::remove(dir_ / "in.csv");
    if (c.input != nullptr) write("in.csv", c.input);
    write("out.csv", "previous contents\n");
    std::vector<std::string> args = c.args;
    // A case with its own -o keeps it. out.csv is still there in that case and must be untouched
    // as well.
    if (std::find(args.begin(), args.end(), "-o") == args.end()) args.insert(args.end(), {"-o", "out.csv"});
    const Result result = run(args);
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(slurp(dir_ / "out.csv"), "previous contents\n");
    std::set<std::string> expectedFiles{"out.csv"};
    if (c.input != nullptr) expectedFiles.insert("in.csv");
    EXPECT_EQ(files(), expectedFiles);
  }
}

// The library the host loads, in order: --library, ZOLT_LIBRARY, beside
// itself, ../lib, ../lib/<multiarch>, the system's search path. Each step
// removes the place before it; neighbours hold different marks.
TEST_F(Cli, FindsTheLibraryInOrder) {
  const fs::path root = dir_ / "root";
  for (const char* folder : {"bin", "lib", "opt", "system"}) fs::create_directories(root / folder);
  const fs::path program = root / "bin" / "zolt";
  // A copy, so that the places relative to the program lie under root, where the test controls
  // what they hold.
  fs::copy_file(ZOLT_CLI_PATH, program);
  const char* marked[] = {MARKED_LIBRARY_1, MARKED_LIBRARY_2, MARKED_LIBRARY_3};
  // In the folders the library is looked for under this name. The option and the variable give a
  // full path, so their files can have other names.
  const std::string soname = "libzolt.so.0";
  struct Place {
    fs::path file;
    int mark;
  };
  std::vector<Place> places = {{root / "opt" / "option.so", 1},
                               {root / "opt" / "variable.so", 2},
                               {root / "bin" / soname, 3},
                               {root / "lib" / soname, 1}};
#if defined(ZOLT_MULTIARCH)
  fs::create_directories(root / "lib" / ZOLT_MULTIARCH);
  places.push_back({root / "lib" / ZOLT_MULTIARCH / soname, 2});
#endif
  // Last in the order, and found through LD_LIBRARY_PATH, which is set in each step.
  places.push_back({root / "system" / soname, 3});
  for (const Place& place : places) fs::copy_file(marked[place.mark - 1], place.file);
  write("in.csv", sample(20).csv);

  // In step 0 every place is filled, so the option must win. Steps 1 and 2 drop the option and
  // then the variable by no longer passing them; from step 3 on, the removal of the file before is
  // what uncovers the next place.
  for (std::size_t step = 0; step < places.size(); ++step) {
    SCOPED_TRACE(places[step].file.string());
    Spawn spawn;
    spawn.program = program.string();
    spawn.args = {"in.csv"};
    if (step == 0) spawn.args.insert(spawn.args.end(), {"--library", places[0].file.string()});
    if (step <= 1) spawn.environment["ZOLT_LIBRARY"] = places[1].file.string();
    spawn.environment["LD_LIBRARY_PATH"] = (root / "system").string();
    if (step >= 2) fs::remove(places[step - 1].file);
    const Result result = run(spawn);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // The last row ends with the mark of the library that was loaded: ",1\n" in step 0.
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

TEST_F(Cli, AnOutputThatCannotBeWrittenIsAnError) {
  write("in.csv", sample(20).csv);
  const Result result = run({"in.csv", "-o", "no/such/folder/out.csv"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.err.find("zolt: cannot create a file in no/such/folder"), std::string::npos) << result.err;
  fs::create_directory(dir_ / "folder");
  // Without -o the CSV goes to standard output, so an empty result.out shows that the chart's
  // target is checked first.
  const Result folder = run({"in.csv", "--svg", "folder"});
  EXPECT_EQ(folder.exitCode, 1);
  EXPECT_EQ(folder.out, "") << "refused before anything is written";
  EXPECT_NE(folder.err.find("zolt: cannot write folder: it is a folder"), std::string::npos) << folder.err;
}

// Every kind of target for -o and --svg: what it is afterwards, its mode,
// and what it holds.
TEST_F(Cli, EveryKindOfOutputTarget) {
  const Sample s = sample(30);
  write("in.csv", s.csv);
  // lstat and not stat, so a symlink would be reported as itself. The result holds the file type
  // as well as the permissions, so it is compared with values such as S_IFREG | 0600.
  const auto modeOf = [](const fs::path& p) {
    struct stat status {};
    lstat(p.c_str(), &status);
    return status.st_mode;
  };

  {
    SCOPED_TRACE("a private regular file keeps its mode and owner");
    write("private.csv", "old\n");
    chmod((dir_ / "private.csv").c_str(), 0600);
    // Giving a file to another user needs root, so the owner is checked in that case alone.
    const bool root = geteuid() == 0;
    if (root) {
      ASSERT_EQ(chown((dir_ / "private.csv").c_str(), 4321, 4321), 0);
    }
    const Result result = run({"in.csv", "-o", "private.csv"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(slurp(dir_ / "private.csv"), s.expected);
    EXPECT_EQ(modeOf(dir_ / "private.csv"), S_IFREG | 0600);
    struct stat status {};
    stat((dir_ / "private.csv").c_str(), &status);
    if (root) {
      EXPECT_EQ(status.st_uid, 4321u);
    }
    fs::remove(dir_ / "private.csv");
  }
  {
    SCOPED_TRACE("a symlink stays a link, to the replaced file");
    fs::create_directory(dir_ / "data");
    write("data/target.csv", "old\n");
    // A relative link target counts from the link's own folder. The second link names a file that
    // does not exist yet, which the program must create there.
    fs::create_symlink("data/target.csv", dir_ / "link.csv");
    fs::create_symlink("data/new.csv", dir_ / "dangling.csv");
    EXPECT_EQ(run({"in.csv", "-o", "link.csv", "--svg", "dangling.csv"}).exitCode, 0);
    EXPECT_TRUE(fs::is_symlink(dir_ / "link.csv"));
    EXPECT_EQ(slurp(dir_ / "data/target.csv"), s.expected);
    EXPECT_TRUE(fs::is_symlink(dir_ / "dangling.csv"));
    EXPECT_NE(slurp(dir_ / "data/new.csv").find("<svg"), std::string::npos);
    EXPECT_EQ(files(dir_ / "data"), (std::set<std::string>{"new.csv", "target.csv"}));
    fs::remove_all(dir_ / "data");
    fs::remove(dir_ / "link.csv");
    fs::remove(dir_ / "dangling.csv");
  }
  {
    // Longer old contents, so that what is past the new end must go.
    SCOPED_TRACE("a hard link stays one file under both names");
    write("out.csv", s.expected + s.expected);
    chmod((dir_ / "out.csv").c_str(), 0640);
    fs::create_hard_link(dir_ / "out.csv", dir_ / "other-name.csv");
    struct stat before {};
    stat((dir_ / "out.csv").c_str(), &before);
    const Result result = run({"in.csv", "-o", "out.csv"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    struct stat after {};
    stat((dir_ / "other-name.csv").c_str(), &after);
    // The same inode, still with two names, means the text went into the existing file. Renaming a
    // new file over out.csv would leave other-name.csv with the old contents.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_nlink, 2u);
    EXPECT_EQ(modeOf(dir_ / "out.csv"), S_IFREG | 0640);
    EXPECT_EQ(slurp(dir_ / "out.csv"), s.expected);
    EXPECT_EQ(slurp(dir_ / "other-name.csv"), s.expected);
    fs::remove(dir_ / "out.csv");
    fs::remove(dir_ / "other-name.csv");
  }
  {
    SCOPED_TRACE("a socket is connected to and written");
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (dir_ / "socket").string();
    // The address has a small fixed array for the path, which must fit with its closing zero byte.
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // Listening starts before the program does, so its connection cannot come too early.
    ASSERT_EQ(listen(listener, 1), 0);
    std::string received;
    std::thread reader([&] {
      // Not for ever, should the program never connect.
      pollfd waiting{listener, POLLIN, 0};
      // After 20 seconds the thread gives up, received stays empty and the comparison below fails,
      // where a plain accept would hang the test.
      if (poll(&waiting, 1, 20'000) != 1) return;
      const int fd = accept(listener, nullptr, nullptr);
      received = readAll(fd);
      close(fd);
    });
    const Result result = run({"in.csv", "-o", "socket"});
    // received belongs to the thread until it is joined, so it is not read before.
    reader.join();
    close(listener);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(received, s.expected);
    EXPECT_EQ(modeOf(dir_ / "socket") & S_IFMT, static_cast<mode_t>(S_IFSOCK));
    fs::remove(dir_ / "socket");
  }
  {
    SCOPED_TRACE("a FIFO is written, with its reader waiting");
    ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0640), 0);
    std::string received;
    std::thread reader([&] {
      // Opening a FIFO for reading waits for a writer, so this has to happen in a thread while the
      // program runs.
      const int fd = open((dir_ / "fifo").c_str(), O_RDONLY);
      received = readAll(fd);
      close(fd);
    });
    const Result result = run({"in.csv", "-o", "fifo"});
    reader.join();
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(received, s.expected);
    EXPECT_EQ(modeOf(dir_ / "fifo"), S_IFIFO | 0640);
    fs::remove(dir_ / "fifo");
  }
  {
    SCOPED_TRACE("a descriptor given as /dev/fd/3, a pipe");
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::string received;
    // Reading starts before the program, which could otherwise fill the pipe and wait for ever,
    // with finish waiting for it.
    std::thread reader([&] { received = readAll(fds[0]); });
    Spawn spawn;
    spawn.args = {"in.csv", "-o", "/dev/fd/3", "--svg", "-"};
    spawn.extraWriteFd = fds[1];
    const pid_t pid = start(spawn);
    // The test's own write end must be closed after the child has its copy and before the join:
    // while it is open, readAll sees no end of file.
    close(fds[1]);
    const Result result = finish(pid);
    reader.join();
    close(fds[0]);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(received, s.expected);
    EXPECT_EQ(result.out.rfind("<svg", 0), 0u) << "--svg - is standard output";
  }
  {
    SCOPED_TRACE("- is standard output");
    const Result result = run({"in.csv", "-o", "-", "--svg", "chart.svg"});
    EXPECT_EQ(result.out, s.expected);
    EXPECT_NE(slurp(dir_ / "chart.svg").find("</svg>"), std::string::npos);
    fs::remove(dir_ / "chart.svg");
  }
  {
    SCOPED_TRACE("a character device is written, not replaced");
    // A message and not GTEST_SKIP, which would leave the whole test and with it the last check
    // below.
    if (geteuid() != 0) {
      std::cout << "[ SKIPPED  ] a character device needs root to make with mknod\n";
    } else {
      // A node of the null device's numbers, made here for the test.
      ASSERT_EQ(mknod((dir_ / "device").c_str(), S_IFCHR | 0620, makedev(1, 3)), 0);
      // mknod's mode is cut by the umask: under 022, 0620 would become 0600. chmod is not affected
      // by it.
      ASSERT_EQ(chmod((dir_ / "device").c_str(), 0620), 0);
      const Result result = run({"in.csv", "-o", "device", "--svg", "device"});
      EXPECT_EQ(result.exitCode, 0) << result.err;
      EXPECT_EQ(modeOf(dir_ / "device"), S_IFCHR | 0620);
      struct stat status {};
      stat((dir_ / "device").c_str(), &status);
      EXPECT_EQ(status.st_rdev, makedev(1, 3));
      fs::remove(dir_ / "device");
    }
  }
  EXPECT_EQ(files(), std::set<std::string>{"in.csv"}) << "no temporary file left behind";
}

TEST_F(Cli, ASignalDuringARunLeavesTheTargetsAsTheyWere) {
  write("out.csv", "old csv\n");
  write("chart.svg", "old chart\n");
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    Spawn spawn;
    spawn.args = {"-o", "out.csv", "--svg", "chart.svg"};
    // The write end stays open in the test, so the program waits for more input and cannot finish
    // before the signal comes.
    spawn.inputThroughPipe = true;
    int feed = -1;
    const pid_t pid = start(spawn, &feed);
    const std::string head = sample(30).csv.substr(0, 200);
    ASSERT_EQ(::write(feed, head.data(), head.size()), static_cast<ssize_t>(head.size()));
    // The temporary files are made before the input is read.
    for (int wait = 0; wait < 500 && files().size() < 4; ++wait)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The two targets and a temporary file for each. The loop above waits up to 500 * 10 ms, 5
    // seconds, for them to appear.
    EXPECT_EQ(files().size(), 4u);
    kill(pid, signal);
    const Result result = finish(pid);
    // Closed after the program has ended, so that the signal and not the end of its input is what
    // stopped it.
    close(feed);
    // Holds whether the signal killed the program, which finish turns into this number, or the
    // program exited with that status itself: 130 for SIGINT, 143 for SIGTERM.
    EXPECT_EQ(result.exitCode, 128 + signal);
    EXPECT_EQ(slurp(dir_ / "out.csv"), "old csv\n");
    EXPECT_EQ(slurp(dir_ / "chart.svg"), "old chart\n");
    EXPECT_EQ(files(), (std::set<std::string>{"chart.svg", "out.csv"}));
  }
}

TEST_F(Cli, HelpAndManPageNameTheSameOptionsAndTheRules) {
  const Result help = run({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  for (const char* topic : {"Example:", "Exit status:", "Gaps", "Order", "Series", "Decimals"})
    EXPECT_NE(help.out.find(topic), std::string::npos) << topic;
  const std::string man = slurp(ZOLT_MAN_PAGE);
  // A missing man page reads as "", and this says so before the comparison reports each option as
  // absent.
  ASSERT_FALSE(man.empty());
  // Every --name in a text; the man page writes its dashes as \-.
  const auto options = [](std::string text) {
    // Removes the backslash and keeps the dash, so \-\-svg becomes --svg.
    for (std::size_t at; (at = text.find("\\-")) != std::string::npos;) text.erase(at, 1);
    std::set<std::string> names;
    for (std::size_t at = text.find("--"); at != std::string::npos; at = text.find("--", at + 2)) {
      std::size_t end = at + 2;
      while (end < text.size() && text[end] >= 'a' && text[end] <= 'z') ++end;
      // A name is lowercase letters only and ends at the first other character. A bare -- has no
      // name and is passed over.
      if (end > at + 2) names.insert(text.substr(at + 2, end - at - 2));
    }
    return names;
  };
  // Compared in both directions, so an option added to or dropped from just one of the two texts
  // is reported by name.
  const std::set<std::string> inHelp = options(help.out), inMan = options(man);
  for (const std::string& name : inHelp) EXPECT_TRUE(inMan.count(name)) << "--" << name << " is not in zolt.1";
  for (const std::string& name : inMan) EXPECT_TRUE(inHelp.count(name)) << "--" << name << " is not in --help";
}

}  // namespace
