/*
 * Throws the error for a date that steps against its series' direction, as found by follow() in
 * the header.
 */
#include "series/order.h"

#include "error.h"

namespace zolt::host {

// follow() calls this before it updates lastLine, which therefore still names the previous bar's
// line.
void TimeOrder::refuse(int step, std::size_t line, std::string_view text, const std::string& source,
                       const std::string* series) const {
  // step is the opposite of direction, so one sign words both halves: step 1 means "newer" here
  // and "newest first" above.
  throw HostError(where(source, line) + "the dates go both ways" +
                  (series != nullptr ? " in series '" + *series + "'" : std::string()) + ": '" + std::string(text) +
                  "' is " + (step > 0 ? "newer" : "older") + " than the row on line " + std::to_string(lastLine) +
                  ", but the rows above run " + (step > 0 ? "newest" : "oldest") + " first" +
                  (series == nullptr ? "; if the file holds several series, name the column that tells them "
                                       "apart with --by"
                                     : ""));
}

}  // namespace zolt::host
