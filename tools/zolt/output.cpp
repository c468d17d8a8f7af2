#include "output.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <zolt.h>

namespace zolt::host {

std::string formatValue(float value) {
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

void writeTable(std::FILE* out, const PriceTable& table, const std::vector<float>& oscillator) {
  std::string line;
  const auto put = [&](std::string_view row, std::string_view cell) {
    line.assign(row);
    line += table.delimiter();
    line += cell;
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), out);
  };
  put(table.header(), oscillatorColumn);
  for (std::size_t i = 0; i < table.rowCount(); ++i)
    put(table.row(i), i < ZOLT_FIRST_INDEX ? std::string() : formatValue(oscillator[i]));
}

namespace {

std::string describeErrno(const std::string& what) { return what + ": " + std::strerror(errno); }

#if defined(_WIN32)

// A new, empty file in `folder`, named uniquely.
std::string createTemporary(const std::string& folder, std::FILE*& file) {
  char name[MAX_PATH];
  if (GetTempFileNameA(folder.c_str(), "zlt", 0, name) == 0)
    throw HostError("cannot create a file in " + folder);
  file = std::fopen(name, "wb");
  if (file == nullptr) {
    DeleteFileA(name);
    throw HostError(describeErrno(std::string("cannot write ") + name));
  }
  return name;
}

bool replace(const std::string& from, const std::string& to) {
  return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

#else

std::string createTemporary(const std::string& folder, std::FILE*& file) {
  std::string name = folder + "/.zolt-XXXXXX";
  const int fd = mkstemp(name.data());
  if (fd < 0) throw HostError(describeErrno("cannot create a file in " + folder));
  // mkstemp makes the file private; give it the mode a new file would get.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, static_cast<mode_t>(0666 & ~mask));
  file = fdopen(fd, "wb");
  if (file == nullptr) {
    close(fd);
    unlink(name.c_str());
    throw HostError(describeErrno("cannot write " + name));
  }
  return name;
}

bool replace(const std::string& from, const std::string& to) { return std::rename(from.c_str(), to.c_str()) == 0; }

#endif

}  // namespace

void writeFileAtomically(const std::string& path, const std::function<void(std::FILE*)>& write) {
  const std::filesystem::path target(path);
  const std::string folder = target.has_parent_path() ? target.parent_path().string() : ".";
  std::FILE* file = nullptr;
  const std::string temporary = createTemporary(folder, file);
  try {
    write(file);
  } catch (...) {
    std::fclose(file);
    std::remove(temporary.c_str());
    throw;
  }
  const bool written = std::fflush(file) == 0 && std::ferror(file) == 0;
  const int writeErrno = errno;
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) {
    if (!written) errno = writeErrno;
    const std::string message = describeErrno("cannot write " + path);
    std::remove(temporary.c_str());
    throw HostError(message);
  }
  if (!replace(temporary, path)) {
    const std::string message = describeErrno("cannot replace " + path);
    std::remove(temporary.c_str());
    throw HostError(message);
  }
}

}  // namespace zolt::host
