#include "reader/records.h"

#include "error.h"
#include "reader/masks.h"

#include <algorithm>
#include <cstring>

// The steps of next(), each called once from it, are kept in it: a call
// per record for each would cost more than splitting the record.
#if defined(__GNUC__)
#define ZOLT_IN_NEXT __attribute__((always_inline)) inline
#else
#define ZOLT_IN_NEXT inline
#endif

namespace zolt::host {
namespace {

// Member by member: a whole Field built on the stack and copied stalls on
// store forwarding, once per field.
inline void storeField(Record& record, std::size_t index, std::size_t begin, std::size_t end) {
  if (index == record.fields.size()) record.fields.emplace_back();
  Record::Field& field = record.fields[index];
  field.begin = begin;
  field.end = end;
  field.quoted = false;
}

}  // namespace

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string_view Record::quotedCell(const Field& f, std::string& scratch) const {
  // With no doubled quote inside, the text between the quotes as it is.
  if (f.end >= f.begin + 2) {
    const std::string_view inside = text.substr(f.begin + 1, f.end - f.begin - 2);
    if (inside.find('"') == std::string_view::npos) return trimBlanks(inside);
  }
  scratch.clear();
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
  if (data_ != nullptr) {
    viewed_ = true;
    end_ = size;
    eof_ = true;
  } else {
    buffer_.resize(capacity_ + 64);
    data_ = buffer_.data();
  }
}

void RecordReader::tooLong(std::size_t line, bool openQuote) {
  const std::string limit = std::to_string(maxRecord >> 20) + " MiB";
  throw HostError(where(name_, line) + (openQuote ? "a quoted field is still open after " + limit +
                                                        ", the most a record may hold: a quote that is never closed?"
                                                  : "no line end in the first " + limit +
                                                        " of the record, the most a record may hold"));
}

bool RecordReader::fill() {
  if (eof_) return false;
  if (begin_ > 0) {
    std::memmove(buffer_.data(), data_ + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (end_ == capacity_) {
    // One record fills the buffer: room for the longest and its line end.
    if (capacity_ >= maxRecord + 2) tooLong(openQuote_ ? openQuoteLine_ : line_, openQuote_);
    capacity_ = std::min(2 * capacity_, maxRecord + 2);
    buffer_.resize(capacity_ + 64);
  }
  const std::size_t n = source_.read(buffer_.data() + end_, capacity_ - end_);
  data_ = buffer_.data();
  if (n == 0) eof_ = true;
  end_ += n;
  quoteKnown_ = false;
  maskAt_ = npos;
  delimiterAt_ = npos;
  quotedAt_ = npos;
  return n > 0;
}

std::string_view RecordReader::peek(std::size_t size) {
  while (end_ - begin_ < size && !eof_ && (end_ == begin_ || source_.ready())) fill();
  return std::string_view(data_ + begin_, std::min(size, end_ - begin_));
}

// Where the next quote is, looked up once for many records: the records
// before it are split by splitPlain, the one with it by the quoted ways. A
// window of 64 KiB at a time, so that a view is not all touched at once
// and the bytes looked at are still in the cache when they are split; a
// record across the window's end goes the quoted way.
ZOLT_IN_NEXT std::size_t RecordReader::nextQuote() {
  if (!quoteKnown_ || quote_ < begin_) {
    quoteKnown_ = true;
    const std::size_t window = std::min(end_ - begin_, std::size_t{64} << 10);
    const void* quote = std::memchr(data_ + begin_, '"', window);
    quote_ = quote != nullptr ? static_cast<std::size_t>(static_cast<const char*>(quote) - data_) : begin_ + window;
  }
  return quote_;
}

// The masks of the 64-byte block at `block` (counted from data_), kept for
// the records after it: a short record costs a bit scan, not a pass.
ZOLT_IN_NEXT void RecordReader::loadMasks(std::size_t block) {
  if (block != maskAt_ && block != delimiterAt_) {
    maskAt_ = delimiterAt_ = block;
    masksOf(data_ + block, '\n', delimiter_, maskBits_, delimiterBits_);
  }
  if (block != maskAt_) {
    maskAt_ = block;
    maskBits_ = maskOf(data_ + block, '\n');
  }
  if (block != delimiterAt_) {
    delimiterAt_ = block;
    delimiterBits_ = maskOf(data_ + block, delimiter_);
  }
}

const char* RecordReader::findNewline(const char* from, const char* stop) {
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
      return newline < stop ? newline : stop;
    }
    block += 64;
    at = block;
    if (data_ + block >= stop) return stop;
  }
}

// The fields of the record at begin_ that end before `stop` (the next
// quote, or the end of what is read), 64 bytes at a time; once the fields
// wanted are found, only the line end is looked for.
ZOLT_IN_NEXT RecordReader::Split RecordReader::splitPlain(Record& record, const char* const stop) {
  const char* const p = data_ + begin_;
  Split split{0, p, nullptr};
  // Room for the fields wanted, made once: stored below without a check.
  if (record.fields.size() < wanted_ && wanted_ <= 4096) record.fields.resize(wanted_);
  Record::Field* const fields = record.fields.data();
  const bool roomMade = wanted_ <= 4096;
  const char* rest = p;
  if (wanted_ > 0) {
    std::size_t from = begin_;
    std::size_t at = from & ~std::size_t{63};
    for (; data_ + at < stop; at += 64, from = at) {
      loadMasks(at);
      const auto span = static_cast<std::size_t>(stop - (data_ + at));
      const std::uint64_t valid = (span >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << span) - 1) &
                                  (~std::uint64_t{0} << (from - at));
      const std::uint64_t newlines = maskBits_ & valid;
      const std::uint64_t first = newlines & (~newlines + 1);
      std::uint64_t delimiters = delimiterBits_ & valid & (first != 0 ? first - 1 : ~std::uint64_t{0});
      for (; delimiters != 0 && split.count < wanted_; delimiters &= delimiters - 1) {
        const char* const d = data_ + at + lowestBit(delimiters);
        const auto begin = static_cast<std::size_t>(split.field - p), end = static_cast<std::size_t>(d - p);
        if (roomMade) {
          Record::Field& f = fields[split.count++];
          f.begin = begin;
          f.end = end;
          f.quoted = false;
        } else {
          storeField(record, split.count++, begin, end);
        }
        split.field = d + 1;
      }
      if (first != 0) {
        split.end = data_ + at + lowestBit(first);
        return split;
      }
      if (split.count == wanted_) {
        at += 64;
        break;
      }
    }
    rest = data_ + at;
  }
  if (rest < stop) {
    const char* const newline = findNewline(rest, stop);
    if (newline < stop) split.end = newline;
  }
  return split;
}

