#include "input.h"

#include "error.h"
#include "platform/platform.h"

#include <vector>

namespace zolt::host {
namespace {

class FileSource : public ByteSource {
 public:
  FileSource(int fd, bool owned, std::string name)
      : fd_(fd), owned_(owned), name_(std::move(name)), start_(platform::seek(fd, -1)), stamp_(platform::stamp(fd)) {
    if (start_ < 0) start_ = 0;
  }
  ~FileSource() override {
    if (owned_) platform::close(fd_);
  }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  std::size_t read(char* buffer, std::size_t size) override {
    const long long n = platform::readSome(fd_, buffer, size);
    if (n < 0) throw HostError(platform::describe(name_ + ": cannot read"));
    return static_cast<std::size_t>(n);
  }
  void rewind() override {
    if (!(platform::stamp(fd_) == stamp_)) refuseChangedInput(name_);
    if (platform::seek(fd_, start_) < 0) throw HostError(platform::describe(name_ + ": cannot read it again"));
  }
  // No view: the file is read a buffer at a time, not mapped. A mapping
  // is let go as it is read, to keep memory bounded, and faulted in again
  // by the second pass, a page at a time both ways; reading into the
  // reader's buffer, which stays in the cache, takes less time than the
  // faults (4-5% of the command's time on narrow rows), and an input cut
  // short while it is read is a short read, not a fault: whatever a pass
  // makes of the rows up to the cut, the file's size and time tell.
  bool changed() const override { return !(platform::stamp(fd_) == stamp_); }

 private:
  int fd_;
  bool owned_;
  std::string name_;
  long long start_;
  platform::Stamp stamp_;
};

// Closes a descriptor it owns.
struct Descriptor {
  int fd;
  bool owned;
  ~Descriptor() {
    if (owned && fd >= 0) platform::close(fd);
  }
};

std::unique_ptr<ByteSource> spool(int from, const std::string& name) {
  Descriptor copy{platform::anonymousFile(), true};
  std::vector<char> buffer(std::size_t{1} << 20);
  for (;;) {
    const long long n = platform::readSome(from, buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0) throw HostError(platform::describe(name + ": cannot read"));
    if (!platform::writeAll(copy.fd, buffer.data(), static_cast<std::size_t>(n)))
      throw HostError(platform::describe("cannot copy " + name + " to a temporary file"));
  }
  if (platform::seek(copy.fd, 0) != 0) throw HostError(platform::describe("cannot read back the copy of " + name));
  copy.owned = false;
  return std::make_unique<FileSource>(copy.fd, true, name);
}

}  // namespace

std::unique_ptr<ByteSource> openInput(const std::string& path) {
  const bool standard = path == "-";
  const std::string name = standard ? "standard input" : path;
  const int fd = standard ? 0 : platform::openForReading(path);
  if (fd < 0) throw HostError(platform::describe(path + ": cannot open"));
  return openInput(fd, !standard, name);
}

std::unique_ptr<ByteSource> openInput(int fd, bool owned, const std::string& name) {
  if (platform::stamp(fd).regular) return std::make_unique<FileSource>(fd, owned, name);
  const Descriptor owner{fd, owned};  // a file opened here is closed once copied
  return spool(fd, name);
}

std::unique_ptr<ByteSource> copiedInput(int fd, const std::string& name) {
  if (platform::seek(fd, 0) != 0) {
    platform::close(fd);
    throw HostError(platform::describe("cannot read back the copy of " + name));
  }
  return std::make_unique<FileSource>(fd, true, name);
}

}  // namespace zolt::host
