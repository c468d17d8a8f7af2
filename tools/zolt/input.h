// The input file, read twice: a regular file in place; standard input, a
// pipe or a FIFO first copied to a temporary file that no name points to,
// so that nothing is left behind however the program ends.
#ifndef ZOLT_TOOLS_INPUT_H
#define ZOLT_TOOLS_INPUT_H

#include "csv.h"

#include <memory>
#include <string>

namespace zolt::host {

// "-" is standard input.
std::unique_ptr<ByteSource> openInput(const std::string& path);

}  // namespace zolt::host

#endif
