/*
 * Splits a stream of bytes into CSV records and fields, and finds which header columns hold the
 * prices, series, dates and earlier output. RecordReader::next first tries a fast path that turns
 * 64-byte blocks into bit masks, up to the next known quote; a record that reaches that point goes
 * to splitQuoted, which walks it byte by byte. When the bytes run out, fill moves the unfinished
 * record to the front of the buffer and reads more, and the record is split again from its start.
 * findColumns reads a header record through Record::cell and compares names after normalName.
 */
#include "csv.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <initializer_list>
#include <system_error>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zolt::host {

// At the end of the text the minimum is 0, which the reader takes as the end of the input.
std::size_t StringSource::read(char* buffer, std::size_t size) {
  const std::size_t n = std::min(size, text_.size() - at_);
  std::memcpy(buffer, text_.data() + at_, n);
  at_ += n;
  return n;
}

namespace {

// Narrows the view without copying, so the result lives only as long as the bytes of s. A carriage
// return does not count as a blank.
std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Bit k set where s[k] == c, for the 64 bytes at s (which must all be
// readable).
inline std::uint64_t maskOf(const char* s, char c) {
#if defined(__SSE2__)
  const __m128i pattern = _mm_set1_epi8(c);
  std::uint64_t mask = 0;
  for (int k = 0; k < 4; ++k) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16 * k));
    // Each load gives 16 bits, which are shifted to their place among the 64: byte 37 is byte 5 of
    // load 2, so it sets bit 5 + 32 = 37.
    mask |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, pattern))))
            << (16 * k);
  }
  return mask;
#else
  std::uint64_t mask = 0;
  for (unsigned k = 0; k < 64; ++k) mask |= static_cast<std::uint64_t>(s[k] == c) << k;
  return mask;
#endif
}

// maskOf for two characters at once, the bytes loaded once.
inline void masksOf(const char* s, char a, char b, std::uint64_t& maskA, std::uint64_t& maskB) {
#if defined(__SSE2__)
  const __m128i patternA = _mm_set1_epi8(a), patternB = _mm_set1_epi8(b);
  std::uint64_t ma = 0, mb = 0;
  for (int k = 0; k < 4; ++k) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16 * k));
    ma |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, patternA))))
          << (16 * k);
    mb |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, patternB))))
          << (16 * k);
  }
  maskA = ma;
  maskB = mb;
#else
  maskA = maskOf(s, a);
  maskB = maskOf(s, b);
#endif
}

// The mask must not be 0: the builtin's result is undefined then, and the loop would never end.
// Callers test for 0 first.
inline unsigned lowestBit(std::uint64_t mask) {
#if defined(__GNUC__)
  return static_cast<unsigned>(__builtin_ctzll(mask));
#else
  unsigned k = 0;
  while ((mask & 1) == 0) mask >>= 1, ++k;
  return k;
#endif
}

// Member by member: a whole Field built on the stack and copied stalls on
// store forwarding, once per field.
inline void storeField(Record& record, std::size_t index, std::size_t begin, std::size_t end) {
  // Growing by one is enough because callers store fields in order from 0, so index is never
  // beyond fields.size().
  if (index == record.fields.size()) record.fields.emplace_back();
  Record::Field& field = record.fields[index];
  field.begin = begin;
  field.end = end;
  field.quoted = false;
}

std::string where(std::string_view source, std::size_t line) {
  return std::string(source) + ":" + std::to_string(line) + ": ";
}

}  // namespace

std::string_view Record::quotedCell(const Field& f, std::string& scratch) const {
  scratch.clear();
  // Starts after the opening quote and stops before the closing one. For "a""b" with begin 0 and
  // end 6, i takes a at 1, a quote at 2, skips 3, takes b at 4 and stops at 5, which leaves a"b.
  // The result points into scratch, so it is lost when scratch is reused.
  for (std::size_t i = f.begin + 1; i + 1 < f.end; ++i) {
    scratch += text[i];
    if (text[i] == '"') ++i;  // the second of a doubled quote
  }
  return trimBlanks(scratch);
}

