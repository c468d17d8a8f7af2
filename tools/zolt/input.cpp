#include "input.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

// Mapping needs the address space of a 64-bit process.
#if !defined(_WIN32) && UINTPTR_MAX > 0xFFFFFFFFu
#define ZOLT_MAP_INPUT 1
#endif

namespace zolt::host {
namespace {

std::string describeErrno(const std::string& what) { return what + ": " + std::strerror(errno); }

#if defined(_WIN32)
using Offset = long long;
Offset seek(int fd, Offset at, int whence) { return _lseeki64(fd, at, whence); }
long long readSome(int fd, char* buffer, std::size_t size) {
  return _read(fd, buffer, static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30)));
}
long long writeSome(int fd, const char* buffer, std::size_t size) {
  return _write(fd, buffer, static_cast<unsigned>(size));
}
#else
using Offset = off_t;
Offset seek(int fd, Offset at, int whence) { return lseek(fd, at, whence); }
long long readSome(int fd, char* buffer, std::size_t size) { return ::read(fd, buffer, size); }
long long writeSome(int fd, const char* buffer, std::size_t size) { return ::write(fd, buffer, size); }
#endif

class FileSource : public ByteSource {
 public:
  FileSource(int fd, bool owned, std::string name) : fd_(fd), owned_(owned), name_(std::move(name)) {
    start_ = seek(fd_, 0, SEEK_CUR);
    if (start_ < 0) start_ = 0;
  }
  ~FileSource() override {
#if defined(ZOLT_MAP_INPUT)
    if (map_ != nullptr) munmap(map_, mapSize_);
#endif
    if (owned_) {
#if defined(_WIN32)
      _close(fd_);
#else
      close(fd_);
#endif
    }
  }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  std::size_t read(char* buffer, std::size_t size) override {
    for (;;) {
      const long long n = readSome(fd_, buffer, size);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) throw HostError(describeErrno(name_ + ": cannot read"));
    }
  }
  void rewind() override {
    if (seek(fd_, start_, SEEK_SET) < 0) throw HostError(describeErrno(name_ + ": cannot read it again"));
#if defined(ZOLT_MAP_INPUT)
    released_ = 0;
#endif
  }

#if defined(ZOLT_MAP_INPUT)
  // The file mapped, without the copy a read makes; readable zeros follow
  // it, in address space reserved beyond its end.
  const char* view(std::size_t& size) override {
    size = 0;
    if (map_ == nullptr && !mapFailed_) map();
    if (map_ == nullptr) return nullptr;
    size = fileSize_;
    return static_cast<const char*>(map_);
  }
  void release(std::size_t offset) override {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t upTo = offset / page * page;
    if (map_ == nullptr || upTo <= released_) return;
    madvise(static_cast<char*>(map_) + released_, upTo - released_, MADV_DONTNEED);
    released_ = upTo;
  }
#endif

 private:
#if defined(ZOLT_MAP_INPUT)
  void map() {
    mapFailed_ = true;
    struct stat status;
    if (start_ != 0 || fstat(fd_, &status) != 0 || status.st_size <= 0) return;
    fileSize_ = static_cast<std::size_t>(status.st_size);
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    mapSize_ = (fileSize_ + page - 1) / page * page + page;
    void* reserved = mmap(nullptr, mapSize_, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (reserved == MAP_FAILED) return;
    if (mmap(reserved, fileSize_, PROT_READ, MAP_PRIVATE | MAP_FIXED, fd_, 0) == MAP_FAILED) {
      munmap(reserved, mapSize_);
      return;
    }
    madvise(reserved, fileSize_, MADV_SEQUENTIAL);
    map_ = reserved;
    mapFailed_ = false;
  }
  void* map_ = nullptr;
  std::size_t fileSize_ = 0, mapSize_ = 0, released_ = 0;
  bool mapFailed_ = false;
#endif

  int fd_;
  bool owned_;
  std::string name_;
  Offset start_ = 0;
};

// A new file for the copy of a stream, already removed from its folder.
int anonymousFile() {
#if defined(_WIN32)
  char folder[MAX_PATH + 1], name[MAX_PATH + 1];
  if (GetTempPathA(sizeof folder, folder) == 0 || GetTempFileNameA(folder, "zlt", 0, name) == 0)
    throw HostError("cannot create a temporary file for standard input");
  const HANDLE file = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    DeleteFileA(name);
    throw HostError(std::string("cannot create the temporary file ") + name);
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDWR | _O_BINARY);
  if (fd < 0) CloseHandle(file);
  return fd;
#else
  const char* folder = std::getenv("TMPDIR");
  std::string name = std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") + "/zolt-input-XXXXXX";
  // Between creating and removing it, no signal may end the program.
  sigset_t all, previous;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &previous);
  const int fd = mkstemp(name.data());
  if (fd >= 0) unlink(name.c_str());
  const int error = errno;
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  errno = error;
  if (fd < 0) throw HostError(describeErrno("cannot create a temporary file " + name));
  return fd;
#endif
}

std::unique_ptr<ByteSource> spool(int from, const std::string& name) {
  const int fd = anonymousFile();
  auto copy = std::make_unique<FileSource>(fd, true, name);
  std::vector<char> buffer(std::size_t{1} << 20);
  for (;;) {
    const long long n = readSome(from, buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      throw HostError(describeErrno(name + ": cannot read"));
    }
    for (long long done = 0; done < n;) {
      const long long w = writeSome(fd, buffer.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) throw HostError(describeErrno("cannot copy " + name + " to a temporary file"));
      done += w;
    }
  }
  if (seek(fd, 0, SEEK_SET) != 0) throw HostError(describeErrno("cannot read back the copy of " + name));
  return copy;
}

}  // namespace

std::unique_ptr<ByteSource> openInput(const std::string& path) {
  const bool standard = path == "-";
  const std::string name = standard ? "standard input" : path;
#if defined(_WIN32)
  const int fd = standard ? 0 : _open(path.c_str(), _O_RDONLY | _O_BINARY);
  if (fd < 0) throw HostError(describeErrno(path + ": cannot open"));
  struct _stat64 status;
  const bool regular = _fstat64(fd, &status) == 0 && (status.st_mode & _S_IFMT) == _S_IFREG;
#else
  const int fd = standard ? 0 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw HostError(describeErrno(path + ": cannot open"));
  struct stat status;
  const bool regular = fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
#endif
  if (regular) return std::make_unique<FileSource>(fd, !standard, name);
  FileSource owner(fd, !standard, name);  // closes a file we opened once copied
  return spool(fd, name);
}

}  // namespace zolt::host
