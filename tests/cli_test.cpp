// The zolt command-line host, run as a user runs it.
#include <gtest/gtest.h>
#include <zolt.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "output.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Result {
  int exitCode = -1;
  std::string out;
  std::string err;
};

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class Cli : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "zolt-cli-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name, std::ios::binary) << text;
    return dir_ / name;
  }

  // Runs `program` with `args` in the temporary folder, standard input
  // from `input` (or nothing).
  Result run(const std::vector<std::string>& args, const std::string& input = "",
             const std::string& program = ZOLT_CLI_PATH) {
    const fs::path in = dir_.parent_path() / (dir_.filename().string() + ".stdin");
    const fs::path out = dir_.parent_path() / (dir_.filename().string() + ".stdout");
    const fs::path err = dir_.parent_path() / (dir_.filename().string() + ".stderr");
    std::ofstream(in, std::ios::binary) << input;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const fs::path here = fs::current_path();
    fs::current_path(dir_);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    fs::current_path(here);
    posix_spawn_file_actions_destroy(&actions);
    Result result;
    if (spawned != 0) {
      ADD_FAILURE() << "cannot run " << program;
      return result;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = slurp(out);
    result.err = slurp(err);
    fs::remove(in);
    fs::remove(out);
    fs::remove(err);
    return result;
  }

  std::set<std::string> files() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.insert(entry.path().filename().string());
    return names;
  }

  fs::path dir_;
};

// A small daily series, and what the host must make of it.
struct Sample {
  std::string csv;
  std::string expected;
};

Sample sample(std::size_t rows) {
  Sample s;
  s.csv = "date,open,close\n";
  s.expected = "date,open,close,zolt\n";
  std::vector<float> prices;
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < rows; ++i) {
    const float price = 100.0f + static_cast<float>((i * 7919) % 13) - static_cast<float>(i % 5) * 0.25f;
    prices.push_back(price);
    lines.push_back("2024-01-" + std::to_string(i + 1) + ",0," + zolt::host::formatValue(price));
  }
  std::vector<float> oscillator(rows, 0.0f);
  ZOLT(prices.data(), 0, static_cast<std::int32_t>(rows), oscillator.data());
  for (std::size_t i = 0; i < rows; ++i) {
    s.csv += lines[i] + "\n";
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

  const Result fromStdin = run({"-o", "out.csv"}, s.csv);
  EXPECT_EQ(fromStdin.exitCode, 0) << fromStdin.err;
  EXPECT_EQ(slurp(dir_ / "out.csv"), s.expected);
  EXPECT_EQ(files(), (std::set<std::string>{"in.csv", "out.csv"}));
}

TEST_F(Cli, ReplacesAnExistingOutputFileWhole) {
  const Sample s = sample(20);
  write("in.csv", s.csv);
  write("out.csv", std::string(100'000, 'x'));
  const Result result = run({"in.csv", "--output", "out.csv"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(slurp(dir_ / "out.csv"), s.expected);
  EXPECT_EQ(files(), (std::set<std::string>{"in.csv", "out.csv"}));
}

TEST_F(Cli, ColumnAndDelimiterOptions) {
  write("in.tsv", "when\tlast\n" + [] {
    std::string rows;
    for (int i = 0; i < 20; ++i) rows += std::to_string(i) + "\t" + std::to_string(i * i) + "\n";
    return rows;
  }());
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
  const Sample s = sample(14);
  write("in.csv", s.csv);
  const Result result = run({"in.csv"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out, s.expected);
  EXPECT_NE(result.err.find("in.csv has 14 data rows; the oscillator needs 15"), std::string::npos)
      << result.err;
}

struct Refusal {
  const char* name;
  const char* input;  // the contents of in.csv, or null for no such file
  std::vector<std::string> args;
  std::string message;
};

TEST_F(Cli, RefusesBadInputAndLeavesTheOutputAlone) {
  const std::string good = sample(30).csv;
  const std::vector<Refusal> cases = {
      {"badCell", "date,close\n1,2\n2,3\n\n4,abc\n", {"in.csv"}, "zolt: in.csv:5: column 2 ('close'): 'abc' is not a number\n"},
      {"noSuchFile", nullptr, {"in.csv"}, "zolt: in.csv: cannot open: No such file or directory\n"},
      {"emptyFile", "", {"in.csv"}, "zolt: in.csv: the input is empty\n"},
      {"headerOnly", "date,close\n", {"in.csv"}, "zolt: in.csv: the header has no data rows below it\n"},
      {"noPriceColumn", "date,open\n1,2\n", {"in.csv"}, "zolt: in.csv:1: no column named 'close' or 'price'"},
      {"missingLibrary", good.c_str(), {"in.csv", "--library", "./nowhere/libzolt.so"},
       "zolt: cannot load the library ./nowhere/libzolt.so: "},
      {"libraryWithoutZolt", good.c_str(), {"in.csv", "--library", NO_ZOLT_LIBRARY_PATH},
       std::string("zolt: the library ") + NO_ZOLT_LIBRARY_PATH + " has no function ZOLT\n"},
      {"unknownDelimiter", good.c_str(), {"in.csv", "--delimiter", "pipe"}, "--delimiter"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir_ / "in.csv");
    if (c.input != nullptr) write("in.csv", c.input);
    write("out.csv", "previous contents\n");
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-o", "out.csv"});
    const Result result = run(args);
    EXPECT_NE(result.exitCode, 0);
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_EQ(slurp(dir_ / "out.csv"), "previous contents\n");
    std::set<std::string> expectedFiles{"out.csv"};
    if (c.input != nullptr) expectedFiles.insert("in.csv");
    EXPECT_EQ(files(), expectedFiles);
  }
}

TEST_F(Cli, LooksForTheLibraryBesideItself) {
  // A copy of the host in a folder of its own has no library beside it.
  fs::create_directory(dir_ / "alone");
  fs::copy_file(ZOLT_CLI_PATH, dir_ / "alone" / "zolt");
  write("in.csv", sample(20).csv);
  const Result result = run({"in.csv"}, "", (dir_ / "alone" / "zolt").string());
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.err.find("cannot load the library " + (dir_ / "alone").string() + "/libzolt.so"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(result.out, "");
}

TEST_F(Cli, AnOutputThatCannotBeWrittenIsAnError) {
  write("in.csv", sample(20).csv);
  const Result result = run({"in.csv", "-o", "no/such/folder/out.csv"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.err.find("zolt: cannot create a file in no/such/folder"), std::string::npos) << result.err;
}

}  // namespace
