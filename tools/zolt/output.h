// Writing the series back out, with the oscillator as a new last column.
#ifndef ZOLT_TOOLS_OUTPUT_H
#define ZOLT_TOOLS_OUTPUT_H

#include "csv.h"

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace zolt::host {

// The heading of the added column.
inline constexpr const char* oscillatorColumn = "zolt";

// The shortest text that reads back as the same float.
std::string formatValue(float value);

// Every row of `table` as it came, followed by the delimiter and its
// oscillator value; the cell is empty for rows the library leaves alone.
void writeTable(std::FILE* out, const PriceTable& table, const std::vector<float>& oscillator);

// Runs `write` on a new file in the folder of `path` and puts it in place
// of `path` only once it is all written, so that no half-written file is
// ever left there. Throws HostError if anything fails.
void writeFileAtomically(const std::string& path, const std::function<void(std::FILE*)>& write);

}  // namespace zolt::host

#endif