ZOLT_IN_NEXT void RecordReader::endPlain(Record& record, Split split) {
  const char* const p = data_ + begin_;
  const char* const s = split.end;
  if (split.count < wanted_)
    storeField(record, split.count++, static_cast<std::size_t>(split.field - p), static_cast<std::size_t>(s - p));
  const bool newline = s < data_ + end_;
  std::size_t size = static_cast<std::size_t>(s - p);
  const bool crlf = newline && size > 0 && p[size - 1] == '\r';
  if (crlf) --size;
  record.text = std::string_view(p, size);
  record.ending = !newline ? std::string_view() : crlf ? std::string_view("\r\n") : std::string_view("\n");
  record.line = line_;
  record.fieldCount = split.count;
  if (split.count > 0 && record.fields[split.count - 1].end > size) record.fields[split.count - 1].end = size;
  if (newline) ++line_;
  begin_ = static_cast<std::size_t>(s - data_) + (newline ? 1 : 0);
}

// Just past the quote that closes the field opened at `quote`, or null when
// the buffer ends first; counts the line ends inside.
const char* RecordReader::closingQuote(const char* s, std::size_t opening, std::size_t& newlines,
                                       const char* const cap) {
  const char* const end = data_ + end_;
  for (++s;; ++s) {
    if (s == cap && cap != end) tooLong(opening, true);
    if (s == end) {
      if (!eof_) return nullptr;
      throw HostError(where(name_, opening) + "a quoted field is never closed");
    }
    if (*s == '\n') ++newlines;
    if (*s != '"') continue;
    if (s + 1 == end && !eof_) return nullptr;
    if (s + 1 < end && s[1] == '"') {
      ++s;
      continue;
    }
    return s + 1;
  }
}