RecordReader::RecordReader(ByteSource& source, std::string_view name, char delimiter, std::size_t fields)
    : source_(source), name_(name), delimiter_(delimiter), wanted_(fields) {
  std::size_t size = 0;
  data_ = source.view(size);
  // A view already holds the whole input, so eof_ is set at once and fill never touches the empty
  // buffer_.
  if (data_ != nullptr) {
    viewed_ = true;
    end_ = size;
    eof_ = true;
  } else {
    // The 64 spare bytes let a mask be taken of the block that holds the last byte without reading
    // outside the buffer.
    buffer_.resize(capacity_ + 64);
    data_ = buffer_.data();
  }
}

bool RecordReader::fill() {
  if (eof_) return false;
  // Moves the unfinished record to offset 0 to make room behind it. This overwrites earlier
  // records, so pointers and views into the buffer must be taken anew after a call.
  if (begin_ > 0) {
    std::memmove(buffer_.data(), data_ + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  // Still full after the move means that the unread bytes alone fill the buffer, so only a larger
  // one can help. Resizing may move the storage, hence the new data_.
  if (end_ == capacity_) {
    if (capacity_ > maxRecord)
      throw HostError(where(name_, line_) + "a record longer than " + std::to_string(maxRecord >> 20) +
                      " MiB (a quote that is never closed?)");
    capacity_ *= 2;
    buffer_.resize(capacity_ + 64);
    data_ = buffer_.data();
  }
  const std::size_t n = source_.read(buffer_.data() + end_, capacity_ - end_);
  data_ = buffer_.data();
  if (n == 0) eof_ = true;
  end_ += n;
  // The quote position and both masks are offsets from data_ or bits of bytes that have now moved
  // or been added to. Kept, they would describe the old contents.
  quoteKnown_ = false;
  maskAt_ = npos;
  delimiterAt_ = npos;
  return n > 0;
}

// The newlines of one 64-byte block (counted from data_) are kept for the
// records after it: a short record costs a bit scan, not a pass over it.
const char* RecordReader::findNewline(const char* from, const char* stop) {
  // Blocks start at multiples of 64 from data_, not at from, so that neighbouring records share
  // them. With from at offset 70 the block is 64, and the shift by 6 below hides newlines of
  // earlier records.
  std::size_t at = static_cast<std::size_t>(from - data_);
  std::size_t block = at & ~std::size_t{63};
  for (;;) {
    if (block != maskAt_) {
      maskAt_ = block;
      maskBits_ = maskOf(data_ + block, '\n');
    }
    const std::uint64_t bits = maskBits_ & (~std::uint64_t{0} << (at - block));
    if (bits != 0) {
      const char* const newline = data_ + block + lowestBit(bits);
      // The block may reach past stop, where a newline belongs to a later part or to leftover
      // bytes, so such a hit counts as none.
      return newline < stop ? newline : stop;
    }
    block += 64;
    at = block;
    if (data_ + block >= stop) return stop;
  }
}

// begin_ stays put, so next still returns these bytes. The result is shorter than size when the
// input ends first, and a later fill can invalidate it.
std::string_view RecordReader::peek(std::size_t size) {
  while (end_ - begin_ < size && !eof_) fill();
  return std::string_view(data_ + begin_, std::min(size, end_ - begin_));
}

// The record at `begin` when it has quotes: they may hold delimiters and
// line ends. False when the buffer ends before the record does.
bool RecordReader::splitQuoted(Record& record, const char* const begin) {
  const char* const end = data_ + end_;
  const char* s = begin;
  std::size_t count = 0, newlines = 0;
  for (;;) {
    // Offsets are relative to the record's start, so they stay right for record.text wherever the
    // record lies in the buffer.
    Record::Field field{static_cast<std::size_t>(s - begin), 0, false};
    if (s < end && *s == '"') {
      const std::size_t opening = line_ + newlines;
      for (++s;; ++s) {
        if (s == end) {
          if (!eof_) return false;
          throw HostError(where(name_, opening) + "a quoted field is never closed");
        }
        if (*s == '\n') ++newlines;
        if (*s != '"') continue;
        // A quote in the last byte read may be the first of a doubled pair, which only the next
        // byte can tell. At the end of the input it is the closing one.
        if (s + 1 == end && !eof_) return false;
        if (s + 1 < end && s[1] == '"') {
          ++s;
          continue;
        }
        ++s;
        break;
      }
      field.end = static_cast<std::size_t>(s - begin);
      field.quoted = true;
      while (s < end && (*s == ' ' || *s == '\r')) ++s;
      // What follows the closing quote is not known yet, so it can be neither accepted nor
      // rejected.
      if (s == end && !eof_) return false;
      if (s < end && *s != delimiter_ && *s != '\n')
        throw HostError(where(name_, line_ + newlines) + "unexpected '" + std::string(1, *s) +
                        "' after the closing quote of a field that starts on line " + std::to_string(opening));
    } else {
      while (s < end && *s != delimiter_ && *s != '\n') ++s;
      // Without a delimiter or newline the field may go on in bytes not read yet. A quote inside a
      // field that did not start with one is ordinary text here.
      if (s == end && !eof_) return false;
      field.end = static_cast<std::size_t>(s - begin);
    }
    // Fields beyond wanted_ are still walked, since their quotes decide where the record ends, but
    // they are not stored.
    if (count < wanted_) {
      if (count < record.fields.size()) record.fields[count] = field;
      else record.fields.push_back(field);
    }
    ++count;
    if (s < end && *s == delimiter_) {
      ++s;
      continue;
    }
    break;
  }
  std::size_t size = static_cast<std::size_t>(s - begin);
  const bool crlf = s < end && size > 0 && begin[size - 1] == '\r';
  if (crlf) --size;
  record.text = std::string_view(begin, size);
  record.ending = s == end ? std::string_view() : crlf ? std::string_view("\r\n") : std::string_view("\n");
  record.fieldCount = std::min(count, wanted_);
  // An unquoted last field ran up to the newline and so includes the carriage return; cutting its
  // end to size removes it.
  for (std::size_t k = 0; k < record.fieldCount; ++k) record.fields[k].end = std::min(record.fields[k].end, size);
  record.line = line_;
  // Reader state changes only here, once the record is complete. An earlier return of false leaves
  // line_ and begin_ alone, so the retry counts no line twice.
  line_ += newlines + (s < end ? 1 : 0);
  begin_ = static_cast<std::size_t>((s < end ? s + 1 : s) - data_);
  return true;
}

bool RecordReader::next(Record& record) {
  for (;;) {
    // Taken again on each pass, because fill may have moved or replaced the bytes.
    const char* const p = data_ + begin_;
    const char* const end = data_ + end_;
    if (p == end) {
      if (eof_ || !fill()) return false;
      continue;
    }
    // Where the next quote is, looked up once for many records: the
    // records before it are split here, the one with it in splitQuoted.
    if (!quoteKnown_ || quote_ < begin_) {
      quoteKnown_ = true;
      // A window at a time, so that a view is not all touched at once; a
      // record across the window's end goes the careful way.
      const std::size_t window = std::min(end_ - begin_, std::size_t{1} << 20);
      const void* quote = std::memchr(p, '"', window);
      // Without a quote in the window, its end stands in for one: everything before quote_ is
      // known to be free of quotes, and the record that reaches it is left to splitQuoted, which
      // also handles records without quotes.
      quote_ = quote != nullptr ? static_cast<std::size_t>(static_cast<const char*>(quote) - data_) : begin_ + window;
    }
    const char* const stop = data_ + quote_;
    // The fields' ends and the line end, 64 bytes at a time.
    std::size_t count = 0;
    const char* field = p;
    const char* s = nullptr;
    const char* block = p;
    // Room for the fields wanted, made once: stored below without a check.
    if (record.fields.size() < wanted_ && wanted_ <= 4096) record.fields.resize(wanted_);
    Record::Field* const fields = record.fields.data();
    const bool roomMade = wanted_ <= 4096;
    if (wanted_ > 0) {
      // 64-byte blocks counted from data_, each block's masks kept for the
      // records after it.
      std::size_t from = static_cast<std::size_t>(p - data_);
      std::size_t at = from & ~std::size_t{63};
      for (; data_ + at < stop; at += 64, from = at) {
        // Both masks are usually stale together, so one pass loads them. They part when
        // findNewline has moved on to a later block or setDelimiter has dropped only the delimiter
        // mask; the two checks below then renew the missing one.
        if (at != maskAt_ && at != delimiterAt_) {
          maskAt_ = delimiterAt_ = at;
          masksOf(data_ + at, '\n', delimiter_, maskBits_, delimiterBits_);
        }
        if (at != maskAt_) {
          maskAt_ = at;
          maskBits_ = maskOf(data_ + at, '\n');
        }
        if (at != delimiterAt_) {
          delimiterAt_ = at;
          delimiterBits_ = maskOf(data_ + at, delimiter_);
        }
        const auto span = static_cast<std::size_t>(stop - (data_ + at));
        // Keeps the bits from the record's start up to stop: with from - at = 5 and span = 20,
        // bits 5 to 19. A span of 64 or more is handled apart because shifting by 64 is undefined.
        const std::uint64_t valid = (span >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << span) - 1) &
                                    (~std::uint64_t{0} << (from - at));
        const std::uint64_t newlines = maskBits_ & valid;
        // Isolates the lowest newline; first - 1 then covers the bits before it. With newlines at
        // bits 9 and 30, first is bit 9 and only delimiters at bits 0 to 8 belong to this record.
        const std::uint64_t first = newlines & (~newlines + 1);
        std::uint64_t delimiters = delimiterBits_ & valid & (first != 0 ? first - 1 : ~std::uint64_t{0});
        for (; delimiters != 0 && count < wanted_; delimiters &= delimiters - 1) {
          const char* const d = data_ + at + lowestBit(delimiters);
          if (roomMade) {
            Record::Field& f = fields[count++];
            f.begin = static_cast<std::size_t>(field - p);
            f.end = static_cast<std::size_t>(d - p);
            f.quoted = false;
          } else {
            storeField(record, count++, static_cast<std::size_t>(field - p), static_cast<std::size_t>(d - p));
          }
          field = d + 1;
        }
        if (first != 0) {
          s = data_ + at + lowestBit(first);
          break;
        }
        // This block has no newline for the record, so the search for the line end can start at
        // the next one.
        if (count == wanted_) {
          at += 64;
          break;
        }
      }
      block = data_ + at;
    }
    // The fields wanted are found: only the line end is left to find.
    if (s == nullptr && block < stop) {
      const char* const newline = findNewline(block, stop);
      if (newline < stop) s = newline;
    }
    if (s == nullptr) {
      // A quote in the record, or its end not read yet.
      if (stop < end) {
        // False means the record's end is not in the buffer yet. The bytes added by fill, or the
        // end of the input it finds, let the next pass get further.
        if (splitQuoted(record, p)) break;
        fill();
        continue;
      }
      if (!eof_) {
        fill();
        continue;
      }
      // The last record has no line end, so it stops at the end of the input.
      s = end;
    }
    if (count < wanted_)
      storeField(record, count++, static_cast<std::size_t>(field - p), static_cast<std::size_t>(s - p));
    const bool newline = s < end;
    std::size_t size = static_cast<std::size_t>(s - p);
    const bool crlf = newline && size > 0 && p[size - 1] == '\r';
    if (crlf) --size;
    record.text = std::string_view(p, size);
    record.ending = !newline ? std::string_view() : crlf ? std::string_view("\r\n") : std::string_view("\n");
    record.line = line_;
    // Entries of record.fields past this count may be left from earlier records, so fieldCount,
    // not fields.size(), tells what is valid.
    record.fieldCount = count;
    if (count > 0 && record.fields[count - 1].end > size) record.fields[count - 1].end = size;
    if (newline) ++line_;
    begin_ = static_cast<std::size_t>(s - data_) + (newline ? 1 : 0);
    break;
  }
  // Memory stays bounded: what is read of a view is let go.
  if (viewed_ && begin_ - released_ >= (std::size_t{8} << 20)) {
    released_ = begin_;
    source_.release(released_);
  }
  record.blank = trimBlanks(record.text).empty();
  return true;
}

char detectDelimiter(std::string_view line) {
  std::size_t commas = 0, semicolons = 0, tabs = 0;
  bool quoted = false;
  for (char c : line) {
    // A doubled quote flips the state twice and so leaves it unchanged.
    if (c == '"') quoted = !quoted;
    if (quoted) continue;
    commas += c == ',';
    semicolons += c == ';';
    tabs += c == '\t';
  }
  // A tie with commas goes to the comma, and one between semicolons and tabs to the semicolon:
  // a;b;c,d has two semicolons and one comma, which gives a semicolon.
  if (semicolons > commas && semicolons >= tabs) return ';';
  if (tabs > commas && tabs > semicolons) return '\t';
  return ',';
}

std::string normalName(std::string_view name) {
  name = trimBlanks(name);
  // Blanks are trimmed again inside the brackets, so "< Close >" becomes "close".
  if (name.size() >= 2 && name.front() == '<' && name.back() == '>') name = trimBlanks(name.substr(1, name.size() - 2));
  std::string lower(name);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// Indexes count from 0, so a price in column 4 and a date in column 0 need 5 fields. Columns not
// found are skipped, as npos + 1 would wrap to 0.
std::size_t Columns::needed() const {
  std::size_t n = 0;
  for (std::size_t k : {price, series, date, time, zolt})
    if (k != npos) n = std::max(n, k + 1);
  return n;
}

// The column must be a valid index into names, not npos.
std::string Columns::describe(std::size_t column) const {
  return "column " + std::to_string(column + 1) + " ('" + names[column] + "')";
}

namespace {

std::string listColumns(const std::vector<std::string>& names) {
  std::string list;
  for (const std::string& name : names) {
    if (!list.empty()) list += ", ";
    list += "'" + name + "'";
  }
  return list;
}

std::size_t named(const std::vector<std::string>& normal, std::initializer_list<std::string_view> candidates,
                  std::size_t except = npos) {
  // The order of the candidates outranks that of the columns: for the header price,close the
  // result is 1, as close is tried first. Of equal names the first column wins.
  for (std::string_view candidate : candidates)
    for (std::size_t k = 0; k < normal.size(); ++k)
      if (k != except && normal[k] == candidate) return k;
  return npos;
}

// The column `wanted` names, by name or number, for the option `option`.
std::size_t chosen(const Columns& columns, const std::vector<std::string>& normal, const std::string& wanted,
                   const char* option, const std::string& context) {
  const std::string name = normalName(wanted);
  // Names go before numbers, so a column called 2 is chosen by "2" even if it is not the second.
  for (std::size_t k = 0; k < normal.size(); ++k)
    if (normal[k] == name) return k;
  std::size_t number = 0;
  const auto [end, ec] = std::from_chars(wanted.data(), wanted.data() + wanted.size(), number);
  // The whole text must be a number: "3" gives index 2, while "3x" is reported as an unknown name.
  if (ec != std::errc() || end != wanted.data() + wanted.size())
    throw HostError(context + option + ": no column named '" + wanted + "' (the header has " +
                    listColumns(columns.names) + ")");
  if (number < 1 || number > normal.size())
    throw HostError(context + option + ": no column number " + wanted + ": the header has " +
                    std::to_string(normal.size()) + " columns, numbered from 1");
  return number - 1;
}

}  // namespace

Columns findColumns(const Record& header, const CsvOptions& options, const std::string& context) {
  Columns columns;
  std::string scratch;
  std::vector<std::string> normal;
  for (std::size_t k = 0; k < header.fieldCount; ++k) {
    columns.names.emplace_back(header.cell(k, scratch));
    normal.push_back(normalName(columns.names.back()));
  }
  if (options.column.empty()) {
    columns.price = named(normal, {"close", "close/last", "last", "price"});
    if (columns.price == npos)
      throw HostError(context + "no column named close, close/last, last or price (the header has " +
                      listColumns(columns.names) + "); choose one with --column");
  } else {
    columns.price = chosen(columns, normal, options.column, "--column", context);
  }
  columns.zolt = named(normal, {"zolt"});
  // The price is a real index by now, so equality means the same column and not two missing ones.
  if (columns.zolt == columns.price)
    throw HostError(context + "the price column is 'zolt', the column this program writes; choose another with --column");
  columns.series = options.by.empty() ? named(normal, {"symbol", "ticker"})
                                      : chosen(columns, normal, options.by, "--by", context);
  if (normalName(options.date) != "none") {
    columns.date = options.date.empty() ? named(normal, {"date", "datetime", "timestamp", "datum", "dtyyyymmdd"})
                                        : chosen(columns, normal, options.date, "--date", context);
    // The date column is left out so that it is not also taken as the time of day. If there is no
    // date column, time serves as the date: time,close gives date 0 and no separate time.
    const std::size_t time = named(normal, {"time"}, columns.date);
    if (columns.date == npos) columns.date = time;
    else columns.time = time;
  }
  for (std::size_t k : {columns.series, columns.date, columns.time})
    if (k != npos && (k == columns.price || k == columns.zolt))
      throw HostError(context + columns.describe(k) + " cannot be both the prices or zolt and a " +
                      (k == columns.series ? "series" : "date") + " column");
  return columns;
}

}  // namespace zolt::host
