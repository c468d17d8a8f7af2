// The zolt command's outputs on every kind of target for -o and --svg:
// what each is afterwards, its mode, and what it holds; and what is left
// when writing fails or a signal ends the run.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace {

using namespace zolt::test::cli;

// Longer old contents, so that what is past the new end must go.
void hardLink(Cli& cli, const Sample& s) {
  const fs::path out = cli.dir_ / "out.csv", other = cli.dir_ / "other-name.csv";
  cli.write("out.csv", s.expected + s.expected);
#if !defined(_WIN32)
  chmod(out.c_str(), 0640);
  struct stat before {};
  stat(out.c_str(), &before);
#endif
  fs::create_hard_link(out, other);
  const Result result = cli.run({"in.csv", "-o", "out.csv"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
#if !defined(_WIN32)
  // (Windows' C run time counts one link for every file.)
  EXPECT_EQ(fs::hard_link_count(other), 2u);
  struct stat after {};
  stat(other.c_str(), &after);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode, static_cast<mode_t>(S_IFREG | 0640));
#endif
  EXPECT_EQ(slurp(out), s.expected);
  EXPECT_EQ(slurp(other), s.expected);
  fs::remove(out);
  fs::remove(other);
}

// -o - and --svg - are standard output, one at a time.
void dash(Cli& cli, const Sample& s) {
  const Result csv = cli.run({"in.csv", "-o", "-", "--svg", "chart.svg"});
  EXPECT_EQ(csv.out, s.expected);
  EXPECT_NE(slurp(cli.dir_ / "chart.svg").find("</svg>"), std::string::npos);
  fs::remove(cli.dir_ / "chart.svg");
  const Result chart = cli.run({"in.csv", "-o", "out.csv", "--svg", "-"});
  EXPECT_EQ(chart.exitCode, 0) << chart.err;
  EXPECT_EQ(chart.out.rfind("<svg ", 0), 0u);
  EXPECT_EQ(chart.out.size() - chart.out.rfind("</svg>\n"), 7u);
  EXPECT_EQ(slurp(cli.dir_ / "out.csv"), s.expected);
  fs::remove(cli.dir_ / "out.csv");
}

#if defined(_WIN32)

// NUL, and CON given a console, are written as the devices: no file of
// either name, or a temporary one, is made.
void windowsDevices(Cli& cli, const Sample&) {
  std::vector<std::vector<std::string>> runs = {{"in.csv", "-o", "NUL", "--svg", "nul.svg"}};
  const HANDLE console = CreateFileA("CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (console != INVALID_HANDLE_VALUE) {
    CloseHandle(console);
    runs.push_back({"in.csv", "-o", "CON", "--svg", "con.svg"});
  } else {
    std::cout << "[ SKIPPED  ] CON: this test has no console\n";
  }
  for (const auto& args : runs) {
    SCOPED_TRACE(args[2]);
    const Result result = cli.run(args);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(cli.files(), std::set<std::string>{"in.csv"});
  }
}

#else

mode_t modeOf(const fs::path& p) {
  struct stat status {};
  lstat(p.c_str(), &status);
  return status.st_mode;
}

std::string readAll(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  return text;
}

void privateFile(Cli& cli, const Sample& s) {
  const fs::path file = cli.write("private.csv", "old\n");
  chmod(file.c_str(), 0600);
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(file.c_str(), 4321, 4321), 0);
  }
  const Result result = cli.run({"in.csv", "-o", "private.csv"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(slurp(file), s.expected);
  EXPECT_EQ(modeOf(file), S_IFREG | 0600);
  struct stat status {};
  stat(file.c_str(), &status);
  if (root) {
    EXPECT_EQ(status.st_uid, 4321u);
  }
  fs::remove(file);
}

void symlinks(Cli& cli, const Sample& s) {
  const fs::path& dir = cli.dir_;
  fs::create_directory(dir / "data");
  cli.write("data/target.csv", "old\n");
  fs::create_symlink("data/target.csv", dir / "link.csv");
  fs::create_symlink("data/new.csv", dir / "dangling.csv");
  EXPECT_EQ(cli.run({"in.csv", "-o", "link.csv", "--svg", "dangling.csv"}).exitCode, 0);
  EXPECT_TRUE(fs::is_symlink(dir / "link.csv"));
  EXPECT_EQ(slurp(dir / "data/target.csv"), s.expected);
  EXPECT_TRUE(fs::is_symlink(dir / "dangling.csv"));
  EXPECT_NE(slurp(dir / "data/new.csv").find("<svg"), std::string::npos);
  EXPECT_EQ(cli.files(dir / "data"), (std::set<std::string>{"new.csv", "target.csv"}));
  fs::remove_all(dir / "data");
  fs::remove(dir / "link.csv");
  fs::remove(dir / "dangling.csv");
}

void unixSocket(Cli& cli, const Sample& s) {
  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = (cli.dir_ / "socket").string();
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  std::string received;
  std::thread reader([&] {
    // Not for ever, should the program never connect.
    pollfd waiting{listener, POLLIN, 0};
    if (poll(&waiting, 1, 20'000) != 1) return;
    const int fd = accept(listener, nullptr, nullptr);
    received = readAll(fd);
    close(fd);
  });
  const Result result = cli.run({"in.csv", "-o", "socket"});
  reader.join();
  close(listener);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(received, s.expected);
  EXPECT_EQ(modeOf(path) & S_IFMT, static_cast<mode_t>(S_IFSOCK));
  fs::remove(path);
}

void fifo(Cli& cli, const Sample& s) {
  const fs::path path = cli.dir_ / "fifo";
  ASSERT_EQ(mkfifo(path.c_str(), 0640), 0);
  std::string received;
  std::thread reader([&] {
    const int fd = open(path.c_str(), O_RDONLY);
    received = readAll(fd);
    close(fd);
  });
  const Result result = cli.run({"in.csv", "-o", "fifo"});
  reader.join();
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(received, s.expected);
  EXPECT_EQ(modeOf(path), S_IFIFO | 0640);
  fs::remove(path);
}

void descriptor(Cli& cli, const Sample& s) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string received;
  std::thread reader([&] { received = readAll(fds[0]); });
  Spawn spawn;
  spawn.args = {"in.csv", "-o", "/dev/fd/3", "--svg", "-"};
  spawn.extraWriteFd = fds[1];
  const long long process = cli.start(spawn);
  close(fds[1]);
  const Result result = cli.finish(process);
  reader.join();
  close(fds[0]);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(received, s.expected);
  EXPECT_EQ(result.out.rfind("<svg", 0), 0u) << "--svg - is standard output";
}

// A folder where a device node made here can be opened: the test's own,
// else one in the build tree, since a temporary folder may be on a file
// system mounted nodev. Empty, with the reason, if there is none.
fs::path deviceFolder(Cli& cli, std::string& reason) {
  if (geteuid() != 0) {
    reason = "making a device node with mknod needs root";
    return {};
  }
  const fs::path scratch = fs::path(ZOLT_TEST_SCRATCH) / cli.dir_.filename();
  for (const fs::path& folder : {cli.dir_, scratch}) {
    fs::create_directories(folder);
    const fs::path node = folder / "probe";
    if (mknod(node.c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0) {
      reason += folder.string() + ": mknod: " + std::strerror(errno) + "; ";
      continue;
    }
    const int fd = open(node.c_str(), O_WRONLY);
    const int error = errno;
    fs::remove(node);
    if (fd >= 0) {
      close(fd);
      return folder;
    }
    reason += folder.string() + ": a device node made there cannot be opened (" + std::strerror(error) + ")" +
              (error == EACCES || error == EPERM ? ", the file system is mounted nodev; " : "; ");
  }
  reason.resize(reason.size() - 2);
  return {};
}

// A node of the null device's numbers, made for the test, is written and
// stays the node.
void device(Cli& cli, const fs::path& folder) {
  const fs::path node = folder / "device";
  ASSERT_EQ(mknod(node.c_str(), S_IFCHR | 0620, makedev(1, 3)), 0);
  ASSERT_EQ(chmod(node.c_str(), 0620), 0);
  const Result result = cli.run({"in.csv", "-o", node.string(), "--svg", node.string()});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(modeOf(node), S_IFCHR | 0620);
  struct stat status {};
  stat(node.c_str(), &status);
  EXPECT_EQ(status.st_rdev, makedev(1, 3));
  fs::remove(node);
  EXPECT_TRUE(cli.files(folder).empty() || folder == cli.dir_) << "no temporary file left beside the device";
}

#endif

struct Kind {
  const char* name;
  void (*check)(Cli&, const Sample&);
};

TEST_F(Cli, EveryKindOfOutputTarget) {
  const Sample s = sample(30);
  write("in.csv", s.csv);
  const std::vector<Kind> kinds = {
#if defined(_WIN32)
      {"Windows device names are written as devices", windowsDevices},
#else
      {"a private regular file keeps its mode and owner", privateFile},
      {"a symlink stays a link, to the replaced file", symlinks},
      {"a socket is connected to and written", unixSocket},
      {"a FIFO is written, with its reader waiting", fifo},
      {"a descriptor given as /dev/fd/3, a pipe", descriptor},
#endif
      {"a hard link stays one file under both names", hardLink},
      {"- is standard output", dash},
  };
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    kind.check(*this, s);
  }
  EXPECT_EQ(files(), std::set<std::string>{"in.csv"}) << "no temporary file left behind";
#if !defined(_WIN32)
  SCOPED_TRACE("a character device is written, not replaced");
  std::string reason;
  const fs::path folder = deviceFolder(*this, reason);
  if (folder.empty()) GTEST_SKIP() << "no character device: " << reason;
  device(*this, folder);
  if (folder != dir_) fs::remove_all(folder);
  EXPECT_EQ(files(), std::set<std::string>{"in.csv"}) << "no temporary file left behind";
#endif
}

// The input, -o and --svg naming one file, by one name or through a link:
// refused before anything is read, every file as it was.
TEST_F(Cli, OneFileForTwoRolesIsRefused) {
  const Sample s = sample(30);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string message;
  };
  std::vector<Case> cases = {
      {"--svg onto the input", {"p.csv", "--svg", "p.csv", "-o", "out.csv"},
       "zolt: the input p.csv and --svg p.csv are the same file\n"},
      {"-o onto the input", {"p.csv", "-o", "p.csv"}, "zolt: the input p.csv and -o p.csv are the same file\n"},
      {"-o onto the input through a hard link", {"hard-p.csv", "-o", "p.csv"},
       "zolt: the input hard-p.csv and -o p.csv are the same file\n"},
      {"-o and --svg one file", {"p.csv", "-o", "out.csv", "--svg", "out.csv"},
       "zolt: -o out.csv and --svg out.csv are the same file\n"},
      {"-o and --svg one new file, named two ways", {"p.csv", "-o", "new.csv", "--svg", "./new.csv"},
       "zolt: -o new.csv and --svg ./new.csv are the same file\n"},
      {"-o and --svg through a hard link", {"p.csv", "-o", "out.csv", "--svg", "hard.csv"},
       "zolt: -o out.csv and --svg hard.csv are the same file\n"},
  };
#if !defined(_WIN32)
  cases.push_back({"-o and --svg through a symbolic link", {"p.csv", "-o", "link.csv", "--svg", "out.csv"},
                   "zolt: -o link.csv and --svg out.csv are the same file\n"});
  cases.push_back({"--svg onto the input through a symbolic link", {"p.csv", "--svg", "link-to-p.csv"},
                   "zolt: the input p.csv and --svg link-to-p.csv are the same file\n"});
#endif
  write("p.csv", s.csv);
  write("out.csv", "old\n");
  fs::create_hard_link(dir_ / "out.csv", dir_ / "hard.csv");
  fs::create_hard_link(dir_ / "p.csv", dir_ / "hard-p.csv");
  std::set<std::string> names = {"p.csv", "out.csv", "hard.csv", "hard-p.csv"};
#if !defined(_WIN32)
  fs::create_symlink("out.csv", dir_ / "link.csv");
  fs::create_symlink("p.csv", dir_ / "link-to-p.csv");
  names.insert({"link.csv", "link-to-p.csv"});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result result = run(c.args);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, c.message);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(slurp(dir_ / "p.csv"), s.csv);
    EXPECT_EQ(slurp(dir_ / "out.csv"), "old\n");
    EXPECT_EQ(files(), names);
  }
}

