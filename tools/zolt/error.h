// The one error the command reports: input it refuses, a library it cannot
// load, an output it cannot write. The message names the file, and the
// line and column where there is one.
#ifndef ZOLT_TOOLS_ERROR_H
#define ZOLT_TOOLS_ERROR_H

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zolt::host {

class HostError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How a message starts that points at a line: "prices.csv:12: ".
inline std::string where(std::string_view source, std::size_t line) {
  return std::string(source) + ":" + std::to_string(line) + ": ";
}

}  // namespace zolt::host

#endif
