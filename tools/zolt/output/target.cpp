/*
 * Carries buffered text to a file descriptor and decides when the target changes. The constructor
 * sorts the path into standard output, direct writing or replacement, and for a replacement
 * creates the temporary file at once. sink() wraps the descriptor in a FileSink, and commit()
 * flushes it, then closes, renames or rewrites according to the kind. Named temporary files are
 * also listed in a static table shared with the interrupt handler, so creating, renaming and
 * listing them happen with signals held. An Output destroyed without commit() drops its temporary
 * file.
 */
#include "output/target.h"

#include "error.h"
#include "platform/platform.h"

#include <atomic>
#include <chrono>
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
// Nonzero means the name in the same slot is complete and its file is to be removed. volatile
// sig_atomic_t is the type a handler may read while the program is interrupted at any point.
volatile std::sig_atomic_t slotUsed[slotCount];

void removeTemporaries() {
  for (int k = 0; k < slotCount; ++k)
    if (slotUsed[k] != 0) platform::removeFile(temporaries[k]);
}

// Returns -1 when all four slots are taken; the file is then merely unknown to the handler, and
// dropTemporary ignores that value.
int addTemporary(const std::string& path) {
  for (int k = 0; k < slotCount; ++k) {
    if (slotUsed[k] != 0) continue;
    const std::size_t n = std::min(path.size(), sizeof temporaries[k] - 1);
    std::memcpy(temporaries[k], path.data(), n);
    temporaries[k][n] = '\0';
    // Keeps the compiler from moving the flag ahead of the name, which would let a handler read a
    // name half copied.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    slotUsed[k] = 1;
    return k;
  }
  return -1;
}

void dropTemporary(int slot) {
  if (slot >= 0) slotUsed[slot] = 0;
}

// "out/prices.csv" gives "out"; a bare "prices.csv" has no parent, so it gives "." rather than an
// empty name.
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

namespace {
bool unnamedTemporaries = false;
}  // namespace

void Output::useUnnamedTemporaries() { unnamedTemporaries = true; }

Output::Output(const std::string& path) : path_(path) {
  platform::Target target;
  target.kind = platform::Target::standardOutput;
  if (path != "-") target = platform::examine(path);
  target_ = target.path;
  switch (target.kind) {
    case platform::Target::standardOutput:
      fd_ = 1;
      id_ = platform::fileId(1);
      return;
    case platform::Target::descriptor:
      kind_ = Kind::direct;
      // A descriptor of its own, so that commit() and the destructor can close it while the one
      // the caller named stays open.
      fd_ = platform::duplicate(target.fd);
      if (fd_ < 0) throw HostError(platform::describe("cannot write " + path));
      id_ = platform::fileId(fd_);
      return;
    case platform::Target::folder:
      throw HostError("cannot write " + path + ": it is a folder; name a file in it");
    case platform::Target::socket:
    case platform::Target::device:
      // fd_ stays -1 here; open() connects or opens the target when sink() is first called.
      kind_ = Kind::direct;
      socket_ = target.kind == platform::Target::socket;
      id_ = target.id;
      return;
    case platform::Target::file:
      break;
  }
  kind_ = Kind::replace;
  // A rename would give this name a new file and leave the other hard links on the old one, hence
  // the rewrite in place.
  inPlace_ = target.exists && target.links > 1;
  id_ = target.id;
  // A file that does not exist has no id to compare, so sameFile() falls back on this path; if it
  // cannot be resolved, target_ serves as it is.
  if (!target.exists) {
    std::error_code error;
    const std::filesystem::path full = std::filesystem::weakly_canonical(std::filesystem::absolute(target_), error);
    newPath_ = error ? target_ : full.string();
  }
  const std::string folder = folderOf(target_);
  const std::string name = std::filesystem::path(target_).filename().string();
  // For "out/prices.csv" this is "out/.prices.csv.zolt-". The name is cut to 200 bytes to leave
  // room for what is added to it.
  temporary_ = (std::filesystem::path(folder) / ("." + name.substr(0, 200) + ".zolt-")).string();
  // Where the system can, the file has no name until it is complete.
  fd_ = unnamedTemporaries ? platform::createUnnamed(folder) : -1;
  if (fd_ >= 0) {
    unnamed_ = true;
    base_ = temporary_;
    temporary_.clear();
  } else {
    // No signal can come between the creation of the file and its listing, when the handler would
    // not know of it.
    platform::SignalHold hold;
    fd_ = platform::createUnique(temporary_);
    if (fd_ >= 0) slot_ = addTemporary(temporary_);
  }
  if (fd_ < 0) throw HostError(platform::describe("cannot create a file in " + folder));
  platform::copyAttributes(fd_, target);
}

bool Output::sameFile(const platform::FileId& file) const { return id_.regular && id_ == file; }

bool Output::sameFile(const Output& other) const {
  if (sameFile(other.id_)) return true;
  return !newPath_.empty() && newPath_ == other.newPath_;
}

