// The input must be UTF-8 (or ASCII) text: other encodings and compressed
// files are told apart by their first bytes and refused with what to do.
#ifndef ZOLT_TOOLS_READER_ENCODING_H
#define ZOLT_TOOLS_READER_ENCODING_H

#include <cstddef>
#include <string>
#include <string_view>

namespace zolt::host {

// Throws HostError if `start`, the input's first bytes, is not UTF-8 text.
void refuseOtherEncodings(std::string_view start, const std::string& source);

// The length of a UTF-8 byte-order mark at the start, or 0.
std::size_t byteOrderMark(std::string_view start);

}  // namespace zolt::host

#endif
