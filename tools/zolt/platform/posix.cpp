// The platform interface on POSIX systems.
#include "platform/platform.h"

#include "error.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <time.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace zolt::host::platform {

long long readSome(int fd, char* buffer, std::size_t size) {
  for (;;) {
    // One call moves at most 1 GiB, so a larger request comes back short even when more data is
    // ready; the caller has to loop.
    const ssize_t n = ::read(fd, buffer, std::min<std::size_t>(size, std::size_t{1} << 30));
    if (n >= 0 || errno != EINTR) return n;
  }
}

long long writeSome(int fd, const char* data, std::size_t size) {
  for (;;) {
    const ssize_t n = ::write(fd, data, std::min<std::size_t>(size, std::size_t{1} << 30));
    if (n >= 0 || errno != EINTR) return n;
  }
}

long long seek(int fd, long long offset) {
  // Any negative offset asks for the position, not just -1, so a miscalculated offset reads the
  // position instead of failing.
  return offset < 0 ? lseek(fd, 0, SEEK_CUR) : lseek(fd, static_cast<off_t>(offset), SEEK_SET);
}

bool truncate(int fd, long long size) { return ftruncate(fd, static_cast<off_t>(size)) == 0; }
bool sync(int fd) { return fsync(fd) == 0; }
bool close(int fd) { return ::close(fd) == 0; }
int duplicate(int fd) { return dup(fd); }

FileId fileId(int fd) {
  struct stat status;
  FileId id;
  if (fstat(fd, &status) != 0) return id;
  // Set only once fstat has succeeded. An id left at its defaults equals nothing, not even another
  // unknown one, so a failure never makes two files look the same.
  id.known = true;
  id.regular = S_ISREG(status.st_mode);
  id.device = static_cast<unsigned long long>(status.st_dev);
  id.inode = static_cast<unsigned long long>(status.st_ino);
  return id;
}

int reserve(int fd, long long size) {
#if defined(__linux__)
  // posix_fallocate returns its error instead of setting errno, so the result must be used as it
  // is and not through describe(). It also lengthens a file shorter than `size`. EINVAL, which a
  // size of zero gives too, is reported as ENOTSUP.
  const int error = posix_fallocate(fd, 0, static_cast<off_t>(size));
  if (error == EOPNOTSUPP || error == ENOSYS || error == EINVAL) return ENOTSUP;
  return error;
#else
  (void)fd;
  (void)size;
  return ENOTSUP;
#endif
}

