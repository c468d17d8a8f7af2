/*
 * Writes one output: to standard output, straight to a device, pipe, socket or open descriptor, or
 * to a temporary file beside the target that takes its place at the end. The constructor picks the
 * way and creates the temporary file; sink() opens a direct target on first use; commit() comes
 * last and flushes, syncs and renames, or copies the contents into a target with other hard links.
 * Destruction without a commit deletes the temporary file. A fixed table of slots lists the
 * unfinished files, so that signal handlers can delete them too.
 */
#include "output.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <vector>

namespace zolt::host {
namespace {

// Reads errno at the time of the call, so nothing that may change it should come between the
// failure and this.
std::string describeErrno(const std::string& what) { return what + ": " + std::strerror(errno); }

// The temporary files not yet renamed, for the signal handlers to remove.
// Plain arrays: a handler may only touch what is already there.
constexpr int slotCount = 4;
char temporaries[slotCount][4096];
// 1 means that the path in the same slot is complete, 0 that the slot is free. This type can be
// read by a handler that interrupts the store.
volatile std::sig_atomic_t slotUsed[slotCount];

// Runs inside signal handlers, so it takes no lock and no memory: it reads the flags and calls
// unlink, which POSIX allows there.
void removeTemporaries() {
  for (int k = 0; k < slotCount; ++k) {
    if (slotUsed[k] == 0) continue;
#if defined(_WIN32)
    DeleteFileA(temporaries[k]);
#else
    unlink(temporaries[k]);
#endif
  }
}

// After the cleanup the default action is restored and the signal raised again, so the process
// still ends by that signal and its parent sees so.
extern "C" void onSignal(int signal) {
  removeTemporaries();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

#if defined(_WIN32)

// Windows has no signal masks; a console control event runs its handler on
// a thread of its own, which finds the slot either filled in or not.
class SignalBlock {
 public:
  SignalBlock() {}
  ~SignalBlock() {}
  SignalBlock(const SignalBlock&) = delete;
  SignalBlock& operator=(const SignalBlock&) = delete;
};

// FALSE passes the event on to the next handler, by default the one that ends the process.
BOOL WINAPI onConsoleEvent(DWORD) {
  removeTemporaries();
  return FALSE;
}

// NUL, CON and the other device names, with or without an extension or a
// folder in front, and \\.\ paths.
bool isDevice(const std::string& path) {
  if (path.rfind("\\\\.\\", 0) == 0) return true;
  std::string name = std::filesystem::path(path).filename().string();
  name = name.substr(0, name.find('.'));
  while (!name.empty() && (name.back() == ' ' || name.back() == ':')) name.pop_back();
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (name == "NUL" || name == "CON" || name == "PRN" || name == "AUX" || name == "CONOUT$") return true;
  // COM1 to COM9 and LPT1 to LPT9. COM10 has five characters and COM0 is out of the digit range,
  // so both count as files.
  return name.size() == 4 && (name.rfind("COM", 0) == 0 || name.rfind("LPT", 0) == 0) && name[3] >= '1' &&
         name[3] <= '9';
}

#else

// Holds back all signals that can be blocked for the length of a scope. One that arrives meanwhile
// stays pending and is delivered when the destructor restores the mask.
class SignalBlock {
 public:
  SignalBlock() {
    sigset_t all;
    sigfillset(&all);
    // The former mask is kept and not assumed empty, so a block inside another leaves the signals
    // blocked when it ends.
    sigprocmask(SIG_BLOCK, &all, &previous_);
  }
  ~SignalBlock() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  SignalBlock(const SignalBlock&) = delete;
  SignalBlock& operator=(const SignalBlock&) = delete;

 private:
  sigset_t previous_;
};

// /dev/stdout, /dev/fd/3 and the like: a descriptor already open.
bool descriptorPath(const std::string& path, int& fd) {
  if (path == "/dev/stdin") return fd = 0, true;
  if (path == "/dev/stdout") return fd = 1, true;
  if (path == "/dev/stderr") return fd = 2, true;
  for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
    const std::size_t n = std::strlen(prefix);
    // At most nine digits are taken, which always fit an int, so stoi below cannot overflow.
    // /dev/fd/3 passes with one digit; /dev/fd/ alone does not.
    if (path.compare(0, n, prefix) != 0 || path.size() == n || path.size() > n + 9) continue;
    if (!std::all_of(path.begin() + static_cast<std::ptrdiff_t>(n), path.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    fd = std::stoi(path.substr(n));
    return true;
  }
  // fd is left untouched, and the constructor relies on that: a value still at -1 tells it that
  // the path names no descriptor.
  return false;
}

// The file a chain of symbolic links ends at (which may not exist yet).
std::string followLinks(std::string path) {
  // The limit ends a cycle, such as two links that point at each other.
  for (int hop = 0; hop < 40; ++hop) {
    struct stat status;
    // A path that does not exist ends the chain as well, so a link to a file yet to be created
    // gives that file's name.
    if (lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return path;
    // Some file systems, /proc among them, report a size of 0 for a link, hence the fallback.
    // readlink adds no terminating zero, so the string below is built from the count it returns.
    std::vector<char> link(static_cast<std::size_t>(status.st_size > 0 ? status.st_size : PATH_MAX) + 1);
    const ssize_t n = readlink(path.c_str(), link.data(), link.size());
    if (n < 0) throw HostError(describeErrno("cannot read the link " + path));
    const std::string target(link.data(), static_cast<std::size_t>(n));
    if (target.empty() || target[0] == '/') {
      path = target;
    } else {
      const std::size_t slash = path.rfind('/');
      path = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + target;
    }
  }
  throw HostError(path + ": too many levels of symbolic links");
}

#endif

// Returns the slot taken, or -1 when all are in use, which dropTemporary accepts.
int addTemporary(const std::string& path) {
  for (int k = 0; k < slotCount; ++k) {
    if (slotUsed[k] != 0) continue;
    const std::size_t n = std::min(path.size(), sizeof temporaries[k] - 1);
    std::memcpy(temporaries[k], path.data(), n);
    temporaries[k][n] = '\0';
    // Keeps the compiler from moving the flag ahead of the copy. A handler that sees the flag set
    // then finds the whole path.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    slotUsed[k] = 1;
    return k;
  }
  return -1;
}

// Called once the file is renamed, deleted or left to the user. Clearing the flag is enough; the
// old path is overwritten when the slot is used again.
void dropTemporary(int slot) {
  if (slot >= 0) slotUsed[slot] = 0;
}

void writeAll(int fd, const char* data, std::size_t size, const std::string& name) {
  while (size > 0) {
    // One GiB at a time, so that the size fits the unsigned parameter and the int result on
    // Windows.
    const std::size_t chunk = std::min<std::size_t>(size, std::size_t{1} << 30);
#if defined(_WIN32)
    const int n = _write(fd, data, static_cast<unsigned>(chunk));
#else
    const ssize_t n = ::write(fd, data, chunk);
#endif
    if (n < 0) {
      // Interrupted before a byte was written, so the same chunk is tried again.
      if (errno == EINTR) continue;
      throw HostError(describeErrno("cannot write " + name));
    }
    // A write may take only part of the chunk: if 600 of 1000 bytes went out, the loop goes on
    // with the remaining 400.
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

}  // namespace

// Only borrows the descriptor, which Output closes. For that reason commit flushes the sink before
// it closes anything.
class Output::FileSink : public Sink {
 public:
  FileSink(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}

 protected:
  void drain(const char* data, std::size_t size) override { writeAll(fd_, data, size, name_); }

 private:
  int fd_;
  std::string name_;
};

void Output::installSignalHandlers() {
#if defined(_WIN32)
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
  for (int signal : {SIGINT, SIGTERM}) std::signal(signal, onSignal);
#else
  // SIGPIPE is among them because a reader such as head may leave early while another output still
  // has a temporary file.
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    struct sigaction action {};
    action.sa_handler = onSignal;
    // With all signals masked, a second one cannot interrupt the handler while it is deleting.
    sigfillset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
  }
#endif
}

#if defined(_WIN32)

// An existing file's final path, symbolic links followed, and how many
// hard links it has; the path itself for a new file.
std::string existingFile(const std::string& path, DWORD& links) {
  // Stays 0 for a file that does not exist, so a new file is never rewritten in place.
  links = 0;
  // Access 0 asks only for the file's attributes, and sharing everything lets the open succeed
  // while others use the file.
  const HANDLE file = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return path;
  BY_HANDLE_FILE_INFORMATION information;
  if (GetFileInformationByHandle(file, &information) != 0) links = information.nNumberOfLinks;
  std::string result = path;
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    char finalPath[4 * MAX_PATH];
    const DWORD n = GetFinalPathNameByHandleA(file, finalPath, sizeof finalPath, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    // On success n is the length without the terminating zero; for a buffer too small it is the
    // size needed. In that case, or on failure, the path stays as given.
    if (n > 0 && n < sizeof finalPath) {
      result.assign(finalPath, n);
      // \\?\C:\... as C:\..., which every call below takes.
      if (result.rfind("\\\\?\\", 0) == 0 && result.rfind("\\\\?\\UNC\\", 0) != 0) result.erase(0, 4);
    }
  }
  CloseHandle(file);
  return result;
}

Output::Output(const std::string& path) : path_(path), target_(path) {
  if (path == "-") {
    kind_ = Kind::standardOutput;
    fd_ = 1;
    return;
  }
  if (isDevice(path)) {
    kind_ = Kind::direct;
    return;
  }
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    throw HostError("cannot write " + path + ": it is a folder; name a file in it");
  kind_ = Kind::replace;
  DWORD links = 0;
  target_ = existingFile(path, links);
  // Moving a new file over one of several hard links would leave the other names with the old
  // contents, so such a file is rewritten instead.
  inPlace_ = links > 1;
  const std::filesystem::path target(target_);
  const std::string folder = target.has_parent_path() ? target.parent_path().string() : ".";
  static std::atomic<int> counter{0};
  // The process id and the counter keep names apart between runs and between the outputs of one
  // run: prices.csv gives something like .prices.csv.zolt-4321-0.
  temporary_ = folder + "\\." + target.filename().string() + ".zolt-" + std::to_string(_getpid()) + "-" +
               std::to_string(counter++);
  HANDLE file = INVALID_HANDLE_VALUE;
  {
    SignalBlock block;
    // CREATE_NEW fails if the name is taken, so an existing file is not overwritten.
    file = CreateFileA(temporary_.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                       CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) slot_ = addTemporary(temporary_);
  }
  if (file == INVALID_HANDLE_VALUE) throw HostError("cannot create a file in " + folder);
  // From here on the descriptor owns the handle, and closing it closes both. Only when this call
  // fails must the handle be closed by itself.
  fd_ = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDWR | _O_BINARY);
  if (fd_ < 0) {
    CloseHandle(file);
    // The destructor does not run for an object whose constructor throws, so the file is deleted
    // here.
    DeleteFileA(temporary_.c_str());
    dropTemporary(slot_);
    throw HostError("cannot write " + temporary_);
  }
}

void Output::open() {
  if (kind_ != Kind::direct || fd_ >= 0) return;
  fd_ = _open(target_.c_str(), _O_WRONLY | _O_BINARY);
  if (fd_ < 0) throw HostError(describeErrno("cannot open " + path_));
}

void Output::rewriteInPlace() {
  // Ends the rewrite but keeps the temporary file, since the target may by now hold a mix of old
  // and new bytes. Setting committed_ stops the destructor from deleting that file.
  const auto fail = [&](const std::string& what) {
    const std::string message = describeErrno(what) + "; its new contents are in " + temporary_;
    if (fd_ >= 0) _close(fd_);
    fd_ = -1;
    dropTemporary(slot_);
    committed_ = true;  // the temporary file stays, for the user
    throw HostError(message);
  };
  const int target = _open(target_.c_str(), _O_WRONLY | _O_BINARY);
  if (target < 0) fail("cannot rewrite " + path_);
  if (_lseeki64(fd_, 0, SEEK_SET) != 0) fail("cannot read back " + temporary_);
  std::vector<char> buffer(std::size_t{1} << 20);
  long long size = 0;
  for (;;) {
    const int n = _read(fd_, buffer.data(), static_cast<unsigned>(buffer.size()));
    if (n < 0) {
      _close(target);
      fail("cannot read back " + temporary_);
    }
    if (n == 0) break;
    try {
      writeAll(target, buffer.data(), static_cast<std::size_t>(n), path_);
    } catch (const HostError&) {
      _close(target);
      fail("cannot rewrite " + path_);
    }
    size += n;
  }
  // The old contents may be longer: 300 new bytes over 500 old ones leave 200 to be cut off. The
  // result is on disk before the temporary copy is deleted.
  if (_chsize_s(target, size) != 0 || _commit(target) != 0) {
    _close(target);
    fail("cannot rewrite " + path_);
  }
  if (_close(target) != 0) fail("cannot rewrite " + path_);
  _close(fd_);
  fd_ = -1;
  DeleteFileA(temporary_.c_str());
  dropTemporary(slot_);
  committed_ = true;
}

void Output::commit() {
  // Going through sink() also opens a direct target to which nothing was written, so the
  // descriptor closed below is a valid one.
  sink().flush();
  if (kind_ == Kind::replace && inPlace_) {
    if (_commit(fd_) != 0) throw HostError(describeErrno("cannot write " + path_));
    rewriteInPlace();
    return;
  }
  if (kind_ == Kind::replace) {
    // Both calls are made before either result is looked at, so the descriptor is closed even if
    // the sync failed.
    const bool synced = _commit(fd_) == 0;
    const bool closed = _close(fd_) == 0;
    fd_ = -1;
    if (!synced || !closed) throw HostError(describeErrno("cannot write " + path_));
    if (MoveFileExA(temporary_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0)
      throw HostError("cannot replace " + path_ + " (error " + std::to_string(GetLastError()) + ")");
    dropTemporary(slot_);
  } else if (kind_ == Kind::direct) {
    const bool closed = _close(fd_) == 0;
    fd_ = -1;
    if (!closed) throw HostError(describeErrno("cannot write " + path_));
  }
  committed_ = true;
}

// Standard output matches neither case and stays open.
Output::~Output() {
  if (kind_ == Kind::replace && !committed_) {
    if (fd_ >= 0) _close(fd_);
    DeleteFileA(temporary_.c_str());
    dropTemporary(slot_);
  } else if (kind_ == Kind::direct && fd_ >= 0) {
    _close(fd_);
  }
}

#else

Output::Output(const std::string& path) : path_(path) {
  int descriptor = -1;
  // /dev/stdout and /dev/fd/1 are treated just like "-". Any other descriptor named this way is
  // left in `descriptor` for the next test.
  if (path == "-" || (descriptorPath(path, descriptor) && descriptor == 1)) {
    kind_ = Kind::standardOutput;
    fd_ = 1;
    return;
  }
  if (descriptor >= 0) {
    kind_ = Kind::direct;
    // A duplicate, so that closing this output leaves the caller's own descriptor open.
    fd_ = dup(descriptor);
    if (fd_ < 0) throw HostError(describeErrno("cannot write " + path));
    return;
  }
  // The rename then lands on the file at the end of the links, and the links themselves survive.
  target_ = followLinks(path);
  struct stat status;
  const bool exists = stat(target_.c_str(), &status) == 0;
  // ENOENT just means a new file. Another error, such as a folder that may not be searched, is
  // refused now.
  if (!exists && errno != ENOENT) throw HostError(describeErrno("cannot write " + path));
  if (exists && S_ISDIR(status.st_mode)) throw HostError("cannot write " + path + ": it is a folder; name a file in it");
  if (exists && !S_ISREG(status.st_mode)) {
    // Opened only when sink() is first called, since opening a FIFO for writing waits until it has
    // a reader.
    kind_ = Kind::direct;
    socket_ = S_ISSOCK(status.st_mode);
    return;
  }
  kind_ = Kind::replace;
  inPlace_ = exists && status.st_nlink > 1;
  const std::size_t slash = target_.rfind('/');
  // prices.csv gives ".", /prices.csv gives "/", and /data/prices.csv gives /data.
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target_.substr(0, slash);
  const std::string name = slash == std::string::npos ? target_ : target_.substr(slash + 1);
  // In the target's own folder, because rename does not work across file systems. The name is cut
  // so that the whole comes to at most 213 bytes, below the usual limit of 255.
  temporary_ = folder + "/." + name.substr(0, 200) + ".zolt-XXXXXX";
  {
    // A signal between creating the file and listing it would leave the file behind.
    SignalBlock block;
    fd_ = mkstemp(temporary_.data());
    if (fd_ >= 0) slot_ = addTemporary(temporary_);
  }
  if (fd_ < 0) throw HostError(describeErrno("cannot create a file in " + folder));
  if (exists) {
    // The old file's owner where allowed (root may give it any, others
    // perhaps its group), then its permission bits.
    if (fchown(fd_, status.st_uid, status.st_gid) != 0) {
      if (fchown(fd_, static_cast<uid_t>(-1), status.st_gid) != 0) errno = 0;
    }
    // Comes after the change of owner, which may clear the set-user-ID and set-group-ID bits. A
    // failure here does not stop the run.
    if (fchmod(fd_, status.st_mode & 07777) != 0) errno = 0;
  } else {
    // The mask can only be read by setting it, so it is put back at once. With 022 the new file
    // gets 0644 in place of the 0600 that mkstemp gives.
    const mode_t mask = umask(0);
    umask(mask);
    if (fchmod(fd_, static_cast<mode_t>(0666 & ~mask)) != 0) errno = 0;
  }
}

void Output::open() {
  if (kind_ != Kind::direct || fd_ >= 0) return;
  if (socket_) {
    // A socket cannot be opened, only connected to.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address must also hold the terminating zero, so a path that fills the array exactly is
    // refused too.
    if (target_.size() >= sizeof address.sun_path) throw HostError("cannot connect to " + path_ + ": the path is too long");
    std::memcpy(address.sun_path, target_.c_str(), target_.size() + 1);
    // The socket's type is not known beforehand. connect fails with EPROTOTYPE when it differs,
    // and only then is the next type tried.
    for (int type : {SOCK_STREAM, SOCK_SEQPACKET, SOCK_DGRAM}) {
      fd_ = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
      if (fd_ < 0) break;
      if (connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return;
      // Saved because close may change it, and both the message and the test below need the error
      // from connect.
      const int error = errno;
      close(fd_);
      fd_ = -1;
      errno = error;
      if (error != EPROTOTYPE) break;
    }
    throw HostError(describeErrno("cannot connect to " + path_));
  }
  fd_ = ::open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd_ < 0) throw HostError(describeErrno("cannot open " + path_));
}

void Output::rewriteInPlace() {
  // The new contents are complete and on disk in the temporary file; from
  // here to the end, a signal waits, so that the target is never left
  // half written by one.
  SignalBlock block;
  const auto fail = [&](const std::string& what) {
    const std::string message = describeErrno(what) + "; its new contents are in " + temporary_;
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    dropTemporary(slot_);
    committed_ = true;  // the temporary file stays, for the user
    throw HostError(message);
  };
  // Opened without O_TRUNC, so the old length stays until ftruncate below.
  const int target = ::open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (target < 0) fail("cannot rewrite " + path_);
  off_t size = 0;
  if (lseek(fd_, 0, SEEK_SET) != 0) fail("cannot read back " + temporary_);
  std::vector<char> buffer(std::size_t{1} << 20);
  for (;;) {
    const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(target);
      fail("cannot read back " + temporary_);
    }
    if (n == 0) break;
    try {
      writeAll(target, buffer.data(), static_cast<std::size_t>(n), path_);
    } catch (const HostError&) {
      close(target);
      fail("cannot rewrite " + path_);
    }
    size += n;
  }
  if (ftruncate(target, size) != 0 || fsync(target) != 0) {
    close(target);
    fail("cannot rewrite " + path_);
  }
  if (close(target) != 0) fail("cannot rewrite " + path_);
  close(fd_);
  fd_ = -1;
  // Deleted last: until the target is synced and closed, this is the only complete copy of the new
  // contents.
  unlink(temporary_.c_str());
  dropTemporary(slot_);
  committed_ = true;
}

void Output::commit() {
  sink().flush();
  if (kind_ == Kind::replace) {
    if (inPlace_) {
      if (fsync(fd_) != 0) throw HostError(describeErrno("cannot write " + path_));
      rewriteInPlace();
      return;
    }
    const bool synced = fsync(fd_) == 0;
    const bool closed = close(fd_) == 0;
    fd_ = -1;
    if (!synced || !closed) throw HostError(describeErrno("cannot write " + path_));
    {
      // Rename, slot and flag change together, so a signal handler finds the file either still
      // listed or already in place. If the rename fails, committed_ stays false and the destructor
      // deletes the temporary file.
      SignalBlock block;
      if (rename(temporary_.c_str(), target_.c_str()) != 0) throw HostError(describeErrno("cannot replace " + path_));
      dropTemporary(slot_);
      committed_ = true;
    }
    // The rename is only durable once the folder is on disk too.
    const std::size_t slash = target_.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target_.substr(0, slash);
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The new file is already in place, so a folder that cannot be opened or synced is not an
    // error.
    if (dir >= 0) {
      fsync(dir);
      close(dir);
    }
  } else if (kind_ == Kind::direct) {
    const bool closed = close(fd_) == 0;
    fd_ = -1;
    if (!closed) throw HostError(describeErrno("cannot write " + path_));
  }
  committed_ = true;
}

Output::~Output() {
  if (kind_ == Kind::replace && !committed_) {
    if (fd_ >= 0) close(fd_);
    SignalBlock block;
    unlink(temporary_.c_str());
    dropTemporary(slot_);
  } else if (kind_ == Kind::direct && fd_ >= 0) {
    close(fd_);
  }
}

#endif

Sink& Output::sink() {
  if (!sink_) {
    // Must come first: the sink copies the descriptor when it is made, and a direct target has
    // none until it is opened.
    open();
    sink_ = std::make_unique<FileSink>(fd_, path_);
  }
  return *sink_;
}

}  // namespace zolt::host
