/*
 * Runs a program as a child process with given arguments, environment and standard input, and
 * collects its exit code and output, on Windows and POSIX. The fixture's temporary folder is the
 * shared state: it is the child's working directory, and its path with .stdin, .stdout or .stderr
 * appended names the stream files. A run is start, then finish, which waits, reads those files and
 * deletes them, so two processes of one fixture must not overlap. The rest makes a sample series
 * and splits text.
 */
#include "harness.h"

#include <zolt.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "cells/shortest.h"
#include "implementations.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace zolt::test::cli {
namespace {

// The environment the program gets: this one's, without ZOLT_LIBRARY,
// with the spawn's changes.
std::vector<std::string> environmentOf(const Spawn& spawn) {
  std::map<std::string, std::string> variables;
#if defined(_WIN32)
  char* const block = GetEnvironmentStringsA();
  for (const char* e = block; *e != '\0'; e += std::strlen(e) + 1) {
    const std::string entry = e;
    // "=C:=C:\x" splits at index 3 into the name "=C:" and the value "C:\x"; a search from 0 would
    // give an empty name.
    const std::size_t equals = entry.find('=', 1);  // "=C:=C:\..." entries start with one
    if (equals != std::string::npos) variables[entry.substr(0, equals)] = entry.substr(equals + 1);
  }
  FreeEnvironmentStringsA(block);
#else
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    variables[entry.substr(0, entry.find('='))] = entry.substr(entry.find('=') + 1);
  }
#endif
  // Erased before the spawn's changes go in, so a test can still set ZOLT_LIBRARY itself.
  variables.erase("ZOLT_LIBRARY");
  for (const auto& [name, value] : spawn.environment) {
    if (value.empty()) variables.erase(name);
    else variables[name] = value;
  }
  std::vector<std::string> entries;
  for (const auto& [name, value] : variables) entries.push_back(name + "=" + value);
  return entries;
}

// Feeds a pipe on a thread of its own, then closes it.
template <class Write, class Close>
void feed(std::string text, Write write, Close close) {
  // The thread owns the text and is detached, so start can return while a slow child still has
  // input coming. A write may take part of the text, and zero or a negative result ends the loop.
  std::thread([text = std::move(text), write, close] {
    for (std::size_t at = 0; at < text.size();) {
      const long long n = write(text.data() + at, text.size() - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    // Reached after a failed write too; this close is what lets the child see the end of its
    // input.
    close();
  }).detach();
}

}  // namespace

// A file that cannot be opened gives an empty string, not an error.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void Cli::SetUp() {
  std::random_device random;
  for (int attempt = 0; dir_.empty() && attempt < 100; ++attempt) {
    const fs::path candidate = fs::temp_directory_path() / ("zolt-cli-" + std::to_string(random()));
    // create_directory returns false for a folder that exists, so a name already taken leads to
    // another try and not to a shared folder.
    if (fs::create_directory(candidate)) dir_ = candidate;
  }
  ASSERT_FALSE(dir_.empty());
}

void Cli::TearDown() {
  std::error_code error;
  fs::remove_all(dir_, error);
}

fs::path Cli::write(const std::string& name, const std::string& text) {
  std::ofstream(dir_ / name, std::ios::binary) << text;
  return dir_ / name;
}

std::set<std::string> Cli::files(const fs::path& folder) const {
  std::set<std::string> names;
  // The stream files lie beside dir_, so the default listing leaves them out. Subfolders are named
  // but not entered.
  for (const auto& entry : fs::directory_iterator(folder.empty() ? dir_ : folder))
    names.insert(entry.path().filename().string());
  return names;
}

#if defined(_WIN32)

namespace {

// One argument as the C run time splits a command line.
std::string quoted(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal unless a quote follows. Before a quote they are doubled and one more
    // escapes the quote: one backslash and a quote become three backslashes and a quote.
    out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  // Trailing backslashes come before the closing quote, so they are doubled to keep it from being
  // escaped.
  return out.append(2 * backslashes, '\\') + "\"";
}

}  // namespace

long long Cli::start(const Spawn& spawn, int*) {
  const std::string base = dir_.string();
  std::ofstream(base + ".stdin", std::ios::binary) << spawn.input;
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE in = INVALID_HANDLE_VALUE, writer = INVALID_HANDLE_VALUE;
  if (spawn.inputThroughPipe) {
    EXPECT_TRUE(CreatePipe(&in, &writer, &inherited, 0));
    // The child must not inherit the writing end: its own open copy would keep it from seeing the
    // end of input.
    SetHandleInformation(writer, HANDLE_FLAG_INHERIT, 0);
  } else {
    in = CreateFileA((base + ".stdin").c_str(), GENERIC_READ, FILE_SHARE_READ, &inherited, OPEN_EXISTING, 0, nullptr);
  }
  const auto create = [&](const char* suffix) {
    return CreateFileA((base + suffix).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited, CREATE_ALWAYS, 0, nullptr);
  };
  HANDLE out = create(".stdout"), err = create(".stderr");
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  std::string command = quoted(spawn.program);
  for (const std::string& arg : spawn.args) command += " " + quoted(arg);
  std::string environment;
  for (const std::string& entry : environmentOf(spawn)) environment += entry + '\0';
  environment += '\0';
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessA(spawn.program.c_str(), command.data(), nullptr, nullptr, TRUE, 0,
                                      environment.data(), base.c_str(), &startup, &process);
  EXPECT_TRUE(started) << "cannot run " << spawn.program << " (error " << GetLastError() << ")";
  // The child has its own copies. With the parent's reading end closed, a write fails once the
  // child is gone instead of waiting on a full pipe.
  for (HANDLE handle : {in, out, err}) CloseHandle(handle);
  if (writer != INVALID_HANDLE_VALUE)
    feed(
        spawn.input,
        [writer](const char* data, std::size_t size) {
          DWORD written = 0;
          return WriteFile(writer, data, static_cast<DWORD>(size), &written, nullptr) ? static_cast<long long>(written)
                                                                                      : -1LL;
        },
        [writer] { CloseHandle(writer); });
  if (!started) return -1;
  CloseHandle(process.hThread);
  return reinterpret_cast<long long>(process.hProcess);
}

