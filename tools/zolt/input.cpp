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
    platform::unmap(mapping_);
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
    released_ = 0;
  }
  // The file mapped, without the copy a read makes.
  const char* view(std::size_t& size) override {
    if (!mapTried_ && start_ == 0) mapping_ = platform::map(fd_);
    mapTried_ = true;
    size = mapping_.size;
    return mapping_.data;
  }
  void release(std::size_t offset) override { released_ = platform::release(mapping_, released_, offset); }
  bool changed() const override { return platform::cut(mapping_); }

 private:
  int fd_;
  bool owned_;
  std::string name_;
  long long start_;
  platform::Stamp stamp_;
  platform::Mapping mapping_;
  bool mapTried_ = false;
  std::size_t released_ = 0;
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
