#include "follow/live.h"

#include "cells/numbers.h"
#include "cells/shortest.h"
#include "error.h"
#include "follow/source.h"
#include "reader/records.h"
#include "series/scan.h"
#include "series/write.h"

#include <zolt.h>

#include <algorithm>
#include <deque>
#include <limits>
#include <string_view>
#include <vector>

namespace zolt::host {
namespace {

// zolt_stream.h computes through ZOLT: here the library's export, loaded
// at run time as the passes load it.
ZoltFunction loadedZolt = nullptr;
void callLoaded(const float* prices, std::int32_t reserved, std::int32_t count, float* output) {
  loadedZolt(prices, reserved, count, output);
}

}  // namespace
}  // namespace zolt::host

#define ZOLT zolt::host::callLoaded
#include <zolt_stream.h>
#undef ZOLT

namespace zolt::host {

std::uint64_t liveHash(std::uint64_t hash, const char* data, std::size_t size) {
  // FNV-1a, from its offset basis.
  if (hash == 0) hash = 0xcbf29ce484222325ull;
  for (std::size_t k = 0; k < size; ++k) hash = (hash ^ static_cast<unsigned char>(data[k])) * 0x100000001b3ull;
  return hash;
}

void SkippingSink::drain(const char* data, std::size_t size) {
  const std::size_t skipped = std::min(size, skip_);
  if (skipped > 0) {
    hash_ = liveHash(hash_, data, skipped);
    skip_ -= skipped;
    if (skip_ == 0 && hash_ != expected_) fault();
  }
  if (size > skipped) target_.append(std::string_view(data + skipped, size - skipped));
}

void SkippingSink::fault() {
  throw HostError("the rows written as they came differ from those of the whole input (a fault: please report it)");
}

void SkippingSink::finish() {
  flush();
  if (skip_ != 0 || hash_ != expected_) fault();
}

namespace {

constexpr std::size_t looked = LiveSource::looked;  // what the first pass looks at ahead

// Counts and hashes what passes through to the output.
class CountingSink : public Sink {
 public:
  explicit CountingSink(Sink& target) : target_(target) {}
  std::size_t count = 0;
  std::uint64_t hash = 0;

 protected:
  void drain(const char* data, std::size_t size) override {
    count += size;
    hash = liveHash(hash, data, size);
    target_.append(std::string_view(data, size));
  }

 private:
  Sink& target_;
};

// The line a message points at ("prices.csv:12: "), or 0.
std::size_t lineNamed(std::string_view message, const std::string& source) {
  if (message.substr(0, source.size() + 1) != source + ":") return 0;
  std::size_t line = 0;
  std::size_t at = source.size() + 1;
  // Digits past what a size_t holds name no line the reader counted.
  constexpr std::size_t most = (std::numeric_limits<std::size_t>::max() - 9) / 10;
  for (; at < message.size() && message[at] >= '0' && message[at] <= '9' && line <= most; ++at)
    line = 10 * line + static_cast<std::size_t>(message[at] - '0');
  return message.substr(at, 2) == ": " ? line : 0;
}

// The lines of text that ends at a line end.
std::size_t linesIn(std::string_view text) {
  std::size_t lines = 0;
  for (std::size_t k = 0; k < text.size(); ++k)
    lines += text[k] == '\n' || (text[k] == '\r' && (k + 1 == text.size() || text[k + 1] != '\n'));
  return lines;
}

// The bytes above the data rows: what a lone header is written as, and
// where the rows start. A headerless input's first row's line end.
struct Preamble {
  std::size_t size = 0;
  std::string lastEnding = "\n";
  std::string firstRowEnding;
};

Preamble findPreamble(std::string_view prefix, const Scan& scan) {
  std::string text(prefix);
  if (scan.crLines) SwappedLineEnds::swapLineEnds(text.data(), text.size());
  TextView view(text);
  RecordReader reader(view, scan.source, scan.columns.delimiter, 0);
  Record record;
  Preamble preamble;
  std::size_t viewSize = 0;
  const char* const base = view.view(viewSize);
  std::size_t after = scan.columns.headerless ? 0 : 1 + scan.columns.subheaders;  // records from the header on
  while (reader.next(record)) {
    if (record.line >= scan.columns.headerLine) {
      if (after == 0) {
        preamble.firstRowEnding = record.ending;
        break;
      }
      --after;
    }
    preamble.size = static_cast<std::size_t>(record.text.data() - base) + record.text.size() + record.ending.size();
    if (!record.ending.empty()) preamble.lastEnding = record.ending;
  }
  return preamble;
}

class LiveRows {
 public:
  LiveRows(RowScan& rows, Sink& out, const LiveInput& input)
      : rows_(rows), scan_(rows.scan()), columns_(scan_.columns), out_(out), input_(input) {
    decimal_ = columns_.delimiter == ';' ? ',' : '.';
  }