#if !defined(_WIN32)

// Writing the CSV to a device that is always full, to a file system that
// fills up, and to a pipe whose reader has gone: an error (or SIGPIPE),
// and the chart and the old file as they were, with no temporary file.
TEST_F(Cli, AWriteFailureReplacesNothing) {
  const Sample s = sample(5000);
  write("in.csv", s.csv);
  write("chart.svg", "old chart\n");
  {
    SCOPED_TRACE("a pipe with no reader");
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    Spawn spawn;
    spawn.args = {"in.csv", "-o", "/dev/fd/3", "--svg", "chart.svg"};
    spawn.extraWriteFd = fds[1];
    const long long process = start(spawn);
    close(fds[1]);
    const Result result = finish(process);
    EXPECT_EQ(result.exitCode, 128 + SIGPIPE) << result.err;
    EXPECT_EQ(slurp(dir_ / "chart.svg"), "old chart\n");
    EXPECT_EQ(files(), (std::set<std::string>{"chart.svg", "in.csv"}));
  }
  {
    SCOPED_TRACE("a small file system that fills up");
    const fs::path small = dir_ / "small";
    fs::create_directory(small);
    // The file system is mounted in a mount namespace of this test
    // process's own, so that it goes with the process whatever happens.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0) {
      std::cout << "[ SKIPPED  ] a full file system: cannot mount one (" << std::strerror(errno) << ")\n";
    } else {
      struct Unmount {
        const fs::path& at;
        ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
      } unmount{small};
      write("small/out.csv", "old\n");
      const Result result = run({"in.csv", "-o", "small/out.csv", "--svg", "chart.svg"});
      EXPECT_EQ(result.exitCode, 1);
      EXPECT_EQ(result.err, "zolt: cannot write small/out.csv: No space left on device\n");
      EXPECT_EQ(slurp(small / "out.csv"), "old\n");
      EXPECT_EQ(files(small), std::set<std::string>{"out.csv"});
      EXPECT_EQ(slurp(dir_ / "chart.svg"), "old chart\n");

      // A file with another hard link is rewritten in place: room for the
      // new contents is made first, so that when there is none the old
      // ones stay. (The new ones fit once, beside it, not twice.)
      SCOPED_TRACE("a hard-linked file on a file system without room to rewrite it");
      const Sample fits = sample(1300);
      ASSERT_GT(fits.expected.size(), 36u << 10);
      ASSERT_LT(fits.expected.size(), 44u << 10);
      write("fits.csv", fits.csv);
      fs::create_hard_link(small / "out.csv", small / "other.csv");
      const Result linked = run({"fits.csv", "-o", "small/out.csv"});
      EXPECT_EQ(linked.exitCode, 1);
      const std::string kept = "zolt: cannot rewrite small/out.csv: No space left on device; its new contents are in ";
      EXPECT_EQ(linked.err.rfind(kept, 0), 0u) << linked.err;
      EXPECT_EQ(slurp(small / "out.csv"), "old\n");
      EXPECT_EQ(slurp(small / "other.csv"), "old\n");
      const std::set<std::string> left = files(small);
      ASSERT_EQ(left.size(), 3u);
      const std::string temporary = *left.begin();
      EXPECT_EQ(temporary.rfind(".out.csv.zolt-", 0), 0u);
      EXPECT_EQ(linked.err, kept + "small/" + temporary + "\n");
      EXPECT_EQ(slurp(small / temporary), fits.expected);
      fs::remove(small / temporary);
      fs::remove(small / "other.csv");
      fs::remove(dir_ / "fits.csv");
    }
  }
  SCOPED_TRACE("a device that is always full");
  std::string reason;
  const fs::path folder = deviceFolder(*this, reason);
  if (folder.empty()) GTEST_SKIP() << "no full device: " << reason;
  const fs::path full = folder / "full";
  ASSERT_EQ(mknod(full.c_str(), S_IFCHR | 0600, makedev(1, 7)), 0);
  const Result result = run({"in.csv", "-o", full.string(), "--svg", "chart.svg"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err, "zolt: cannot write " + full.string() + ": No space left on device\n");
  EXPECT_EQ(slurp(dir_ / "chart.svg"), "old chart\n");
  fs::remove(full);
  if (folder != dir_) fs::remove_all(folder);
  EXPECT_EQ(files(), (std::set<std::string>{"chart.svg", "in.csv", "small"}));
}

