// The operating system's files, signals and libraries behind one small
// interface, which platform/posix.cpp and platform/windows.cpp implement:
// what the command does with them is written once, above this.
//
// Descriptors are POSIX ones, or the C run time's on Windows. A call that
// fails leaves its reason in errno, for describe(), unless it says
// otherwise.
#ifndef ZOLT_TOOLS_PLATFORM_PLATFORM_H
#define ZOLT_TOOLS_PLATFORM_PLATFORM_H

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

namespace zolt::host::platform {

// "what: the reason of the last failed call".
inline std::string describe(const std::string& what) { return what + ": " + std::strerror(errno); }

// Reads or writes at most `size` bytes, as one call does (again after an
// interruption); -1 on failure.
long long readSome(int fd, char* buffer, std::size_t size);
long long writeSome(int fd, const char* data, std::size_t size);
// All of `size` bytes, or false.
inline bool writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const long long n = writeSome(fd, data, size);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}
// The offset from the start, after moving to `offset` (or, with -1, not
// moving); -1 on failure.
long long seek(int fd, long long offset);
bool truncate(int fd, long long size);
bool sync(int fd);
bool close(int fd);
int duplicate(int fd);

// An open file's kind, size and time of its last change.
struct Stamp {
  bool regular = false;
  long long size = 0;
  long long modified = 0;
  bool operator==(const Stamp& other) const {
    return regular == other.regular && size == other.size && modified == other.modified;
  }
};
Stamp stamp(int fd);

// Which file an open descriptor or an existing path is, for telling
// whether two names are one file: known only where the system says.
struct FileId {
  bool known = false;
  bool regular = false;
  unsigned long long device = 0, inode = 0;
  bool operator==(const FileId& other) const {
    return known && other.known && device == other.device && inode == other.inode;
  }
};
FileId fileId(int fd);

// Makes room for `size` bytes in the file, without changing a byte of
// what it holds: 0 when done, ENOSPC and the like when there is no room,
// or ENOTSUP where the file system cannot say in advance.
int reserve(int fd, long long size);
// All of `size` bytes at `offset`, or false. The file position may move:
// seek before reading or writing on from it.
bool writeAt(int fd, long long offset, const char* data, std::size_t size);
bool readAt(int fd, long long offset, char* data, std::size_t size);

int openForReading(const std::string& path);
// A new file no name points to, for a copy of standard input. Throws
// HostError.
int anonymousFile();

// What a path to write names.
struct Target {
  enum Kind { standardOutput, descriptor, device, socket, folder, file } kind = file;
  std::string path;     // the file or device itself, symbolic links followed
  int fd = -1;          // descriptor: one already open (/dev/fd/N)
  bool exists = false;  // file: it exists
  unsigned links = 0;   // file: its names (hard links)
  // file: its owner and permission bits, for copyAttributes.
  long long owner = -1, group = -1;
  unsigned mode = 0;
  FileId id;  // file or device: which one it is, where it exists
};
// Throws HostError when the path cannot be looked at.
Target examine(const std::string& path);
// A new file at `path` followed by a suffix that makes it so, added to
// `path`; -1 on failure.
int createUnique(std::string& path);
// A new file in `folder` that no name points to yet (Linux's O_TMPFILE),
// so that however the program ends, even by SIGKILL, it leaves nothing;
// -1 where the system or file system has none.
int createUnnamed(const std::string& folder);
// Gives such a file the name `path` (which must not exist); false on
// failure.
bool nameUnnamed(int fd, const std::string& path);
// The owner and permission bits of the file `target` was onto the new
// one, where allowed; for a new file those the umask gives.
void copyAttributes(int fd, const Target& target);
// An existing file or device, to write.
int openForWriting(const std::string& path);
// A socket, connected to.
int connectSocket(const std::string& path);
// Renames `from` over `to`, as one step that survives a crash once done.
bool replaceFile(const std::string& from, const std::string& to);
// Makes a rename in `folder` durable, where that takes a call.
void syncFolder(const std::string& folder);
// Safe in a signal handler.
void removeFile(const char* path);

// While one is held, signals wait (nests): a temporary file is made and
// listed, or removed and struck off, as one step, and a file rewritten
// in place is never left half written by one.
class SignalHold {
 public:
  SignalHold();
  ~SignalHold();
  SignalHold(const SignalHold&) = delete;
  SignalHold& operator=(const SignalHold&) = delete;
};
// When the program is interrupted or ended (or its output pipe closes),
// `cleanup` runs, as a signal handler may, and the program ends as the
// signal would.
void onInterrupt(void (*cleanup)());
// Standard input and output as bytes, without line-end translation.
void binaryStandardStreams();

// The processors this process may run on (1 when it cannot tell).
unsigned usableProcessors();
// Starts `work` on a thread of its own that takes no signals: they go to
// the program's first thread, where SignalHold holds them.
std::thread startThread(std::function<void()> work);

// Waits about `milliseconds` (a followed file is looked at again after
// it); a signal may end it sooner.
void pause(int milliseconds);

// A dynamic library, loaded; null with the reason in `reason`.
void* loadLibrary(const std::string& path, std::string& reason);
void* findSymbol(void* library, const char* name);
void unloadLibrary(void* library);
// The folder this program's file is in.
std::string programFolder();

}  // namespace zolt::host::platform

#endif
