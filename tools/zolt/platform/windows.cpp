// The platform interface on Windows, through the C run time's descriptors
// and the Win32 calls they lack.
#include "platform/platform.h"

#include "error.h"

#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>

namespace zolt::host::platform {
namespace {

// The errno of a Win32 error, for describe().
int errnoOf(DWORD error) {
  // Callers see only these few reasons; anything not listed becomes EIO. A file that another
  // program holds open without sharing is reported as EACCES.
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    default:
      return EIO;
  }
}

// NUL, CON and the other device names, with or without an extension or a
// folder in front, and \\.\ paths.
bool isDevice(const std::string& path) {
  if (path.rfind("\\\\.\\", 0) == 0) return true;
  std::string name = std::filesystem::path(path).filename().string();
  // Cut at the first dot, so "C:\logs\nul.txt" becomes "nul" and, in capitals, matches NUL.
  // Trailing blanks and colons go as well.
  name = name.substr(0, name.find('.'));
  while (!name.empty() && (name.back() == ' ' || name.back() == ':')) name.pop_back();
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (name == "NUL" || name == "CON" || name == "PRN" || name == "AUX" || name == "CONOUT$") return true;
  // Exactly one digit from 1 to 9 is needed: "com1.log" is a device, while "COM0" and "COM10" are
  // files.
  return name.size() == 4 && (name.rfind("COM", 0) == 0 || name.rfind("LPT", 0) == 0) && name[3] >= '1' &&
         name[3] <= '9';
}

// The final path of a file behind a reparse point, \\?\C:\... as C:\...,
// which every call takes.
std::string finalPath(HANDLE file, const std::string& path) {
  // Only the last part of the path is looked at: a plain file reached through a linked folder
  // keeps the path it was given.
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return path;
  char buffer[4 * MAX_PATH];
  const DWORD n = GetFinalPathNameByHandleA(file, buffer, sizeof buffer, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  // When the buffer is too small, the call returns the size it needs, so a count past the end
  // means there is no usable result and the given path is kept.
  if (n == 0 || n >= sizeof buffer) return path;
  std::string result(buffer, n);
  if (result.rfind("\\\\?\\", 0) == 0 && result.rfind("\\\\?\\UNC\\", 0) != 0) result.erase(0, 4);
  return result;
}

std::string systemMessage(DWORD code) {
  char* text = nullptr;
  // The system allocates the text and stores its address in `text`, which is why LocalFree has to
  // release it. If no message is found, `text` stays null and the number is used instead.
  FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                 nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message = text != nullptr ? text : "error " + std::to_string(code);
  LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  return message;
}

// A descriptor for a handle, or -1 with the handle closed.
int descriptorFor(HANDLE file) {
  if (file == INVALID_HANDLE_VALUE) {
    // GetLastError still holds the reason of the CreateFileA call that made the handle, so callers
    // must pass its result straight in, with no other system call between.
    errno = errnoOf(GetLastError());
    return -1;
  }
  // From here the descriptor owns the handle: closing the descriptor closes both, and CloseHandle
  // must not be called on it as well.
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDWR | _O_BINARY);
  if (fd < 0) CloseHandle(file);
  return fd;
}

}  // namespace

long long readSome(int fd, char* buffer, std::size_t size) {
  // _read takes an unsigned count but returns an int, so the request is capped at 1 GiB, which
  // fits both. A larger `size` simply comes back short.
  return _read(fd, buffer, static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30)));
}

long long writeSome(int fd, const char* data, std::size_t size) {
  return _write(fd, data, static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30)));
}

long long seek(int fd, long long offset) {
  return offset < 0 ? _lseeki64(fd, 0, SEEK_CUR) : _lseeki64(fd, offset, SEEK_SET);
}

// _chsize_s returns an error number, and 0 when it has worked.
bool truncate(int fd, long long size) { return _chsize_s(fd, size) == 0; }
bool sync(int fd) { return _commit(fd) == 0; }
bool close(int fd) { return _close(fd) == 0; }
int duplicate(int fd) { return _dup(fd); }

