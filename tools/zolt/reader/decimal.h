// The price column's decimal separator, decided once from all its cells:
// from those that show it, else from the delimiter.
#ifndef ZOLT_TOOLS_READER_DECIMAL_H
#define ZOLT_TOOLS_READER_DECIMAL_H

#include <cstddef>
#include <string>
#include <string_view>

namespace zolt::host {

class DecimalVote {
 public:
  // `forced`: '.' or ',' from --decimal, or 0. `column` names the column
  // for messages.
  DecimalVote(char forced, char delimiter, std::string column)
      : forced_(forced), delimiter_(delimiter), column_(std::move(column)) {}

  // A cell that shows its decimal separator. Throws HostError if it goes
  // against --decimal.
  void decided(char decimal, std::size_t line, std::string_view cell, const std::string& source) {
    if (forced_ != 0 && decimal != forced_) refuseAgainstOption(decimal, line, cell, source);
    Side& side = decimal == '.' ? point_ : comma_;
    if (side.count++ == 0) side.line = line, side.cell = cell;
  }
  // A cell that could be read either way (1.005).
  void ambiguous(std::size_t line, std::string_view cell);
  // The separator the cells have shown so far ('.' or ',', or --decimal's),
  // or 0 while none has: for rows written as they come. Throws as verdict
  // does when they contradict each other.
  char soFar(const std::string& source) const {
    if (forced_ != 0) return forced_;
    if (point_.count > 0 && comma_.count > 0) return verdict(source);
    return point_.count > 0 ? '.' : comma_.count > 0 ? ',' : 0;
  }
  // The separator, once every cell is in. Throws HostError when the cells
  // contradict each other, or when none tells and the delimiter does not.
  char verdict(const std::string& source) const;

 private:
  struct Side {
    std::size_t count = 0, line = 0;
    std::string cell;
  };
  [[noreturn]] void refuseAgainstOption(char decimal, std::size_t line, std::string_view cell,
                                        const std::string& source) const;
  char forced_, delimiter_;
  std::string column_;
  Side point_, comma_;
  std::size_t ambiguousLine_ = 0;
  std::string ambiguousCell_;
};

}  // namespace zolt::host

#endif