Result Cli::finish(long long process) {
  Result result;
  if (process < 0) return result;
  const auto handle = reinterpret_cast<HANDLE>(process);
  WaitForSingleObject(handle, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(handle, &code);
  CloseHandle(handle);
  result.exitCode = static_cast<int>(code);
  const std::string base = dir_.string();
  result.out = slurp(base + ".stdout");
  // Standard error is text, with Windows line ends.
  for (const char c : slurp(base + ".stderr"))
    if (c != '\r') result.err += c;
  // These files lie outside dir_, so TearDown would leave them behind.
  for (const char* suffix : {".stdin", ".stdout", ".stderr"}) fs::remove(base + suffix);
  return result;
}

#else

long long Cli::start(const Spawn& spawn, int* stdinPipe) {
  const std::string base = dir_.string();
  std::ofstream(base + ".stdin", std::ios::binary) << spawn.input;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int pipeFds[2] = {-1, -1};
  if (spawn.inputThroughPipe) {
    EXPECT_EQ(pipe(pipeFds), 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[0], 0);
    // The child closes its copy of the writing end, which would otherwise hold off the end of
    // input.
    posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, (base + ".stdin").c_str(), O_RDONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 1, (base + ".stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, (base + ".stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (spawn.extraWriteFd >= 0) posix_spawn_file_actions_adddup2(&actions, spawn.extraWriteFd, 3);
  std::vector<std::string> entries = environmentOf(spawn);
  std::vector<char*> envp;
  for (std::string& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<char*> argv{const_cast<char*>(spawn.program.c_str())};
  for (const std::string& arg : spawn.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const fs::path here = fs::current_path();
  // The child inherits the current folder. It belongs to the whole process, so it is put back
  // right after the spawn; a relative program path would be looked up from dir_.
  fs::current_path(dir_);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, spawn.program.c_str(), &actions, nullptr, argv.data(), envp.data());
  fs::current_path(here);
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(spawned, 0) << "cannot run " << spawn.program;
  if (spawn.inputThroughPipe) {
    close(pipeFds[0]);
    const int writer = pipeFds[1];
    // A caller that takes the writing end must write and close it itself; spawn.input is then not
    // sent through the pipe.
    if (stdinPipe != nullptr)
      *stdinPipe = writer;
    else
      feed(
          spawn.input, [writer](const char* data, std::size_t size) { return static_cast<long long>(::write(writer, data, size)); },
          [writer] { close(writer); });
  }
  return spawned == 0 ? pid : -1;
}

Result Cli::finish(long long process) {
  Result result;
  if (process < 0) return result;
  int status = 0;
  waitpid(static_cast<pid_t>(process), &status, 0);
  // A child ended by signal 9 reports 137.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  const std::string base = dir_.string();
  result.out = slurp(base + ".stdout");
  result.err = slurp(base + ".stderr");
  for (const char* suffix : {".stdin", ".stdout", ".stderr"}) fs::remove(base + suffix);
  return result;
}

#endif

// The expected column comes from the library's own export run on the same prices, so a test checks
// how the command reads, computes and writes against the library, not against fixed numbers.
Sample sample(std::size_t rows) {
  Sample s;
  s.csv = "date,open,close\n";
  s.expected = "date,open,close,zolt\n";
  std::vector<float> prices;
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < rows; ++i) {
    // Prices are multiples of 0.25 from 99 to 112, exact in a float. For i = 1, 7919 % 13 is 2,
    // giving 100 + 2 - 0.25 = 101.75.
    const float price = 100.0f + static_cast<float>((i * 7919) % 13) - static_cast<float>(i % 5) * 0.25f;
    prices.push_back(price);
    char date[32];
    // Months have 28 days and years 336, so no month gets a day it lacks: row 28 is 2024-02-01,
    // row 335 is 2024-12-28 and row 336 is 2025-01-01.
    std::snprintf(date, sizeof date, "%04u-%02u-%02u", static_cast<unsigned>(2024 + i / 336),
                  static_cast<unsigned>(i / 28 % 12 + 1), static_cast<unsigned>(i % 28 + 1));
    lines.push_back(std::string(date) + ",0," + zolt::host::formatValue(price));
  }
  std::vector<float> oscillator(rows, 0.0f);
  exportedZolt()(prices.data(), 0, static_cast<std::int32_t>(rows), oscillator.data());
  for (std::size_t i = 0; i < rows; ++i) {
    s.csv += lines[i] + "\n";
    s.expected += lines[i] + "," + (i < ZOLT_FIRST_INDEX ? "" : zolt::host::formatValue(oscillator[i])) + "\n";
  }
  return s;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    // Without a last line end, end is npos and substr runs to the end of the text. "a\n\nb" gives
    // a, an empty line and b; "a\n" gives just a.
    out.push_back(text.substr(at, end - at));
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return out;
}

}  // namespace zolt::test::cli