namespace {
// All of `size` bytes at `offset` through pread or pwrite, a part at a
// time, again after a signal.
template <typename Transfer, typename Bytes>
bool allAt(Transfer transfer, int fd, long long offset, Bytes data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = transfer(fd, data, std::min<std::size_t>(size, std::size_t{1} << 30), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    // Zero counts as failure: for a read it means the file ends before `size` bytes. errno is not
    // set in that case, so it gives no reason.
    if (n <= 0) return false;
    data += n;
    offset += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}
}  // namespace

bool writeAt(int fd, long long offset, const char* data, std::size_t size) {
  return allAt(::pwrite, fd, offset, data, size);
}

bool readAt(int fd, long long offset, char* data, std::size_t size) { return allAt(::pread, fd, offset, data, size); }

Stamp stamp(int fd) {
  struct stat status;
  Stamp result;
  if (fstat(fd, &status) != 0) return result;
  result.regular = S_ISREG(status.st_mode);
  result.size = static_cast<long long>(status.st_size);
  // Nanoseconds since the epoch in one number: 2 s and 5 ns become 2'000'000'005. Two writes
  // within the same second can thus still be told apart.
  result.modified = static_cast<long long>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec;
  return result;
}

int openForReading(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }

int anonymousFile() {
  const char* folder = std::getenv("TMPDIR");
  const std::string where = folder != nullptr && *folder != '\0' ? folder : "/tmp";
#if defined(__linux__) && defined(O_TMPFILE)
  // Without a name from the start, where the file system allows it.
  const int unnamed = ::open(where.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  // A failure here is not an error: a folder whose file system lacks O_TMPFILE falls through to a
  // named file, removed at once.
  if (unnamed >= 0) return unnamed;
#endif
  std::string name = where + "/zolt-input-XXXXXX";
  // Between creating and removing it, no signal may end the program.
  SignalHold hold;
  // mkstemp writes the name it chose over the X's in `name`, which is what unlink needs below. If
  // it fails, the throw still runs the hold's destructor, so signals are let through again.
  const int fd = mkstemp(name.data());
  if (fd < 0) throw HostError(describe("cannot create a temporary file " + name));
  // The file lives on without a name until its last descriptor is closed, so nobody has to delete
  // it later.
  unlink(name.c_str());
  return fd;
}

namespace {

// /dev/stdout, /dev/fd/3 and the like: a descriptor already open, or -1.
int descriptorOf(const std::string& path) {
  if (path == "/dev/stdin") return 0;
  if (path == "/dev/stdout") return 1;
  if (path == "/dev/stderr") return 2;
  for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
    const std::size_t n = std::strlen(prefix);
    // At most nine digits are accepted, so stoi cannot overflow: 999999999 still fits an int.
    // "/dev/fd/12" has a prefix of 8 characters and gives 12; "/dev/fd/" alone and "/dev/fd/1x"
    // are treated as ordinary paths.
    if (path.compare(0, n, prefix) != 0 || path.size() == n || path.size() > n + 9) continue;
    if (!std::all_of(path.begin() + static_cast<std::ptrdiff_t>(n), path.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    return std::stoi(path.substr(n));
  }
  return -1;
}

// The file a chain of symbolic links ends at (which may not exist yet).
std::string followLinks(std::string path) {
  // The limit ends a loop of links that point at each other, which would otherwise never finish.
  for (int hop = 0; hop < 40; ++hop) {
    struct stat status;
    // A path that lstat cannot look at is returned as it stands, so a link to a file not yet made
    // yields the name to create. examine() then sorts a missing file from other errors.
    if (lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return path;
    // Links under /proc report a size of 0, so those get a buffer of PATH_MAX. readlink adds no
    // terminating zero, hence the string built from the count `n`.
    std::vector<char> link(static_cast<std::size_t>(status.st_size > 0 ? status.st_size : PATH_MAX) + 1);
    const ssize_t n = readlink(path.c_str(), link.data(), link.size());
    if (n < 0) throw HostError(describe("cannot read the link " + path));
    const std::string target(link.data(), static_cast<std::size_t>(n));
    if (target.empty() || target[0] == '/') {
      path = target;
    } else {
      // A relative target counts from the folder of the link, not from the working directory:
      // /a/b/link pointing to ../c becomes /a/b/../c.
      const std::size_t slash = path.rfind('/');
      path = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + target;
    }
  }
  throw HostError(path + ": too many levels of symbolic links");
}

}  // namespace

Target examine(const std::string& path) {
  Target target;
  target.fd = descriptorOf(path);
  if (target.fd >= 0) {
    // For an open descriptor only `kind` and `fd` are filled in; `path` stays empty and `exists`
    // false, so callers must look at `kind` first.
    target.kind = target.fd == 1 ? Target::standardOutput : Target::descriptor;
    return target;
  }
  target.path = followLinks(path);
  struct stat status;
  target.exists = stat(target.path.c_str(), &status) == 0;
  // Only ENOENT means a file that can be created. It leaves the defaults: kind `file`, no links,
  // and an id that is not known.
  if (!target.exists && errno != ENOENT) throw HostError(describe("cannot write " + path));
  if (!target.exists) return target;
  // Whatever is not a folder, socket or regular file counts as a device, named pipes included.
  target.kind = S_ISDIR(status.st_mode)    ? Target::folder
                : S_ISSOCK(status.st_mode) ? Target::socket
                : S_ISREG(status.st_mode)  ? Target::file
                                           : Target::device;
  target.links = static_cast<unsigned>(status.st_nlink);
  target.owner = status.st_uid;
  target.group = status.st_gid;
  target.mode = status.st_mode & 07777;
  target.id.known = true;
  target.id.regular = S_ISREG(status.st_mode);
  target.id.device = static_cast<unsigned long long>(status.st_dev);
  target.id.inode = static_cast<unsigned long long>(status.st_ino);
  return target;
}

int createUnique(std::string& path) {
  path += "XXXXXX";
  // The X's are replaced within `path` itself, so the caller has the real name afterwards. The
  // file starts with mode 0600 until copyAttributes widens it.
  return mkstemp(path.data());
}

#if defined(__linux__) && defined(O_TMPFILE)

// Linked in through /proc/self/fd, so that needs to be there.
int createUnnamed(const std::string& folder) {
  // Checked before the file is made: without /proc, nameUnnamed would fail only after all the data
  // had been written.
  if (access("/proc/self/fd", X_OK) != 0) return -1;
  // O_EXCL must not be added: with O_TMPFILE it forbids giving the file a name later, which
  // nameUnnamed does.
  return ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
}

bool nameUnnamed(int fd, const std::string& path) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  // AT_SYMLINK_FOLLOW makes linkat take the open file behind the /proc entry instead of the entry
  // itself. An existing `path` is not replaced; the call fails with EEXIST.
  return linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

#else

int createUnnamed(const std::string&) { return -1; }
bool nameUnnamed(int, const std::string&) {
  errno = ENOTSUP;
  return false;
}

#endif

void copyAttributes(int fd, const Target& target) {
  if (target.exists) {
    // The old owner where allowed (root may give it any, others perhaps
    // its group), then the permission bits.
    const auto uid = static_cast<uid_t>(target.owner);
    const auto gid = static_cast<gid_t>(target.group);
    // The owner goes first because changing it can clear the set-user and set-group bits, which
    // fchmod then restores. An id of -1 leaves that one unchanged. Failures are dropped, and errno
    // is reset so that no later message picks them up.
    if (fchown(fd, uid, gid) != 0 && fchown(fd, static_cast<uid_t>(-1), gid) != 0) errno = 0;
    if (fchmod(fd, static_cast<mode_t>(target.mode)) != 0) errno = 0;
  } else {
    // umask can be read only by setting it, so it is set to 0 and put straight back. A mask of 022
    // gives the new file 0644.
    const mode_t mask = umask(0);
    umask(mask);
    if (fchmod(fd, static_cast<mode_t>(0666 & ~mask)) != 0) errno = 0;
  }
}

int openForWriting(const std::string& path) { return ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC); }

int connectSocket(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The comparison is >= because the terminating zero needs a place too: with 108 bytes of
  // sun_path, 107 characters fit.
  if (path.size() >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  // EPROTOTYPE says that the listener uses another socket type, so the next one is tried with a
  // fresh socket. Any other error would be the same for each type and ends the search.
  for (int type : {SOCK_STREAM, SOCK_SEQPACKET, SOCK_DGRAM}) {
    const int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
    // Kept aside because close may overwrite errno, which both the test below and the caller read.
    const int error = errno;
    ::close(fd);
    errno = error;
    if (error != EPROTOTYPE) return -1;
  }
  return -1;
}

bool replaceFile(const std::string& from, const std::string& to) { return rename(from.c_str(), to.c_str()) == 0; }

void syncFolder(const std::string& folder) {
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  fsync(dir);
  ::close(dir);
}

void removeFile(const char* path) { unlink(path); }

namespace {

// The depth of nested holds; only the outermost one saves and restores the mask. A plain int is
// enough as long as holds are taken on the first thread alone.
int holds = 0;
sigset_t beforeHold;
void (*cleanupStep)() = nullptr;

// The default action is put back before the signal is raised again, so the parent process sees a
// death by that signal and not an ordinary exit. Everything called here, the cleanup step
// included, must be allowed in a signal handler.
extern "C" void onSignal(int signal) {
  if (cleanupStep != nullptr) cleanupStep();
  ::signal(signal, SIG_DFL);
  raise(signal);
}

}  // namespace

SignalHold::SignalHold() {
  if (holds++ > 0) return;
  sigset_t all;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &beforeHold);
}

SignalHold::~SignalHold() {
  // Signals that arrived during the hold are delivered here, once the outermost hold ends.
  if (--holds == 0) sigprocmask(SIG_SETMASK, &beforeHold, nullptr);
}

// SIGBUS too, as when one is sent: the temporary files go first.
void onInterrupt(void (*cleanup)()) {
  // Set before the handlers are installed, so that a signal arriving in between finds the step.
  cleanupStep = cleanup;
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGBUS}) {
    struct sigaction action {};
    action.sa_handler = onSignal;
    // All other signals wait while the handler runs, so a second one cannot interrupt the cleanup
    // halfway.
    sigfillset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
  }
}

void binaryStandardStreams() {}

void* loadLibrary(const std::string& path, std::string& reason) {
  // RTLD_NOW resolves the library's functions at once, so a missing one fails here with a reason
  // and not in the middle of the work.
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = dlerror();
    reason = why != nullptr ? why : "unknown error";
  }
  return library;
}

