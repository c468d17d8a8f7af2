#include "reader/dialect.h"

#include "error.h"
#include "reader/encoding.h"

namespace zolt::host {
namespace {

// The header's text, handed to a reader as a view: no buffer of the
// reader's own, which would be freed before the per-row arrays are made
// and raise the allocator's threshold for mapping blocks on their own.
class HeaderText : public ByteSource {
 public:
  explicit HeaderText(std::string_view text) : text_(text), size_(text.size()) { text_.append(64, '\0'); }
  std::size_t read(char*, std::size_t) override { return 0; }
  void rewind() override {}
  const char* view(std::size_t& size) override {
    size = size_;
    return text_.data();
  }

 private:
  std::string text_;
  std::size_t size_;
};

}  // namespace

char detectDelimiter(std::string_view line) {
  std::size_t commas = 0, semicolons = 0, tabs = 0;
  bool quoted = false;
  for (char c : line) {
    if (c == '"') quoted = !quoted;
    if (quoted) continue;
    commas += c == ',';
    semicolons += c == ';';
    tabs += c == '\t';
  }
  if (semicolons > commas && semicolons >= tabs) return ';';
  if (tabs > commas && tabs > semicolons) return '\t';
  return ',';
}

Columns readHeader(RecordReader& reader, const std::string& source, const CsvOptions& options) {
  constexpr std::size_t looked = std::size_t{64} << 10;
  const std::string_view start = reader.peek(looked);
  refuseOtherEncodings(start, source);
  const std::size_t bom = byteOrderMark(start);
  const std::size_t headerStart = start.find_first_not_of(" \t\r\n", bom);
  if (headerStart == std::string_view::npos && start.size() < looked) throw HostError(source + ": the input is empty");
  char delimiter = options.delimiter != 0 ? options.delimiter : ',';
  if (options.delimiter == 0 && headerStart != std::string_view::npos)
    delimiter = detectDelimiter(start.substr(headerStart, start.find('\n', headerStart) - headerStart));
  reader.setDelimiter(delimiter);
  reader.setFields(npos);

  Record record;
  do {
    if (!reader.next(record)) throw HostError(source + ": the input is empty");
  } while (record.blank || (record.line == 1 && record.text.substr(bom).find_first_not_of(" \t") == std::string_view::npos));
  // The header's names, without the byte-order mark.
  HeaderText headerText(record.text.substr(record.line == 1 ? bom : 0));
  RecordReader headerReader(headerText, source, delimiter, npos);
  Record header;
  headerReader.next(header);
  Columns columns = findColumns(header, options, where(source, record.line));
  columns.delimiter = delimiter;
  reader.setFields(columns.needed());
  return columns;
}

}  // namespace zolt::host