// The record at `begin` when it has quotes: they may hold delimiters and
// line ends. False when the buffer ends before the record does.
bool RecordReader::splitQuoted(Record& record, const char* const begin) {
  const char* const end = data_ + end_;
  // A view is looked at no further than the longest record: memory stays
  // bounded, whatever the input.
  const char* const cap =
      viewed_ && static_cast<std::size_t>(end - begin) > maxRecord + 2 ? begin + maxRecord + 2 : end;
  const char* s = begin;
  std::size_t count = 0, newlines = 0;
  for (;;) {
    Record::Field field{static_cast<std::size_t>(s - begin), 0, false};
    if (s < end && *s == '"') {
      const std::size_t opening = line_ + newlines;
      s = closingQuote(s, opening, newlines, cap);
      if (s == nullptr) {
        openQuote_ = true;
        openQuoteLine_ = opening;
        return false;
      }
      field.end = static_cast<std::size_t>(s - begin);
      field.quoted = true;
      while (s < cap && (*s == ' ' || *s == '\r')) ++s;
      if (s == cap && cap != end) tooLong(line_, false);
      if (s == end && !eof_) return false;
      if (s < end && *s != delimiter_ && *s != '\n')
        throw HostError(where(name_, line_ + newlines) + "unexpected '" + std::string(1, *s) +
                        "' after the closing quote of a field that starts on line " + std::to_string(opening));
    } else {
      while (s < cap && *s != delimiter_ && *s != '\n') ++s;
      if (s == cap && cap != end) tooLong(line_, false);
      if (s == end && !eof_) return false;
      field.end = static_cast<std::size_t>(s - begin);
    }
    if (count < wanted_) {
      if (count < record.fields.size()) record.fields[count] = field;
      else record.fields.push_back(field);
    }
    ++count;
    if (s == end || *s != delimiter_) break;
    ++s;
  }
  std::size_t size = static_cast<std::size_t>(s - begin);
  const bool crlf = s < end && size > 0 && begin[size - 1] == '\r';
  if (crlf) --size;
  record.text = std::string_view(begin, size);
  record.ending = s == end ? std::string_view() : crlf ? std::string_view("\r\n") : std::string_view("\n");
  record.fieldCount = std::min(count, wanted_);
  for (std::size_t k = 0; k < record.fieldCount; ++k) record.fields[k].end = std::min(record.fields[k].end, size);
  record.line = line_;
  line_ += newlines + (s < end ? 1 : 0);
  begin_ = static_cast<std::size_t>((s < end ? s + 1 : s) - data_);
  return true;
}

// The end of a quoted record whose line end is at data_[at], its fields
// stored: its text, line and ending, the masks of the block at hand kept
// for the next record, and the next quote where that block shows it.
ZOLT_IN_NEXT void RecordReader::endQuoted(Record& record, const char* const begin, std::size_t at, std::size_t count,
                                          std::size_t lineEnds, std::size_t block, std::uint64_t quotes,
                                          std::uint64_t delimiters, std::uint64_t newlines) {
  std::size_t size = at - static_cast<std::size_t>(begin - data_);
  const bool crlf = size > 0 && begin[size - 1] == '\r';
  if (crlf) --size;
  record.text = std::string_view(begin, size);
  record.ending = crlf ? std::string_view("\r\n") : std::string_view("\n");
  record.fieldCount = std::min(count, wanted_);
  // Only the last field can reach past the text, into a "\r\n".
  if (record.fieldCount > 0) {
    std::size_t& last = record.fields[record.fieldCount - 1].end;
    last = std::min(last, size);
  }
  record.line = line_;
  line_ += lineEnds + 1;
  begin_ = at + 1;
  quotedAt_ = block;
  quoteBits_ = quotes;
  quotedDelimiters_ = delimiters;
  quotedNewlines_ = newlines;
  if (begin_ < block + 64) {
    const std::uint64_t rest = quotes & (~std::uint64_t{0} << (begin_ - block));
    if (rest != 0 && block + lowestBit(rest) < end_) {
      quote_ = block + lowestBit(rest);
      quoteKnown_ = true;
    }
  }
}

