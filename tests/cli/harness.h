// The zolt command run as a user runs it, in a temporary folder of its
// own: on POSIX systems through posix_spawn, on Windows (under Wine too)
// through CreateProcess.
#ifndef ZOLT_TESTS_CLI_HARNESS_H
#define ZOLT_TESTS_CLI_HARNESS_H

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace zolt::test::cli {

namespace fs = std::filesystem;

struct Result {
  int exitCode = -1;  // 128 + the signal when one ended it
  std::string out;
  std::string err;
};

// How to start the program.
struct Spawn {
  std::vector<std::string> args;
  std::string input;  // standard input
  bool inputThroughPipe = false;
  std::map<std::string, std::string> environment;  // added; "" removes
  std::string program = ZOLT_CLI_PATH;
  int extraWriteFd = -1;  // POSIX: given to the program as descriptor 3
};

std::string slurp(const fs::path& path);

class Cli : public testing::Test {
 public:
  void SetUp() override;
  void TearDown() override;

  fs::path write(const std::string& name, const std::string& text);
  // Starts the program in the temporary folder; its standard output and
  // error go to files beside the folder. POSIX: with `stdinPipe`, standard
  // input is a pipe whose writing end the caller gets. Returns a process
  // handle, or -1.
  long long start(const Spawn& spawn, int* stdinPipe = nullptr);
  Result finish(long long process);
  Result run(const Spawn& spawn) { return finish(start(spawn)); }
  Result run(const std::vector<std::string>& args, const std::string& input = "") {
    Spawn spawn;
    spawn.args = args;
    spawn.input = input;
    return run(spawn);
  }
  std::set<std::string> files(const fs::path& folder = {}) const;

  fs::path dir_;
};

// A small daily series, and what the command must make of it.
struct Sample {
  std::string csv;
  std::string expected;
};
Sample sample(std::size_t rows);

// The lines of a text, without their "\n".
std::vector<std::string> lines(const std::string& text);

}  // namespace zolt::test::cli

#endif