// The files the process has open in `folder` that no name points to
// (Linux's O_TMPFILE), as /proc shows them.
std::size_t unnamedFilesOpen(long long process, const fs::path& folder) {
  std::size_t count = 0;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(process) + "/fd", error)) {
    const std::string target = fs::read_symlink(entry.path(), error).string();
    if (!error && target.rfind(folder.string() + "/", 0) == 0 && target.find(" (deleted)") != std::string::npos)
      ++count;
  }
  return count;
}

// Whether temporary files here can be made without a name, so that even
// SIGKILL leaves none.
bool unnamedFilesHere(const fs::path& folder) {
#if defined(O_TMPFILE)
  const int fd = open(folder.c_str(), O_TMPFILE | O_RDWR, 0600);
  if (fd < 0) return false;
  close(fd);
  return access("/proc/self/fd", X_OK) == 0;
#else
  (void)folder;
  return false;
#endif
}

TEST_F(Cli, ASignalDuringARunLeavesTheTargetsAsTheyWere) {
  write("out.csv", "old csv\n");
  write("chart.svg", "old chart\n");
  // SIGBUS sent, as the other signals; no core file from it.
  const rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  std::vector<int> signals = {SIGTERM, SIGINT, SIGBUS};
  if (unnamedFilesHere(dir_)) signals.push_back(SIGKILL);
  else std::cout << "[ SKIPPED  ] SIGKILL: no unnamed temporary files on this file system\n";
  for (int signal : signals) {
    SCOPED_TRACE(signal);
    Spawn spawn;
    spawn.args = {"-o", "out.csv", "--svg", "chart.svg"};
    spawn.inputThroughPipe = true;
    int feed = -1;
    const long long process = start(spawn, &feed);
    const std::string head = sample(30).csv.substr(0, 200);
    ASSERT_EQ(::write(feed, head.data(), head.size()), static_cast<ssize_t>(head.size()));
    // The two temporary files are made before the input is read: named
    // ones beside the targets, or unnamed ones open in their folder.
    const auto temporaries = [&] { return files().size() - 2 + unnamedFilesOpen(process, dir_); };
    for (int wait = 0; wait < 500 && temporaries() < 2; ++wait)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(temporaries(), 2u);
    kill(static_cast<pid_t>(process), signal);
    const Result result = finish(process);
    close(feed);
    EXPECT_EQ(result.exitCode, 128 + signal);
    EXPECT_EQ(slurp(dir_ / "out.csv"), "old csv\n");
    EXPECT_EQ(slurp(dir_ / "chart.svg"), "old chart\n");
    EXPECT_EQ(files(), (std::set<std::string>{"chart.svg", "out.csv"}));
  }
}

// The input cut short while its rows are written out: the run
// stops with the message for an input that changed, and the chart, the
// CSV's reader and the folder are left as they were.
TEST_F(Cli, AnInputCutShortWhileReadIsRefused) {
  const Sample s = sample(200000);
  const fs::path input = write("in.csv", s.csv);
  write("chart.svg", "old chart\n");
  const fs::path path = dir_ / "fifo";
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  Spawn spawn;
  spawn.args = {"in.csv", "-o", "fifo", "--svg", "chart.svg"};
  const long long process = start(spawn);
  // The program opens the FIFO for the second pass, and blocks once its
  // buffer is full: then the input is cut.
  const int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  char first = 0;
  ASSERT_EQ(read(fd, &first, 1), 1);
  fs::resize_file(input, 100);
  const std::string rest = readAll(fd);
  close(fd);
  const Result result = finish(process);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err, "zolt: in.csv: the input changed while it was being read\n");
  EXPECT_LT(rest.size() + 1, s.expected.size());
  EXPECT_EQ(slurp(dir_ / "chart.svg"), "old chart\n");
  EXPECT_EQ(files(), (std::set<std::string>{"chart.svg", "fifo", "in.csv"}));
}

#endif

}  // namespace