// splitQuoted for a record read whole, line end and all, within 4 KiB:
// the same fields, found from the masks of the quotes, delimiters and
// line ends of 64 bytes at a time rather than byte by byte. False, with
// nothing changed, for anything else (a record longer or at the end of
// what is read, something other than a delimiter or a line end after a
// closing quote), which splitQuoted reads.
ZOLT_IN_NEXT bool RecordReader::splitQuotedFast(Record& record, const char* const begin) {
  const auto start = static_cast<std::size_t>(begin - data_);
  const std::size_t limit = std::min(end_, start + 4096);  // positions past it are not looked at
  std::size_t block = start & ~std::size_t{63};
  std::uint64_t quotes = quoteBits_, delimiters = quotedDelimiters_, newlines = quotedNewlines_;
  if (block != quotedAt_) masksOf(data_ + block, '"', delimiter_, '\n', quotes, delimiters, newlines);
  const auto load = [&](std::size_t at) {
    block = at & ~std::size_t{63};
    masksOf(data_ + block, '"', delimiter_, '\n', quotes, delimiters, newlines);
  };
  if (record.fields.size() < wanted_ && wanted_ <= 4096) record.fields.resize(wanted_);
  std::size_t at = start, count = 0, lineEnds = 0;
  for (;;) {
    const std::size_t field = at;
    bool quoted = false;
    if (at < limit && data_[at] == '"') {
      // The closing quote: the first that is not doubled.
      quoted = true;
      ++at;
      for (;;) {
        if (at >= limit) return false;
        if (at >= block + 64) load(at);
        const std::uint64_t after = ~std::uint64_t{0} << (at - block);
        const std::uint64_t bits = quotes & after;
        const std::size_t quote = bits != 0 ? block + lowestBit(bits) : block + 64;
        // Line ends inside quotes are rare: counted only when there are any.
        const std::uint64_t inside = newlines & after & (bits != 0 ? (std::uint64_t{1} << (quote - block)) - 1 : ~std::uint64_t{0});
        if (inside != 0) lineEnds += bitCount(inside);
        if (bits == 0) {
          at = quote;
          continue;
        }
        if (quote + 1 >= limit) return false;
        if (data_[quote + 1] == '"') {
          at = quote + 2;
          continue;
        }
        at = quote + 1;
        break;
      }
    } else {
      // The field's end: the next delimiter or line end.
      for (;;) {
        if (at >= limit) return false;
        if (at >= block + 64) load(at);
        const std::uint64_t bits = (delimiters | newlines) & (~std::uint64_t{0} << (at - block));
        if (bits != 0) {
          at = block + lowestBit(bits);
          if (at >= limit) return false;
          break;
        }
        at = block + 64;
      }
    }
    if (count < wanted_) {
      if (count == record.fields.size()) record.fields.emplace_back();
      Record::Field& f = record.fields[count];
      f.begin = field - start;
      f.end = at - start;
      f.quoted = quoted;
      f.simple = false;
    }
    if (quoted) {
      // Spaces (and a carriage return) may follow the closing quote, then
      // the delimiter or the line end.
      while (at < limit && (data_[at] == ' ' || data_[at] == '\r')) ++at;
      if (at >= limit || (data_[at] != delimiter_ && data_[at] != '\n')) return false;
    }
    ++count;
    if (data_[at] != delimiter_) break;
    ++at;
  }
  // data_[at] is the line end.
  endQuoted(record, begin, at, count, lineEnds, block, quotes, delimiters, newlines);
  return true;
}

