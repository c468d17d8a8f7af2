#include "library.h"

#include "csv.h"

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace zolt::host {

Library::Library(const std::string& path) {
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* reason = dlerror();
    throw HostError("cannot load the library " + path + ": " + (reason ? reason : "unknown error"));
  }
  // dlsym hands back an object pointer; POSIX guarantees it converts to a
  // function pointer.
  void* symbol = dlsym(handle_, "ZOLT");
  if (symbol == nullptr) {
    dlclose(handle_);
    throw HostError("the library " + path + " has no function ZOLT");
  }
  zolt_ = reinterpret_cast<ZoltFunction>(symbol);
}

Library::~Library() { dlclose(handle_); }

std::string defaultLibraryPath() {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path program = fs::read_symlink("/proc/self/exe", error);
  const fs::path folder = error ? fs::current_path(error) : program.parent_path();
  const fs::path beside = folder / ZOLT_LIBRARY_FILE;
  const fs::path installed = (folder / ZOLT_BIN_TO_LIB_DIR / ZOLT_LIBRARY_FILE).lexically_normal();
  if (!fs::exists(beside, error) && fs::exists(installed, error)) return installed.string();
  return beside.string();
}

}  // namespace zolt::host
