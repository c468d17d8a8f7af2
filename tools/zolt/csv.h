// Reading CSV records from a stream of bytes, a bounded buffer at a time,
// and finding the columns the host needs in the header.
#ifndef ZOLT_TOOLS_CSV_H
#define ZOLT_TOOLS_CSV_H

#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zolt::host {

// Anything that stops the host: bad input, a library it cannot load, an
// output it cannot write. The message names the file, and the line and
// column where there is one.
class HostError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The input, read from its start as many times as needed (a regular file,
// a spooled copy of a pipe, or text in memory).
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to `size` bytes; 0 at the end. Throws HostError on a read error.
  virtual std::size_t read(char* buffer, std::size_t size) = 0;
  virtual void rewind() = 0;
  // All of the input in memory, if the source can map it, with at least
  // 64 readable bytes after its end; null to be read instead.
  virtual const char* view(std::size_t& size) {
    size = 0;
    return nullptr;
  }
  // The view's bytes before `offset` are not needed any more.
  virtual void release(std::size_t offset) { (void)offset; }
};

class StringSource : public ByteSource {
 public:
  explicit StringSource(std::string text) : text_(std::move(text)) {}
  std::size_t read(char* buffer, std::size_t size) override;
  void rewind() override { at_ = 0; }

 private:
  std::string text_;
  std::size_t at_ = 0;
};

inline constexpr std::size_t npos = static_cast<std::size_t>(-1);

// One record: its text without the line end, the line end as it came
// ("\n", "\r\n", or "" at the end of the input), and its first fields.
struct Record {
  struct Field {
    std::size_t begin = 0;  // within text, quotes included
    std::size_t end = 0;
    bool quoted = false;
  };
  std::string_view text;
  std::string_view ending;
  std::size_t line = 0;  // where the record starts, from 1
  bool blank = false;    // nothing but spaces
  // The first fields, as many as the reader was asked for; fewer when the
  // record has fewer.
  std::vector<Field> fields;
  std::size_t fieldCount = 0;

  // The field's contents: without enclosing spaces, and without its quotes
  // and with "" read as one quote when quoted (then held in `scratch`).
  std::string_view cell(std::size_t index, std::string& scratch) const {
    const Field& f = fields[index];
    if (f.quoted) return quotedCell(f, scratch);
    std::size_t begin = f.begin, end = f.end;
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
    while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
    return text.substr(begin, end - begin);
  }

 private:
  std::string_view quotedCell(const Field& field, std::string& scratch) const;
};

class RecordReader {
 public:
  // Splits each record into at most `fields` fields; the rest of it is
  // only scanned for its end.
  RecordReader(ByteSource& source, std::string_view name, char delimiter, std::size_t fields);
  // The next record, blank ones included; false at the end of the input.
  // The record's text stays valid until the next call.
  bool next(Record& record);
  void setFields(std::size_t fields) { wanted_ = fields; }
  void setDelimiter(char delimiter) {
    delimiter_ = delimiter;
    delimiterAt_ = static_cast<std::size_t>(-1);
  }
  // The bytes at the start of the input, up to `size`, without consuming
  // them.
  std::string_view peek(std::size_t size);

  // No record may be longer than this: the buffer stays bounded.
  static constexpr std::size_t maxRecord = std::size_t{16} << 20;

 private:
  bool fill();
  bool splitQuoted(Record& record, const char* begin);
  const char* findNewline(const char* from, const char* stop);

  ByteSource& source_;
  std::string name_;
  char delimiter_;
  std::size_t wanted_;
  std::size_t capacity_ = std::size_t{1} << 20;
  std::vector<char> buffer_;  // capacity_ and 64 bytes more, for reading a block past the end
  const char* data_ = nullptr;  // the buffer, or the source's view
  bool viewed_ = false;
  std::size_t released_ = 0;
  std::size_t begin_ = 0, end_ = 0;
  std::size_t quote_ = 0;  // the first quote at or after begin_, or end_
  bool quoteKnown_ = false;
  std::size_t maskAt_ = static_cast<std::size_t>(-1);  // the block maskBits_ is of, from data_
  std::uint64_t maskBits_ = 0;
  std::size_t delimiterAt_ = static_cast<std::size_t>(-1);  // the same for delimiterBits_
  std::uint64_t delimiterBits_ = 0;
  bool eof_ = false;
  std::size_t line_ = 1;
};

struct CsvOptions {
  // A column name or a 1-based number. Empty price column: the one named
  // close, else close/last, last, price. Empty series column: one named
  // symbol or ticker, if any. Empty date column: one named date, datetime,
  // timestamp, datum or time; "none" takes the rows as they come.
  std::string column;
  std::string by;
  std::string date;
  // ',', ';' or '\t'; 0 picks whichever of them the header row holds most.
  char delimiter = 0;
  // '.', ',' or 0 to decide from the price column's cells.
  char decimal = 0;
  // The most data rows a file may hold.
  std::size_t maxRows = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
};

// The columns of the header the host reads and writes.
struct Columns {
  char delimiter = ',';
  std::vector<std::string> names;  // as written, without enclosing spaces
  std::size_t price = npos;
  std::size_t series = npos;
  std::size_t date = npos;
  std::size_t time = npos;  // a separate time of day, as MetaTrader writes
  std::size_t zolt = npos;  // an earlier run's output column, to replace
  // Fields a data row must be split into to reach all of them.
  std::size_t needed() const;
  std::string describe(std::size_t column) const;
};

// The candidate delimiter that occurs most often, outside quotes, in the
// line; ',' when there is none (a file of one column).
char detectDelimiter(std::string_view line);

// A column name as the host compares it: without enclosing spaces or <>,
// in lower case.
std::string normalName(std::string_view name);

// Finds the columns in `header` (the context names the file and line for
// messages). Throws HostError for a column that is asked for and missing.
Columns findColumns(const Record& header, const CsvOptions& options, const std::string& context);

}  // namespace zolt::host

#endif
