// The start of a table: the encoding checked, the delimiter chosen, the
// header found past any blank lines and its columns chosen.
#ifndef ZOLT_TOOLS_READER_DIALECT_H
#define ZOLT_TOOLS_READER_DIALECT_H

#include "reader/columns.h"
#include "reader/options.h"
#include "reader/records.h"

#include <string>
#include <string_view>

namespace zolt::host {

// The candidate delimiter that occurs most often, outside quotes, in the
// line; ',' when there is none (a file of one column).
char detectDelimiter(std::string_view line);

// Reads `reader` (new, at the start of the input) up to and including the
// header, and sets it to split the data rows into the fields the columns
// need. Throws HostError for an input that is not text, is empty, or lacks
// a column.
// With no header line, the first row's text goes to `firstRow`.
Columns readHeader(RecordReader& reader, const std::string& source, const CsvOptions& options,
                   std::string* firstRow = nullptr);

}  // namespace zolt::host

#endif