// dlsym hands back an object pointer; POSIX guarantees it converts to a
// function pointer.
void* findSymbol(void* library, const char* name) { return dlsym(library, name); }
void unloadLibrary(void* library) { dlclose(library); }

std::string programFolder() {
  std::error_code error;
  // Where /proc/self/exe cannot be read, the working directory stands in for the program's folder.
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  return (error ? std::filesystem::current_path() : program.parent_path()).string();
}

unsigned usableProcessors() {
#if defined(__linux__)
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(std::max(CPU_COUNT(&set), 1));
#endif
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 1 ? static_cast<unsigned>(online) : 1;
}

std::thread startThread(std::function<void()> work) {
  // The new thread starts with the signal mask of the one that starts it.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &before);
  struct Restore {
    // Restored in a destructor so that the mask comes back even when std::thread throws. It runs
    // after the returned thread has been constructed, which therefore inherits the blocked mask.
    sigset_t& mask;
    ~Restore() { pthread_sigmask(SIG_SETMASK, &mask, nullptr); }
  } restore{before};
  return std::thread(std::move(work));
}

void pause(int milliseconds) {
  struct timespec wait {};
  wait.tv_sec = milliseconds / 1000;
  // tv_nsec must stay below one second: 1500 ms become 1 s and 500'000'000 ns.
  wait.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  nanosleep(&wait, nullptr);
}

}  // namespace zolt::host::platform
