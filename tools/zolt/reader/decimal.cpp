/*
 * Settles a column's decimal separator from what its cells showed: a forced option comes first,
 * then the cells that show their separator, then the delimiter. The tallies come from decided()
 * and ambiguous(), so verdict() is final only after the last cell.
 */
#include "reader/decimal.h"

#include "error.h"

namespace zolt::host {
namespace {

const char* nameOf(char decimal) { return decimal == '.' ? "point" : "comma"; }

}  // namespace

void DecimalVote::refuseAgainstOption(char decimal, std::size_t line, std::string_view cell,
                                      const std::string& source) const {
  throw HostError(where(source, line) + column_ + ": '" + std::string(cell) + "' has a decimal " + nameOf(decimal) +
                  ", which does not fit --decimal " + nameOf(forced_));
}

void DecimalVote::ambiguous(std::size_t line, std::string_view cell) {
  if (ambiguousLine_ == 0) ambiguousLine_ = line, ambiguousCell_ = cell;
}

char DecimalVote::verdict(const std::string& source) const {
  if (forced_ != 0) return forced_;
  if (point_.count > 0 && comma_.count > 0) {
    const bool pointWins = point_.count > comma_.count || (point_.count == comma_.count && point_.line < comma_.line);
    const Side& odd = pointWins ? comma_ : point_;
    const Side& usual = pointWins ? point_ : comma_;
    throw HostError(where(source, odd.line) + column_ + ": '" + odd.cell + "' has a decimal " +
                    nameOf(pointWins ? ',' : '.') + ", but the column's other numbers have a decimal " +
                    nameOf(pointWins ? '.' : ',') + " (first '" + usual.cell + "' on line " +
                    std::to_string(usual.line) + "); say which with --decimal");
  }
  if (point_.count > 0) return '.';
  if (comma_.count > 0) return ',';
  if (ambiguousLine_ != 0) {
    if (delimiter_ == ',') return '.';
    throw HostError(where(source, ambiguousLine_) + column_ + ": cannot tell whether '" + ambiguousCell_ +
                    "' has a decimal separator or a thousands separator, nor can any other number in "
                    "the column; say which with --decimal point or --decimal comma");
  }
  // No cell gave a hint, as with whole numbers only.
  return delimiter_ == ';' ? ',' : '.';
}

}  // namespace zolt::host
