// The zolt library, loaded at run time and its export found by name, the
// way any host does; and where it is looked for.
#ifndef ZOLT_TOOLS_LIBRARY_H
#define ZOLT_TOOLS_LIBRARY_H

#include "series/compute.h"

#include <memory>
#include <string>

namespace zolt::host {

class Library {
 public:
  // Loads the library at `path` and looks up ZOLT; throws HostError saying
  // which of the two failed.
  explicit Library(const std::string& path);
  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  ZoltFunction zolt() const { return zolt_; }

 private:
  void* handle_ = nullptr;
  ZoltFunction zolt_ = nullptr;
};

// Loads the library from, in this order: `option` (--library); the
// ZOLT_LIBRARY environment variable; beside this program, in its ../lib,
// and (on Linux) ../lib/<multiarch>; the system's library path by name.
// Only the first of these that is given or exists is tried.
std::unique_ptr<Library> findLibrary(const std::string& option);

}  // namespace zolt::host

#endif
