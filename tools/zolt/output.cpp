#include "output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

mode_t creationMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return static_cast<mode_t>(0666 & ~mask);
}

}  // namespace

void writeFileAtomically(const std::string& path, const std::function<void(std::FILE*)>& write) {
  namespace fs = std::filesystem;
  const fs::path target(path);
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::string temporary = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
  const int fd = mkstemp(temporary.data());
  if (fd < 0) throw HostError(describeErrno("cannot create a file in " + folder.string()));
  std::FILE* file = fdopen(fd, "w");
  if (file == nullptr) {
    close(fd);
    unlink(temporary.c_str());
    throw HostError(describeErrno("cannot write " + temporary));
  }
  try {
    fchmod(fd, creationMode());
    write(file);
  } catch (...) {
    std::fclose(file);
    unlink(temporary.c_str());
    throw;
  }
  const bool written = std::fflush(file) == 0 && std::ferror(file) == 0;
  const int savedErrno = errno;
  if (std::fclose(file) != 0 || !written) {
    if (written == false) errno = savedErrno;
    const std::string message = describeErrno("cannot write " + path);
    unlink(temporary.c_str());
    throw HostError(message);
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    const std::string message = describeErrno("cannot replace " + path);
    unlink(temporary.c_str());
    throw HostError(message);
  }
}

}  // namespace zolt::host
