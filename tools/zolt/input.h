// The input, read twice: a regular file in place (read a buffer at a
// time); standard input, a pipe or a FIFO first copied to a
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
// The same for a descriptor already open (closed by the source when
// `owned`): a regular file read in place, anything else copied first.
std::unique_ptr<ByteSource> openInput(int fd, bool owned, const std::string& name);
// A copy made elsewhere (a file no name points to, at its start), read as
// openInput reads a regular file; the source closes it.
std::unique_ptr<ByteSource> copiedInput(int fd, const std::string& name);

}  // namespace zolt::host

#endif