namespace {

FileId idOf(const BY_HANDLE_FILE_INFORMATION& information) {
  FileId id;
  id.known = true;
  // Anything that is not a folder counts as regular; fileId() has already turned away pipes and
  // consoles by then.
  id.regular = (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  id.device = information.dwVolumeSerialNumber;
  // The two halves make one 64-bit index: high 1 and low 2 give 4294967298. An index is unique
  // only within its volume, hence the serial number as `device`.
  id.inode = (static_cast<unsigned long long>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
  return id;
}

}  // namespace

FileId fileId(int fd) {
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  BY_HANDLE_FILE_INFORMATION information;
  // Pipes and consoles have no file index, so their id stays unknown and equals no other.
  if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK ||
      GetFileInformationByHandle(handle, &information) == 0)
    return FileId();
  return idOf(information);
}

int reserve(int, long long) { return ENOTSUP; }

bool writeAt(int fd, long long offset, const char* data, std::size_t size) {
  // This moves the descriptor's one file position and then writes from it, as two steps. Nothing
  // else may use the same descriptor in between, or the bytes land elsewhere.
  return _lseeki64(fd, offset, SEEK_SET) == offset && writeAll(fd, data, size);
}

bool readAt(int fd, long long offset, char* data, std::size_t size) {
  if (_lseeki64(fd, offset, SEEK_SET) != offset) return false;
  while (size > 0) {
    const long long n = readSome(fd, data, size);
    // The end of the file before `size` bytes is a failure, as in the POSIX version.
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

Stamp stamp(int fd) {
  struct _stat64 status;
  Stamp result;
  if (_fstat64(fd, &status) != 0) return result;
  result.regular = (status.st_mode & _S_IFMT) == _S_IFREG;
  result.size = status.st_size;
  // Whole seconds here, where the POSIX version has nanoseconds: the value serves to compare one
  // stamp with another, not as a time in a fixed unit.
  result.modified = status.st_mtime;
  return result;
}

int openForReading(const std::string& path) { return _open(path.c_str(), _O_RDONLY | _O_BINARY); }

int anonymousFile() {
  char folder[MAX_PATH + 1], name[MAX_PATH + 1];
  // With 0 as its number, GetTempFileNameA picks an unused name and creates an empty file under it
  // to reserve it.
  if (GetTempPathA(sizeof folder, folder) == 0 || GetTempFileNameA(folder, "zlt", 0, name) == 0)
    throw HostError("cannot create a temporary file for standard input");
  // Opens the reserved file again, now with deletion on close, so that it goes when the descriptor
  // is closed or the process ends. No sharing is allowed.
  const HANDLE file = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  const int fd = descriptorFor(file);
  if (fd < 0) {
    // Without a handle nothing deletes on close, so the empty file that reserved the name has to
    // be removed by hand.
    DeleteFileA(name);
    throw HostError(std::string("cannot create the temporary file ") + name);
  }
  return fd;
}

Target examine(const std::string& path) {
  Target target;
  target.path = path;
  // Device names are sorted out before any file call, since opening one would reach the device and
  // not a file.
  if (isDevice(path)) {
    target.kind = Target::device;
    return target;
  }
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    target.kind = Target::folder;
    return target;
  }
  // Asking for no access rights is enough to read the file's details, and it does not clash with a
  // program that has the file open.
  const HANDLE file = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return target;
  target.exists = true;
  BY_HANDLE_FILE_INFORMATION information;
  if (GetFileInformationByHandle(file, &information) != 0) {
    target.links = information.nNumberOfLinks;
    target.id = idOf(information);
  }
  // Needs the handle still open, so it comes before CloseHandle.
  target.path = finalPath(file, path);
  CloseHandle(file);
  return target;
}

// The process and a count make the name; shared for delete, so that a
// console event's handler can remove it while it is open.
int createUnique(std::string& path) {
  // The count separates files made by one process: in process 1234 the third call adds "1234-2".
  // CREATE_NEW refuses a name left over from an earlier process with the same number, and the call
  // then fails with EEXIST instead of overwriting it.
  static std::atomic<int> counter{0};
  path += std::to_string(_getpid()) + "-" + std::to_string(counter++);
  return descriptorFor(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                   nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
}

int createUnnamed(const std::string&) { return -1; }
bool nameUnnamed(int, const std::string&) {
  errno = ENOTSUP;
  return false;
}

// A new file takes its folder's permissions.
void copyAttributes(int, const Target&) {}

int openForWriting(const std::string& path) { return _open(path.c_str(), _O_WRONLY | _O_BINARY); }

int connectSocket(const std::string&) {
  errno = ENOTSUP;
  return -1;
}

bool replaceFile(const std::string& from, const std::string& to) {
  // Without MOVEFILE_COPY_ALLOWED a move to another volume fails instead of turning into a copy,
  // so the temporary file has to be on the volume of its target.
  if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0) return true;
  errno = errnoOf(GetLastError());
  return false;
}

// MOVEFILE_WRITE_THROUGH has done it.
void syncFolder(const std::string&) {}

void removeFile(const char* path) { DeleteFileA(path); }

// Windows has no signal masks; a console event runs its handler on a
// thread of its own, which finds a temporary file listed or not.
SignalHold::SignalHold() {}
SignalHold::~SignalHold() {}

namespace {

void (*cleanupStep)() = nullptr;

// With the default action back in place, raising the signal again ends the program.
extern "C" void onSignal(int signal) {
  if (cleanupStep != nullptr) cleanupStep();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

// FALSE passes the event on to the next handler, in the end the system's own, which ends the
// process. TRUE would count the event as dealt with.
BOOL WINAPI onConsoleEvent(DWORD) {
  if (cleanupStep != nullptr) cleanupStep();
  return FALSE;
}

}  // namespace

void onInterrupt(void (*cleanup)()) {
  cleanupStep = cleanup;
  // Covers events that arrive as neither SIGINT nor SIGTERM, such as the closing of the console
  // window.
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
  for (int signal : {SIGINT, SIGTERM}) std::signal(signal, onSignal);
}

void binaryStandardStreams() {
  // In text mode the run time would turn line ends from \r\n into \n and take a Ctrl+Z byte as the
  // end of input; on output each \n would grow a \r.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
}

void* loadLibrary(const std::string& path, std::string& reason) {
  const HMODULE library = LoadLibraryA(path.c_str());
  if (library == nullptr) reason = systemMessage(GetLastError());
  return reinterpret_cast<void*>(library);
}

void* findSymbol(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void unloadLibrary(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }

std::string programFolder() {
  char path[MAX_PATH * 4];
  const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  // A path too long for the buffer is cut off and reported as the full buffer size, so only a
  // smaller count is a whole path. Otherwise the working directory is used.
  return n > 0 && n < sizeof path ? std::filesystem::path(std::string(path, n)).parent_path().string()
                                  : std::filesystem::current_path().string();
}

unsigned usableProcessors() {
  DWORD_PTR process = 0, system = 0;
  // The mask is 0 when the process has threads in several processor groups; it then says nothing,
  // and 1 is returned.
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) == 0 || process == 0) return 1;
  unsigned count = 0;
  // Each step clears the lowest bit that is set: 1011 becomes 1010, 1000 and then 0, which makes 3
  // processors.
  for (; process != 0; process &= process - 1) ++count;
  return count;
}

// Console events come on a thread of the system's: there is nothing to hold.
std::thread startThread(std::function<void()> work) { return std::thread(std::move(work)); }

// No signal cuts this short. `milliseconds` must not be negative, as the cast would make it an
// enormous wait.
void pause(int milliseconds) { Sleep(static_cast<DWORD>(milliseconds)); }

}  // namespace zolt::host::platform