  void setEnding(const std::string& ending) { ending_ = ending; }
  // The lines down to the header, written to `to` ahead of the first row
  // (or by writeHead).
  void setHead(std::string head, Sink& to) {
    head_ = std::move(head);
    headOut_ = &to;
  }
  void writeHead() {
    if (headOut_ == nullptr) return;
    headOut_->append(head_);
    headOut_ = nullptr;
    head_ = std::string();
  }
  void setFirstRowEnding(const std::string& ending) { firstRowEnding_ = ending; }

  // The record's bars into their rows, written once their values are
  // known. False when a series turns out newest first (without --follow).
  bool take(const Record& record) {
    current_.bars.clear();
    for (std::size_t r = taken_; r < scan_.rows; ++r) {
      current_.bars.push_back({scan_.idOf(r), scan_.flags[r], scan_.prices[r]});
      scan_.prices.releaseAfter(r);
      scan_.flags.releaseAfter(r);
      if (scan_.ids.size() != 0) scan_.ids.releaseAfter(r);
    }
    taken_ = scan_.rows;
    scan_.shortRows.clear();
    for (const Bar& bar : current_.bars) {
      if ((bar.flags & Scan::gap) != 0 || !scan_.dated || scan_.series[bar.series].time.direction >= 0) continue;
      if (!input_.follow) return false;
      const std::string series =
          columns_.several() ? " in series '" + scan_.series[bar.series].name + "'" : std::string();
      throw HostError(where(scan_.source, record.line) + "the dates run newest first" + series +
                      ": a file written newest first cannot be followed, as its rows' values depend on the rows "
                      "below them; run zolt on it without --follow");
    }
    checkDecimal(record);
    current_.text = record.text;
    current_.ending = record.ending;
    if (firstRow_ && !record.blank) {
      // The first row of a headerless input comes without its line end.
      if (columns_.headerless) current_.ending = firstRowEnding_;
      firstRow_ = false;
    }
    current_.blank = record.blank;
    current_.fieldCount = record.fieldCount;
    const std::size_t width = columns_.names.size();
    current_.missing = !record.blank && record.fieldCount < width ? width - record.fieldCount : 0;
    if (columns_.zolt != npos && record.fieldCount > columns_.zolt) {
      current_.zoltBegin = record.fields[columns_.zolt].begin;
      current_.zoltEnd = record.fields[columns_.zolt].end;
    }
    if (waiting_.empty() && writable(current_)) {
      write(current_);
      return true;
    }
    waiting_.push_back(current_);
    Row& kept = waiting_.back();
    kept.storage.assign(current_.text);
    kept.storage.append(current_.ending);
    kept.text = std::string_view(kept.storage).substr(0, current_.text.size());
    kept.ending = std::string_view(kept.storage).substr(current_.text.size());
    writeReady();
    return true;
  }

  // Rows are kept back, whatever is known of them, until release(): the
  // rows that came at the start are checked as a whole first.
  void release() {
    held_ = false;
    writeReady();
  }

  // At the end of the input: every row's value is known.
  void end() {
    writeHead();
    ended_ = true;
    if (!committed_) decimal_ = scan_.decimal;
    writeReady();
  }

 private:
  struct Bar {
    std::uint32_t series;
    std::uint8_t flags;
    float price;
  };
  struct Row {
    std::string storage;  // of a row that waits: its text and line end
    std::string_view text, ending;
    bool blank = false;
    std::size_t fieldCount = 0, missing = 0, zoltBegin = 0, zoltEnd = 0;
    std::vector<Bar> bars;
  };

