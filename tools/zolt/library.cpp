/*
 * Finds the ZOLT library, loads it and looks up its one function. A library named by option, or
 * else by environment variable, is the only one tried; otherwise the folders around the program
 * come first, then the bare file name. Failures surface as HostError.
 */
#include "library.h"

#include "error.h"
#include "platform/platform.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

namespace zolt::host {

namespace fs = std::filesystem;

Library::Library(const std::string& path) {
  std::string reason;
  handle_ = platform::loadLibrary(path, reason);
  if (handle_ == nullptr) throw HostError("cannot load the library " + path + ": " + reason);
  void* const symbol = platform::findSymbol(handle_, "ZOLT");
  if (symbol == nullptr) {
    // A constructor that throws gets no destructor call, so the handle is released here.
    platform::unloadLibrary(handle_);
    throw HostError("the library " + path + " has no function ZOLT");
  }
  zolt_ = reinterpret_cast<ZoltFunction>(symbol);
}

// zolt_ points into the library and must not be called after this.
Library::~Library() { platform::unloadLibrary(handle_); }

std::unique_ptr<Library> findLibrary(const std::string& option) {
  if (!option.empty()) return std::make_unique<Library>(option);
  const char* variable = std::getenv("ZOLT_LIBRARY");
  // Set but empty counts as not set.
  if (variable != nullptr && *variable != '\0') {
    try {
      return std::make_unique<Library>(variable);
    } catch (const HostError& error) {
      throw HostError(std::string(error.what()) + " (named by ZOLT_LIBRARY)");
    }
  }
  const fs::path folder = platform::programFolder();
  std::vector<fs::path> places{folder, folder / ZOLT_BIN_TO_LIB_DIR, folder / ".." / "lib"};
#if defined(ZOLT_MULTIARCH)
  places.push_back(folder / ".." / "lib" / ZOLT_MULTIARCH);
#endif
  std::string looked;
  for (const fs::path& place : places) {
    const fs::path candidate = (place / ZOLT_LIBRARY_FILE).lexically_normal();
    std::error_code error;
    // The first file that exists decides: if it fails to load, the error goes out and later
    // folders are not tried. A folder that cannot be examined counts as lacking it.
    if (fs::exists(candidate, error)) return std::make_unique<Library>(candidate.string());
    const std::string name = place.lexically_normal().string();
    // Places that normalise to one folder, as bin/../lib may twice, are named once.
    if (looked.find(name) == std::string::npos) looked += (looked.empty() ? "" : ", ") + name;
  }
  try {
    return std::make_unique<Library>(ZOLT_LIBRARY_FILE);
  } catch (const HostError& error) {
    throw HostError(std::string(error.what()) + "; it is not in " + looked +
                    " either: name it with --library or ZOLT_LIBRARY");
  }
}

}  // namespace zolt::host
