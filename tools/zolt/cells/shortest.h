// The zolt cells as written: the shortest text that reads back as the
// same float.
#ifndef ZOLT_TOOLS_CELLS_SHORTEST_H
#define ZOLT_TOOLS_CELLS_SHORTEST_H

#include <string>

namespace zolt::host {

// With `decimal` as the decimal separator.
std::string formatValue(float value, char decimal = '.');
// The same, with a decimal point, as std::to_chars writes it: at `first`,
// which has room for 32 characters; returns the end.
char* writeShortest(char* first, float value);

}  // namespace zolt::host

#endif