  // The zolt cells are written with the decimal separator the prices
  // show: until one does, with the one the delimiter suggests, and a price
  // that shows the other after a cell was written so is refused.
  void checkDecimal(const Record& record) {
    const char shown = rows_.decimalSoFar();
    settled_ = shown != 0;
    if (shown == 0 || shown == decimal_) return;
    if (committed_) {
      std::string scratch;
      const std::string cell(record.fieldCount > columns_.price ? record.cell(columns_.price, scratch) : "");
      const auto name = [](char c) { return std::string(c == '.' ? "point" : "comma"); };
      throw HostError(where(scan_.source, record.line) + columns_.describe(columns_.price) + ": '" + cell +
                      "' has a decimal " + name(shown) + ", but the rows above, written as they came, have a decimal " +
                      name(decimal_) + ": say which with --decimal");
    }
    decimal_ = shown;
  }

  bool writable(const Row& row) const {
    if (held_) return false;
    if (ended_) return true;
    for (const Bar& bar : row.bars) {
      if ((bar.flags & Scan::gap) != 0) continue;
      // 1.005 is 1005 or 1.005: the delimiter says, or a price that shows it.
      if ((bar.flags & Scan::ambiguous) != 0 && !settled_ && columns_.delimiter != ',') return false;
      // The series' order is known at its second date.
      if (scan_.dated && scan_.series[bar.series].time.direction == 0) return false;
    }
    return true;
  }

  void writeReady() {
    while (!waiting_.empty() && writable(waiting_.front())) {
      write(waiting_.front());
      waiting_.pop_front();
    }
  }

  // The bar's cell, as the second pass writes it: after the delimiter
  // when it goes at the end of the row.
  std::string_view cell(const Bar& bar, bool last) {
    std::size_t size = 0;
    if (last) cell_[size++] = columns_.delimiter;
    if ((bar.flags & Scan::gap) == 0) {
      if (streams_.size() < scan_.series.size()) streams_.resize(scan_.series.size(), zolt_stream{});
      float price = bar.price;
      if ((bar.flags & Scan::ambiguous) != 0) {
        price = resolveAmbiguous(price, (bar.flags & Scan::ambiguousComma) != 0 ? ',' : '.', decimal_);
        committed_ = true;
      }
      float value = 0.0f;
      if (zolt_stream_update(&streams_[bar.series], price, &value) && !isNoValue(value)) {
        committed_ = true;
        const bool quote = decimal_ == columns_.delimiter;
        if (quote) cell_[size++] = '"';
        char* const start = cell_ + size;
        char* const end = writeShortest(start, value);
        if (decimal_ != '.') std::replace(start, end, '.', decimal_);
        size = static_cast<std::size_t>(end - cell_);
        if (quote) cell_[size++] = '"';
      }
    }
    return std::string_view(cell_, size);
  }

  void write(const Row& row) {
    writeHead();
    std::string_view ending = row.ending;
    if (!ending.empty()) ending_ = ending;
    else if (!row.blank) ending = ending_;
    if (row.blank) {
      out_.append(row.text);
      out_.append(ending);
      return;
    }
    const bool last = columns_.zolt == npos;
    out_.append(row.text.substr(0, !columns_.wide.empty() || last || row.fieldCount <= columns_.zolt
                                        ? row.text.size()
                                        : row.zoltBegin));
    if (!columns_.wide.empty()) {
      // A cell for each ticker side by side, in the order of their columns.
      for (const Bar& bar : row.bars) out_.append(cell(bar, true));
    } else if (last) {
      // A row shorter than the header: its cell goes under the zolt column.
      if (row.missing > 0) out_.append(std::string(row.missing, columns_.delimiter));
      out_.append(cell(row.bars.at(0), true));
    } else if (row.fieldCount > columns_.zolt) {
      out_.append(cell(row.bars.at(0), false));
      out_.append(row.text.substr(row.zoltEnd));
    } else {
      out_.append(std::string(columns_.zolt + 1 - row.fieldCount, columns_.delimiter));
      out_.append(cell(row.bars.at(0), false));
    }
    out_.append(ending);
  }

