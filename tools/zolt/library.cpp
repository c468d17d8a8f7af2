#include "library.h"

#include "csv.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <vector>
#include <system_error>

namespace zolt::host {

namespace fs = std::filesystem;

#if defined(_WIN32)

namespace {

std::string lastError() {
  char* text = nullptr;
  const DWORD code = GetLastError();
  FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                 nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message = text != nullptr ? text : "error " + std::to_string(code);
  LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  return message;
}

}  // namespace

Library::Library(const std::string& path) {
  HMODULE module = LoadLibraryA(path.c_str());
  if (module == nullptr) throw HostError("cannot load the library " + path + ": " + lastError());
  const FARPROC symbol = GetProcAddress(module, "ZOLT");
  if (symbol == nullptr) {
    FreeLibrary(module);
    throw HostError("the library " + path + " has no function ZOLT");
  }
  handle_ = module;
  zolt_ = reinterpret_cast<ZoltFunction>(reinterpret_cast<void (*)()>(symbol));
}

Library::~Library() { FreeLibrary(static_cast<HMODULE>(handle_)); }

static fs::path programFolder() {
  char path[MAX_PATH * 4];
  const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  return n > 0 && n < sizeof path ? fs::path(std::string(path, n)).parent_path() : fs::current_path();
}

#else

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

static fs::path programFolder() {
  std::error_code error;
  const fs::path program = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::current_path() : program.parent_path();
}

#endif

std::unique_ptr<Library> findLibrary(const std::string& option) {
  if (!option.empty()) return std::make_unique<Library>(option);
  const char* variable = std::getenv("ZOLT_LIBRARY");
  if (variable != nullptr && *variable != '\0') {
    try {
      return std::make_unique<Library>(variable);
    } catch (const HostError& error) {
      throw HostError(std::string(error.what()) + " (named by ZOLT_LIBRARY)");
    }
  }
  const fs::path folder = programFolder();
  std::vector<fs::path> places{folder, folder / ZOLT_BIN_TO_LIB_DIR, folder / ".." / "lib"};
#if defined(ZOLT_MULTIARCH)
  places.push_back(folder / ".." / "lib" / ZOLT_MULTIARCH);
#endif
  std::string looked;
  for (const fs::path& place : places) {
    const fs::path candidate = (place / ZOLT_LIBRARY_FILE).lexically_normal();
    std::error_code error;
    if (fs::exists(candidate, error)) return std::make_unique<Library>(candidate.string());
    const std::string name = place.lexically_normal().string();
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
