// The command's input and output files in process, on the platform layer
// (POSIX, or Windows under Wine): an input that changes between the two
// passes is refused; an output replaces its target only on commit, keeps
// every name of a hard-linked file, and names the temporary file it keeps
// when rewriting in place fails.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "error.h"
#include "input.h"
#include "output/target.h"
#include "passes.h"
#include "reader/records.h"

namespace {

namespace fs = std::filesystem;
using namespace zolt::host;

class Files : public testing::Test {
 public:
  void SetUp() override {
    std::random_device random;
    for (int attempt = 0; dir_.empty() && attempt < 100; ++attempt) {
      const fs::path candidate = fs::temp_directory_path() / ("zolt-files-" + std::to_string(random()));
      if (fs::create_directory(candidate)) dir_ = candidate;
    }
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override {
    std::error_code error;
    fs::remove_all(dir_, error);
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(dir_ / name, std::ios::binary | std::ios::trunc) << text;
  }
  std::string read(const std::string& name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::set<std::string> files() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.insert(entry.path().filename().string());
    return names;
  }
  fs::path dir_;
};

std::string prices(int rows) {
  std::string text = "close\n";
  for (int i = 0; i < rows; ++i) text += std::to_string(100 + i % 7) + "\n";
  return text;
}

TEST_F(Files, AnInputThatChangesBetweenThePassesIsRefused) {
  const std::string text = prices(30);
  struct Case {
    const char* name;
    void (*change)(const Files&, const std::string&);
  };
  const std::vector<Case> cases = {
      {"unchanged", [](const Files&, const std::string&) {}},
      {"cutShort", [](const Files& f, const std::string& t) { f.write("in.csv", t.substr(0, t.size() / 2)); }},
      {"grown", [](const Files& f, const std::string& t) { f.write("in.csv", t + "7\n"); }},
      {"sameSizeRewritten",
       [](const Files& f, const std::string& t) {
         f.write("in.csv", t.substr(0, t.size() - 2) + "9\n");
         const fs::path file = f.dir_ / "in.csv";
         fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(10));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write("in.csv", text);
    const auto input = openInput(path("in.csv"));
    Scan scan = scanPrices(*input, path("in.csv"), {}, false, "");
    const Values values = computeValues(scan, zolt::test::exportedZolt(), nullptr);
    c.change(*this, text);
    StringSink out;
    try {
      writeRows(*input, scan, values, out);
      EXPECT_EQ(std::string(c.name), "unchanged") << "accepted";
      EXPECT_EQ(out.text, zolt::test::runPasses(text));
    } catch (const HostError& error) {
      EXPECT_NE(std::string(c.name), "unchanged");
      EXPECT_EQ(std::string(error.what()), path("in.csv") + ": the input changed while it was being read");
    }
  }
}

// The input cut short in the middle of a row while a pass reads it, past
// what the reader holds: the pass stops with the message for an input
// that changed, and the source says it changed (the command gives that
// message for whatever a pass made of the rows up to the cut).
TEST_F(Files, AnInputCutShortMidRowWhileReadIsRefused) {
  const std::string text = prices(600000);  // more than the reader's first buffer
  write("in.csv", text);
  const auto input = openInput(path("in.csv"));
  RecordReader reader(*input, path("in.csv"), ',', 1);
  Record record;
  ASSERT_TRUE(reader.next(record));
  EXPECT_FALSE(input->changed());
  const std::size_t cut = text.size() * 3 / 4;
  ASSERT_NE(text[cut - 1], '\n');
  fs::resize_file(dir_ / "in.csv", cut);
  try {
    while (reader.next(record)) {
    }
    ADD_FAILURE() << "read to the end";
  } catch (const HostError& error) {
    EXPECT_EQ(std::string(error.what()), path("in.csv") + ": the input changed while it was being read");
  }
  EXPECT_TRUE(input->changed());
}

TEST_F(Files, AnOutputReplacesItsTargetOnlyOnCommit) {
  for (const bool committed : {false, true}) {
    SCOPED_TRACE(committed ? "committed" : "given up");
    write("out.csv", "old\n");
    {
      Output output(path("out.csv"));
      const std::set<std::string> during = files();
      ASSERT_EQ(during.size(), 2u);
      EXPECT_EQ(during.rbegin()->rfind(".out.csv.zolt-", 0), std::string::npos);
      EXPECT_EQ(during.begin()->rfind(".out.csv.zolt-", 0), 0u) << "a temporary file beside the target";
      output.sink().append("new\n");
      output.sink().flush();
      EXPECT_EQ(read("out.csv"), "old\n");
      if (committed) output.commit();
    }
    EXPECT_EQ(read("out.csv"), committed ? "new\n" : "old\n");
    EXPECT_EQ(files(), std::set<std::string>{"out.csv"});
  }
  Output fresh(path("new.csv"));
  fresh.sink().append("made\n");
  fresh.commit();
  EXPECT_EQ(read("new.csv"), "made\n");
}

TEST_F(Files, AnOutputThatCannotBeMadeIsRefusedAtOnce) {
  fs::create_directory(dir_ / "folder");
  struct Case {
    std::string target, message;
  };
  const std::vector<Case> cases = {
      {path("folder"), "cannot write " + path("folder") + ": it is a folder; name a file in it"},
      {path("no/such/out.csv"), "cannot create a file in " + (dir_ / "no/such").string() + ": No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    try {
      Output output(c.target);
      ADD_FAILURE() << "accepted";
    } catch (const HostError& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
  EXPECT_EQ(files(), std::set<std::string>{"folder"});
}

// Both names see the new contents, and what was past their end is gone.
TEST_F(Files, AFileWithAnotherNameIsRewrittenInPlace) {
  write("out.csv", "old contents, longer than the new\n");
  fs::create_hard_link(dir_ / "out.csv", dir_ / "other.csv");
  Output output(path("out.csv"));
  output.sink().append("new\n");
  output.commit();
  EXPECT_EQ(read("out.csv"), "new\n");
  EXPECT_EQ(read("other.csv"), "new\n");
#if !defined(_WIN32)
  // (Windows' C run time counts one link for every file.)
  EXPECT_EQ(fs::hard_link_count(dir_ / "other.csv"), 2u);
#endif
  EXPECT_EQ(files(), (std::set<std::string>{"other.csv", "out.csv"}));
}

// The target gone before the copy: the message names the temporary file,
// which keeps the complete new contents.
TEST_F(Files, ARewriteInPlaceThatFailsNamesTheTemporaryFile) {
  write("out.csv", "old\n");
  fs::create_hard_link(dir_ / "out.csv", dir_ / "other.csv");
  Output output(path("out.csv"));
  output.sink().append("new\n");
  fs::remove(dir_ / "out.csv");
  try {
    output.commit();
    ADD_FAILURE() << "committed";
  } catch (const HostError& error) {
    const std::string message = error.what();
    const std::string start = "cannot rewrite " + path("out.csv") + ": No such file or directory; its new contents are in ";
    ASSERT_EQ(message.rfind(start, 0), 0u) << message;
    const fs::path kept = message.substr(start.size());
    EXPECT_EQ(kept.parent_path(), dir_);
    EXPECT_EQ(read(kept.filename().string()), "new\n");
  }
  EXPECT_EQ(read("other.csv"), "old\n");
  EXPECT_EQ(files().size(), 2u) << "the other name and the temporary file";
}

#if defined(_WIN32)
// NUL is the device, written directly: no file is made.
TEST_F(Files, NulIsWrittenAsTheDevice) {
  for (const std::string& name : {path("NUL"), path("nul.svg"), path("NUL.csv")}) {
    SCOPED_TRACE(name);
    Output output(name);
    output.sink().append("anything\n");
    output.commit();
  }
  EXPECT_TRUE(files().empty());
}
#endif

}  // namespace
