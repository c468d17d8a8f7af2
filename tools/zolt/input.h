// The input, read twice: a regular file in place (mapped where the
// platform maps files); standard input, a pipe or a FIFO first copied to a
// temporary file that no name points to, so that nothing is left behind
// however the program ends. An input that changes between the passes is
// refused.
#ifndef ZOLT_TOOLS_INPUT_H
#define ZOLT_TOOLS_INPUT_H

#include "reader/source.h"

#include <memory>
#include <string>

namespace zolt::host {

// "-" is standard input. Throws HostError.
std::unique_ptr<ByteSource> openInput(const std::string& path);

}  // namespace zolt::host

#endif