// splitQuotedFast for the usual quoted record, in which every quote opens
// a field or closes it just before a delimiter or the line end: what is
// inside quotes is then where an odd number of quotes come before, and
// the delimiters and line end outside them are the record's, found for a
// block of 64 bytes at once. False for any other record, which
// splitQuotedFast reads (the fields it stores meanwhile are stored again).
ZOLT_IN_NEXT bool RecordReader::splitQuotedByParity(Record& record, const char* const begin) {
  const auto start = static_cast<std::size_t>(begin - data_);
  const std::size_t limit = std::min(end_, start + 4096);
  std::size_t block = start & ~std::size_t{63};
  std::uint64_t quotes = quoteBits_, delimiters = quotedDelimiters_, newlines = quotedNewlines_;
  if (block != quotedAt_) masksOf(data_ + block, '"', delimiter_, '\n', quotes, delimiters, newlines);
  if (record.fields.size() < wanted_ && wanted_ <= 4096) record.fields.resize(wanted_);
  std::size_t count = 0, lineEnds = 0, field = start;
  std::uint64_t inside = 0;            // all ones when the block before ends inside quotes
  std::uint64_t before = std::uint64_t{1} << (start - block);  // places a field starts at
  // The field from `field` to the delimiter or line end at `at`.
  const auto store = [&](std::size_t at) {
    if (count < wanted_) {
      if (count == record.fields.size()) record.fields.emplace_back();
      Record::Field& f = record.fields[count];
      f.begin = field - start;
      f.end = at - start;
      // A doubled quote inside quotes sends the record the other way.
      f.quoted = f.simple = data_[field] == '"';
    }
    ++count;
  };
  for (;;) {
    const std::uint64_t from = ~std::uint64_t{0} << (block < start ? start - block : 0);
    const std::uint64_t q = quotes & from;
    const std::uint64_t quoted = prefixXor(q) ^ inside;  // opening quotes and what follows them
    const std::uint64_t ends = newlines & from & ~quoted;
    // The record's part of this block: up to its line end, if it is here.
    const std::uint64_t part = from & (ends != 0 ? (ends ^ (ends - 1)) : ~std::uint64_t{0});
    const std::uint64_t separators = delimiters & part & ~quoted;
    const std::uint64_t opening = q & quoted & part, closing = q & ~quoted & part;
    const std::uint64_t next = static_cast<unsigned char>(data_[block + 64]);
    const std::uint64_t follows =
        (separators | (ends & part)) >> 1 | (next == static_cast<unsigned char>(delimiter_) || next == '\n' ? std::uint64_t{1} << 63 : 0);
    if ((opening & ~(before | separators << 1)) != 0 || (closing & ~follows) != 0) return false;
    const std::uint64_t lines = newlines & part & quoted;
    if (lines != 0) lineEnds += bitCount(lines);
    // With no fields wanted (the rows written again) only the end counts.
    if (wanted_ > 0)
      for (std::uint64_t bits = separators; bits != 0; bits &= bits - 1) {
        const std::size_t at = block + lowestBit(bits);
        store(at);
        field = at + 1;
      }
    if (ends != 0) {
      const std::size_t at = block + lowestBit(ends);
      if (at >= limit) return false;
      store(at);
      endQuoted(record, begin, at, count, lineEnds, block, quotes, delimiters, newlines);
      return true;
    }
    // On to the next block, the record not ended.
    inside = (quoted >> 63) != 0 ? ~std::uint64_t{0} : 0;
    before = (separators >> 63) != 0 ? 1 : 0;
    block += 64;
    if (block >= limit) return false;
    masksOf(data_ + block, '"', delimiter_, '\n', quotes, delimiters, newlines);
  }
}

bool RecordReader::next(Record& record) {
  // What every record gets once read.
  const auto finish = [&] {
    if (record.text.size() > maxRecord) {
      throw HostError(where(name_, record.line) + "a record longer than " + std::to_string(maxRecord >> 20) +
                      " MiB, the most a record may hold");
    }
    // Memory stays bounded: what is read of a view is let go.
    if (viewed_ && begin_ - released_ >= (std::size_t{8} << 20)) {
      released_ = begin_;
      source_.release(released_);
    }
    const std::string_view text = record.text;
    record.blank = (text.empty() || text.front() == ' ' || text.front() == '\t') && trimBlanks(text).empty();
    return true;
  };
  // No fields wanted, and no quote before the line end: the line alone,
  // as splitPlain and endPlain would give it.
  if (wanted_ == 0 && quoteKnown_ && begin_ < quote_) {
    const char* const p = data_ + begin_;
    const char* const stop = data_ + quote_;
    const char* const s = findNewline(p, stop);
    if (s < stop) {
      openQuote_ = false;
      std::size_t size = static_cast<std::size_t>(s - p);
      const bool crlf = size > 0 && p[size - 1] == '\r';
      if (crlf) --size;
      record.text = std::string_view(p, size);
      record.ending = crlf ? std::string_view("\r\n") : std::string_view("\n");
      record.line = line_++;
      record.fieldCount = 0;
      begin_ = static_cast<std::size_t>(s - data_) + 1;
      return finish();
    }
  }
  for (;;) {
    if (begin_ == end_) {
      if (eof_ || !fill()) {
        if (source_.changed()) refuseChangedInput(name_);
        return false;
      }
      continue;
    }
    openQuote_ = false;
    const char* const stop = data_ + nextQuote();
    // A record that starts with a quote has no plain fields before it.
    Split split = stop != data_ + begin_ ? splitPlain(record, stop) : Split{0, data_ + begin_, nullptr};
    if (split.end == nullptr) {
      // A quote in the record, or its end not read yet.
      if (stop < data_ + end_) {
        if (splitQuotedByParity(record, data_ + begin_) || splitQuotedFast(record, data_ + begin_) ||
            splitQuoted(record, data_ + begin_))
          break;
        fill();
        continue;
      }
      if (!eof_) {
        fill();
        continue;
      }
      split.end = data_ + end_;
    }
    endPlain(record, split);
    break;
  }
  return finish();
}

}  // namespace zolt::host