  RowScan& rows_;
  Scan& scan_;
  const Columns& columns_;
  Sink& out_;
  const LiveInput& input_;
  std::vector<zolt_stream> streams_;  // one per series
  std::size_t taken_ = 0;             // bars of scan_ taken into rows
  Row current_;
  std::deque<Row> waiting_;
  std::string ending_ = "\n";
  std::string firstRowEnding_;
  std::string head_;
  Sink* headOut_ = nullptr;  // until the head is written
  bool firstRow_ = true;
  char decimal_ = '.';
  bool settled_ = false;    // a price has shown the decimal separator
  bool committed_ = false;  // a cell was written that depends on it
  bool ended_ = false;
  bool held_ = true;
  char cell_[48 + Sink::slack] = {};
};

}  // namespace

bool runLive(const LiveInput& input, Sink& target, ZoltFunction zolt, LiveRest& rest) {
  loadedZolt = zolt;
  LiveSource source(input);
  // The reading is set up once what has come makes rows the first pass
  // takes, or a refusal that names a line with two more below it (the
  // lines below a header may still change how it is read: yfinance's,
  // one with a quoted line end); the first rows can make no choice the
  // whole input would not (64 KiB of it at the most).
  for (;;) {
    if (!source.gather()) {
      if (input.follow) break;
      // All of it came: written by the two passes, as a file is.
      rest.input = source.rest();
      return false;
    }
    if (source.gathered() >= looked) break;
    try {
      StringSource text{std::string(source.prefix())};
      scanPrices(text, input.source, input.csv, false, "");
      break;
    } catch (const RepeatedDatesError&) {
      // The rows that have come mostly repeat dates: refused as the whole
      // input of those rows is, before anything is written.
      throw;
    } catch (const HostError& error) {
      const std::size_t line = lineNamed(error.what(), input.source);
      if (line != 0 && line + 2 <= linesIn(source.prefix())) break;
    }
  }
  const std::string_view start = source.prefix().substr(0, looked);
  const bool crLines = crLineEnds(start, start.size() < looked);

  CountingSink counting(target);
  SwappingSink swapping(counting);
  Sink& out = crLines ? static_cast<Sink&>(swapping) : counting;
  const auto flush = [&] {
    if (crLines) swapping.flush();
    counting.flush();
    target.flush();
  };
  SwappedLineEnds swapped(source);
  RecordReader reader(crLines ? static_cast<ByteSource&>(swapped) : source, input.source, ',', 0);
  RowScan rows(reader, input.source, input.csv);
  Scan& scan = rows.scan();
  scan.crLines = crLines;
  if (!input.symbol.empty() && !scan.columns.several())
    throw HostError("--symbol: " + input.source +
                    " has no series column (symbol, ticker, name and the like, or one given with --by)");

  // The lines down to the header, as the second pass writes them.
  const Preamble preamble = findPreamble(source.prefix(), scan);
  StringSink head;
  {
    StringSource text{std::string(source.prefix().substr(0, preamble.size))};
    writeRows(text, scan, Values{}, head);
  }
  LiveRows live(rows, out, input);
  live.setHead(std::move(head.text), counting);
  live.setEnding(preamble.lastEnding);
  live.setFirstRowEnding(preamble.firstRowEnding);
  // No row is written until the rows that came at the start have been
  // read and checked as a whole, as the passes check a file of them (rows
  // that repeat dates); from then on, the rows so far are checked before
  // each row is written. The head goes out with the first row.
  bool held = true;
  const auto release = [&] {
    if (!held) return;
    rows.checkSoFar();
    held = false;
    live.release();
  };
  // The first read that goes past what came at the start (which may wait).
  source.beforeRead = [&] {
    release();
    flush();
  };

  Record record;
  try {
    while (rows.next(record)) {
      if (!held) rows.checkSoFar();
      if (live.take(record)) continue;
      // A series newest first: its rows wait for the end of the input.
      flush();
      rest.written = counting.count;
      rest.hash = counting.hash;
      rest.input = source.rest();
      return false;
    }
    source.beforeRead = nullptr;
    rows.finish();
    release();
    live.end();
  } catch (const RepeatedDatesError&) {
    // What is not out yet stays so.
    source.beforeRead = nullptr;
    flush();
    throw;
  } catch (const HostError&) {
    // Every row before the one refused is out, unless the rows so far
    // repeat dates (then those not yet out stay so).
    source.beforeRead = nullptr;
    try {
      release();
      live.writeHead();
    } catch (const RepeatedDatesError&) {
    }
    flush();
    throw;
  }
  flush();
  if (input.ended) input.ended(scan);
  return true;
}

}  // namespace zolt::host