// The unnamed file gets a name beside the target, listed for the signal
// handler in the same step; false, with the reason in errno, if it
// cannot.
bool Output::nameTemporary() {
  if (!unnamed_ || !temporary_.empty()) return true;
  platform::SignalHold hold;
  const auto seed = static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    // Each attempt moves 7919 on, wrapping at the modulus: a seed of 1000000000 gives 1000000000,
    // then 7912. Only a name already taken is worth another attempt.
    const std::string name = base_ + std::to_string((seed + attempt * 7919u) % 1'000'000'007u);
    if (platform::nameUnnamed(fd_, name)) {
      temporary_ = name;
      slot_ = addTemporary(temporary_);
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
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
  // Described first, because naming the temporary file may change errno.
  std::string message = platform::describe(what);
  message += nameTemporary() ? "; its new contents are in " + temporary_ : "; its new contents could not be kept";
  if (otherFd >= 0) platform::close(otherFd);
  if (fd_ >= 0) platform::close(fd_);
  fd_ = -1;
  // With the slot dropped and committed_ set, neither the handler nor the destructor removes the
  // file the message names.
  dropTemporary(slot_);
  committed_ = true;
  throw HostError(message);
}

// Room for the new contents, made before a byte of the target changes,
// so that a full disk leaves the old ones: reserved where the file system
// can, else the part past the old end is written, and synced, first.
void Output::reserveInPlace(int target) {
  const long long size = platform::stamp(fd_).size, old = platform::stamp(target).size;
  const int error = platform::reserve(target, size);
  if (error == 0) return;
  // Only ENOTSUP goes on to the writing below; any other error undoes whatever growth there was
  // and gives up with the old contents intact.
  if (error != ENOTSUP) {
    if (platform::stamp(target).size != old) platform::truncate(target, old);
    errno = error;
    failInPlace("cannot rewrite " + path_, target);
  }
  std::vector<char> buffer(std::size_t{1} << 20);
  // With 1 MiB old and 2.5 MiB new, this writes 1 MiB at offset 1 MiB, then 0.5 MiB at 2 MiB. New
  // contents no longer than the old skip the loop.
  for (long long at = old; at < size;) {
    const auto n = static_cast<std::size_t>(std::min<long long>(size - at, static_cast<long long>(buffer.size())));
    if (!platform::readAt(fd_, at, buffer.data(), n)) failInPlace("cannot read back the new contents", target);
    if (!platform::writeAt(target, at, buffer.data(), n)) {
      // Saved because truncate may overwrite errno, which the message is made from.
      const int reason = errno;
      platform::truncate(target, old);
      errno = reason;
      failInPlace("cannot rewrite " + path_, target);
    }
    at += static_cast<long long>(n);
  }
  if (size > old && !platform::sync(target)) {
    const int reason = errno;
    platform::truncate(target, old);
    errno = reason;
    failInPlace("cannot rewrite " + path_, target);
  }
}

void Output::rewriteInPlace() {
  // From here to the end, a signal waits, so that the target is never
  // left half written by one.
  platform::SignalHold hold;
  const int target = platform::openForWriting(target_);
  if (target < 0) failInPlace("cannot rewrite " + path_, -1);
  reserveInPlace(target);
  if (platform::seek(fd_, 0) != 0 || platform::seek(target, 0) != 0)
    failInPlace("cannot read back the new contents", target);
  std::vector<char> buffer(std::size_t{1} << 20);
  long long size = 0;
  for (;;) {
    const long long n = platform::readSome(fd_, buffer.data(), buffer.size());
    if (n < 0) failInPlace("cannot read back the new contents", target);
    if (n == 0) break;
    if (!platform::writeAll(target, buffer.data(), static_cast<std::size_t>(n)))
      failInPlace("cannot rewrite " + path_, target);
    size += n;
  }
  // Cuts off what remains of a longer old file: 600 new bytes over 900 would otherwise keep the
  // last 300.
  if (!platform::truncate(target, size) || !platform::sync(target)) failInPlace("cannot rewrite " + path_, target);
  // The descriptor is given up even if close fails, so -1 is passed to keep failInPlace from
  // closing it again.
  if (!platform::close(target)) failInPlace("cannot rewrite " + path_, -1);
  platform::close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) platform::removeFile(temporary_.c_str());
  dropTemporary(slot_);
  committed_ = true;
}

void Output::replaceTarget() {
  // Synced before any renaming, so that the target's name cannot reach the disk ahead of the
  // contents.
  if (!platform::sync(fd_)) throw HostError(platform::describe("cannot write " + path_));
  if (unnamed_ && platform::nameUnnamed(fd_, target_)) {
    // A new file: named as the target at once.
    platform::close(fd_);
    fd_ = -1;
    committed_ = true;
    platform::syncFolder(folderOf(target_));
    return;
  }
  // The target's name could not be given directly, so the file takes a temporary name and is
  // renamed over the target. A file named from the start passes straight through.
  if (!nameTemporary()) throw HostError(platform::describe("cannot write " + path_));
  const bool closed = platform::close(fd_);
  fd_ = -1;
  if (!closed) throw HostError(platform::describe("cannot write " + path_));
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
  // sink() also opens a direct target that nothing was written to, so even empty output reaches
  // it.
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

// Text still in the sink's buffer is discarded, not flushed: only commit() completes an output.
// Standard output is left open.
Output::~Output() {
  if (kind_ == Kind::replace && !committed_) {
    if (fd_ >= 0) platform::close(fd_);
    platform::SignalHold hold;
    if (!temporary_.empty()) platform::removeFile(temporary_.c_str());
    dropTemporary(slot_);
  } else if (kind_ == Kind::direct && fd_ >= 0) {
    platform::close(fd_);
  }
}

}  // namespace zolt::host
