// CSV records read from a ByteSource a bounded buffer at a time (or from
// its view), each split into as many of its first fields as are wanted.
#ifndef ZOLT_TOOLS_READER_RECORDS_H
#define ZOLT_TOOLS_READER_RECORDS_H

#include "reader/source.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zolt::host {

// Without enclosing spaces and tabs.
std::string_view trimBlanks(std::string_view s);

// One record: its text without the line end, the line end as it came
// ("\n", "\r\n", or "" at the end of the input), and its first fields.
struct Record {
  struct Field {
    std::size_t begin = 0;  // within text, quotes included
    std::size_t end = 0;
    bool quoted = false;
    // Quoted, with no quote between its quotes: what they enclose is the
    // cell, as it stands.
    bool simple = false;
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
    if (f.quoted) return f.simple ? trimBlanks(text.substr(f.begin + 1, f.end - f.begin - 2)) : quotedCell(f, scratch);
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
  // The record's text stays valid until the next call, with at least 64
  // readable bytes after it. Throws HostError for a quote that is never
  // closed, text after a closing quote, or a record over maxRecord.
  bool next(Record& record);
  void setFields(std::size_t fields) { wanted_ = fields; }
  // The line the next record starts on.
  std::size_t line() const { return line_; }
  void setDelimiter(char delimiter) {
    delimiter_ = delimiter;
    delimiterAt_ = npos;
    quotedAt_ = npos;
  }
  // The bytes at the start of the input, up to `size`, without consuming
  // them (of a live input, no more than have come: ByteSource::ready).
  std::string_view peek(std::size_t size);

  // The longest record text, line ends inside quotes included: the buffer
  // stays bounded.
  static constexpr std::size_t maxRecord = std::size_t{16} << 20;

 private:
  struct Split {
    std::size_t count;  // fields stored
    const char* field;  // where the field after them starts
    const char* end;    // the line end, or null if not before the stop
  };
  bool fill();
  std::size_t nextQuote();
  void loadMasks(std::size_t block);
  Split splitPlain(Record& record, const char* stop);
  void endPlain(Record& record, Split split);
  bool splitQuoted(Record& record, const char* begin);
  bool splitQuotedFast(Record& record, const char* begin);
  bool splitQuotedByParity(Record& record, const char* begin);
  void endQuoted(Record& record, const char* begin, std::size_t at, std::size_t count, std::size_t lineEnds,
                 std::size_t block, std::uint64_t quotes, std::uint64_t delimiters, std::uint64_t newlines);
  const char* closingQuote(const char* quote, std::size_t opening, std::size_t& newlines, const char* cap);
  const char* findNewline(const char* from, const char* stop);
  // Throws for a record past maxRecord, keeping why: a quoted field still
  // open (from `line`), or no line end.
  [[noreturn]] void tooLong(std::size_t line, bool openQuote);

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
  std::size_t maskAt_ = npos;  // the block maskBits_ is of, from data_
  std::uint64_t maskBits_ = 0;
  std::size_t delimiterAt_ = npos;  // the same for delimiterBits_
  std::uint64_t delimiterBits_ = 0;
  // The block the masks of splitQuotedFast are of, from data_, kept for
  // the record after.
  std::size_t quotedAt_ = npos;
  std::uint64_t quoteBits_ = 0, quotedDelimiters_ = 0, quotedNewlines_ = 0;
  bool eof_ = false;
  std::size_t line_ = 1;
  // The record being read has a quoted field open at the end of what is
  // read, and where it starts.
  bool openQuote_ = false;
  std::size_t openQuoteLine_ = 0;
};

}  // namespace zolt::host

#endif
