#include "output/target.h"

#include "error.h"
#include "platform/platform.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <vector>

namespace zolt::host {
namespace {

// The temporary files not yet renamed, for the signal handler to remove.
// Plain arrays: a handler may only touch what is already there.
constexpr int slotCount = 4;
char temporaries[slotCount][4096];
volatile std::sig_atomic_t slotUsed[slotCount];

void removeTemporaries() {
  for (int k = 0; k < slotCount; ++k)
    if (slotUsed[k] != 0) platform::removeFile(temporaries[k]);
}

int addTemporary(const std::string& path) {
  for (int k = 0; k < slotCount; ++k) {
    if (slotUsed[k] != 0) continue;
    const std::size_t n = std::min(path.size(), sizeof temporaries[k] - 1);
    std::memcpy(temporaries[k], path.data(), n);
    temporaries[k][n] = '\0';
    std::atomic_signal_fence(std::memory_order_seq_cst);
    slotUsed[k] = 1;
    return k;
  }
  return -1;
}

void dropTemporary(int slot) {
  if (slot >= 0) slotUsed[slot] = 0;
}

std::string folderOf(const std::string& path) {
  const std::filesystem::path folder = std::filesystem::path(path).parent_path();
  return folder.empty() ? "." : folder.string();
}

}  // namespace

class Output::FileSink : public Sink {
 public:
  FileSink(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}

 protected:
  void drain(const char* data, std::size_t size) override {
    if (!platform::writeAll(fd_, data, size)) throw HostError(platform::describe("cannot write " + name_));
  }

 private:
  int fd_;
  std::string name_;
};

void Output::installSignalHandlers() { platform::onInterrupt(removeTemporaries); }

Output::Output(const std::string& path) : path_(path) {
  platform::Target target;
  target.kind = platform::Target::standardOutput;
  if (path != "-") target = platform::examine(path);
  target_ = target.path;
  switch (target.kind) {
    case platform::Target::standardOutput:
      fd_ = 1;
      return;
    case platform::Target::descriptor:
      kind_ = Kind::direct;
      fd_ = platform::duplicate(target.fd);
      if (fd_ < 0) throw HostError(platform::describe("cannot write " + path));
      return;
    case platform::Target::folder:
      throw HostError("cannot write " + path + ": it is a folder; name a file in it");
    case platform::Target::socket:
    case platform::Target::device:
      kind_ = Kind::direct;
      socket_ = target.kind == platform::Target::socket;
      return;
    case platform::Target::file:
      break;
  }
  kind_ = Kind::replace;
  inPlace_ = target.exists && target.links > 1;
  const std::string folder = folderOf(target_);
  const std::string name = std::filesystem::path(target_).filename().string();
  temporary_ = (std::filesystem::path(folder) / ("." + name.substr(0, 200) + ".zolt-")).string();
  {
    platform::SignalHold hold;
    fd_ = platform::createUnique(temporary_);
    if (fd_ >= 0) slot_ = addTemporary(temporary_);
  }
  if (fd_ < 0) throw HostError(platform::describe("cannot create a file in " + folder));
  platform::copyAttributes(fd_, target);
}

void Output::open() {
  if (kind_ != Kind::direct || fd_ >= 0) return;
  fd_ = socket_ ? platform::connectSocket(target_) : platform::openForWriting(target_);
  if (fd_ < 0) throw HostError(platform::describe((socket_ ? "cannot connect to " : "cannot open ") + path_));
}

Sink& Output::sink() {
  if (!sink_) {
    open();
    sink_ = std::make_unique<FileSink>(fd_, path_);
  }
  return *sink_;
}

// The temporary file stays, for the user, and is named.
void Output::failInPlace(const std::string& what, int otherFd) {
  const std::string message = platform::describe(what) + "; its new contents are in " + temporary_;
  if (otherFd >= 0) platform::close(otherFd);
  if (fd_ >= 0) platform::close(fd_);
  fd_ = -1;
  dropTemporary(slot_);
  committed_ = true;
  throw HostError(message);
}

void Output::rewriteInPlace() {
  // From here to the end, a signal waits, so that the target is never
  // left half written by one.
  platform::SignalHold hold;
  const int target = platform::openForWriting(target_);
  if (target < 0) failInPlace("cannot rewrite " + path_, -1);
  if (platform::seek(fd_, 0) != 0) failInPlace("cannot read back " + temporary_, target);
  std::vector<char> buffer(std::size_t{1} << 20);
  long long size = 0;
  for (;;) {
    const long long n = platform::readSome(fd_, buffer.data(), buffer.size());
    if (n < 0) failInPlace("cannot read back " + temporary_, target);
    if (n == 0) break;
    if (!platform::writeAll(target, buffer.data(), static_cast<std::size_t>(n)))
      failInPlace("cannot rewrite " + path_, target);
    size += n;
  }
  if (!platform::truncate(target, size) || !platform::sync(target)) failInPlace("cannot rewrite " + path_, target);
  if (!platform::close(target)) failInPlace("cannot rewrite " + path_, -1);
  platform::close(fd_);
  fd_ = -1;
  platform::removeFile(temporary_.c_str());
  dropTemporary(slot_);
  committed_ = true;
}

void Output::replaceTarget() {
  const bool synced = platform::sync(fd_);
  const bool closed = platform::close(fd_);
  fd_ = -1;
  if (!synced || !closed) throw HostError(platform::describe("cannot write " + path_));
  {
    platform::SignalHold hold;
    if (!platform::replaceFile(temporary_, target_)) throw HostError(platform::describe("cannot replace " + path_));
    dropTemporary(slot_);
    committed_ = true;
  }
  // The rename is only durable once the folder is on disk too.
  platform::syncFolder(folderOf(target_));
}

void Output::commit() {
  sink().flush();
  if (kind_ == Kind::replace && inPlace_) {
    if (!platform::sync(fd_)) throw HostError(platform::describe("cannot write " + path_));
    rewriteInPlace();
    return;
  }
  if (kind_ == Kind::replace) {
    replaceTarget();
  } else if (kind_ == Kind::direct) {
    const bool closed = platform::close(fd_);
    fd_ = -1;
    if (!closed) throw HostError(platform::describe("cannot write " + path_));
  }
  committed_ = true;
}

Output::~Output() {
  if (kind_ == Kind::replace && !committed_) {
    if (fd_ >= 0) platform::close(fd_);
    platform::SignalHold hold;
    platform::removeFile(temporary_.c_str());
    dropTemporary(slot_);
  } else if (kind_ == Kind::direct && fd_ >= 0) {
    platform::close(fd_);
  }
}

}  // namespace zolt::host
