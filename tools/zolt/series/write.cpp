#include "series/write.h"

#include "cells/shortest.h"
#include "error.h"
#include "reader/encoding.h"
#include "reader/records.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

namespace zolt::host {
namespace {

class SecondPass {
 public:
  SecondPass(Scan& scan, CellBlocks& cells, Sink& out)
      : scan_(scan), columns_(scan.columns), cells_(cells), out_(out), delimiter_(1, scan.columns.delimiter) {}

  void record(Record& record) {
    // A byte-order mark on a line of its own before the header.
    if (record.line == 1 && trimBlanks(record.text.substr(byteOrderMark(record.text))).empty()) record.blank = true;
    if (!record.ending.empty()) crlf_ = record.ending.size() == 2;
    else if (!record.blank) record.ending = crlf_ ? "\r\n" : "\n";
    if (record.blank || record.line < columns_.headerLine) {
      out_.append(record.text);
      out_.append(record.ending);
    } else if (header_ && !columns_.headerless) {
      header_ = false;
      subheaders_ = columns_.subheaders;
      out_.append(record.text);
      if (columns_.zolt == npos)
        for (std::size_t k = 0; k < std::max<std::size_t>(columns_.wide.size(), 1); ++k) out_.append(delimiter_ + "zolt");
      out_.append(record.ending);
    } else if (subheaders_ > 0) {
      // yfinance's line of tickers, then its line naming the date column.
      out_.append(record.text);
      if (columns_.zolt == npos && columns_.wide.empty())
        out_.append(delimiter_ + (subheaders_ == 2 ? columns_.ticker : std::string()));
      for (const std::string& ticker : columns_.tickers) out_.append(delimiter_ + (subheaders_ == 2 ? ticker : ""));
      out_.append(record.ending);
      --subheaders_;
    } else {
      header_ = false;
      if (row_ == scan_.rows) changed();
      row(record);
    }
  }

  void finish() {
    if (row_ != scan_.rows) changed();
    out_.flush();
  }

 private:
  [[noreturn]] void changed() const { refuseChangedInput(scan_.source); }

  // The fields the row about to be written lacks, from the first pass.
  std::size_t missingFields() {
    if (nextShort_ == scan_.shortRows.size() || scan_.shortRows[nextShort_].first != row_) return 0;
    return scan_.shortRows[nextShort_++].second;
  }

  // The bar's cell, at `cell` (room for 48 bytes), with the delimiter
  // before it when it goes at the end of the row; returns its size.
  std::size_t zoltCell(char* cell, bool last) {
    if (row_ == blockEnd_) {
      block_ = &cells_.next();
      blockEnd_ = row_ + CellBlock::bars;
    }
    std::size_t size = 0;
    if (last) cell[size++] = columns_.delimiter;
    const std::size_t slot = row_ % CellBlock::bars;
    std::memcpy(cell + size, block_->text[slot], CellBlock::room);
    size += block_->size[slot];
    ++row_;
    return size;
  }

  void row(const Record& record) {
    const bool last = columns_.zolt == npos;
    const std::size_t missing = missingFields();
    if (last && missing == 0 && columns_.wide.empty()) {
      // The record lies in the reader's buffer or view, which have 64
      // readable bytes past their end; its cell and line end are written
      // in place after it.
      out_.appendWithSlack(record.text);
      char* end = out_.room(64);
      end += zoltCell(end, true);
      for (char c : record.ending) *end++ = c;
      out_.wrote(end);
      return;
    }
    char cell[48];
    if (!columns_.wide.empty()) {
      // A cell for each ticker side by side, in the order of their columns.
      out_.append(record.text);
      for (std::size_t k = 0; k < columns_.wide.size(); ++k) out_.append(std::string_view(cell, zoltCell(cell, true)));
      out_.append(record.ending);
      return;
    }
    std::size_t size = zoltCell(cell, last);
    if (last && missing > 0) {
      // A row shorter than the header: its cell goes under the zolt column.
      out_.append(record.text);
      out_.append(std::string(missing, columns_.delimiter));
      out_.append(std::string_view(cell, size));
      out_.append(record.ending);
      return;
    }
    const std::string_view value(cell, size);
    if (record.fieldCount > columns_.zolt) {
      const Record::Field& field = record.fields[columns_.zolt];
      out_.append(record.text.substr(0, field.begin));
      out_.append(value);
      out_.append(record.text.substr(field.end));
    } else {
      out_.append(record.text);
      for (std::size_t k = record.fieldCount; k <= columns_.zolt; ++k) out_.append(delimiter_);
      out_.append(value);
    }
    out_.append(record.ending);
  }

  Scan& scan_;
  const Columns& columns_;
  CellBlocks& cells_;
  Sink& out_;
  const std::string delimiter_;
  bool header_ = true;
  std::size_t subheaders_ = 0;
  std::size_t row_ = 0;  // bars written
  std::size_t blockEnd_ = 0;  // the bar after those of block_
  const CellBlock* block_ = nullptr;
  std::size_t nextShort_ = 0;
  // A last row without a line end gets the one the rows before it have
  // ("\n" or "\r\n").
  bool crlf_ = false;
};

// The cells formatted on the writing thread, a block ahead of the rows.
class FormattedHere : public CellBlocks {
 public:
  FormattedHere(const Scan& scan, const Values& values) : formatter_(scan, values) {}
  const CellBlock& next() override {
    formatter_.next(*block_);
    return *block_;
  }

 private:
  CellFormatter formatter_;
  const std::unique_ptr<CellBlock> block_ = std::make_unique<CellBlock>();
};

}  // namespace

CellFormatter::CellFormatter(const Scan& scan, const Values& values) : scan_(scan), values_(values) {
  // 16 at the least, copies too: two formatters on two threads write
  // their own, which must not share a cache line.
  next_.resize(std::max<std::size_t>(scan.series.size(), 16));
  for (std::size_t k = 0; k < scan.series.size(); ++k) next_[k] = scan.series[k].offset;
}

void CellFormatter::next(CellBlock& into) {
  const std::size_t end = std::min(bar_ + CellBlock::bars, scan_.rows);
  const bool quote = scan_.decimal == scan_.columns.delimiter;
  std::size_t slot = 0;
  for (std::size_t bar = bar_; bar < end; ++bar, ++slot) {
    char* const cell = into.text[slot];
    std::size_t size = 0;
    if (!scan_.isGap(bar)) {
      const float value = values_.values[next_[scan_.idOf(bar)]++];
      if (!isNoValue(value)) {
        if (quote) cell[size++] = '"';
        char* const start = cell + size;
        char* const stop = writeShortest(start, value);
        // A float's text has one point at the most.
        if (scan_.decimal != '.') {
          // Where the oscillator's usual values (0.25, -0.5) have it, else found.
          char* point = start + (*start == '-' ? 2 : 1);
          if (point >= stop || *point != '.') point = std::find(start, stop, '.');
          if (point != stop) *point = scan_.decimal;
        }
        size = static_cast<std::size_t>(stop - cell);
        if (quote) cell[size++] = '"';
      }
    }
    into.size[slot] = static_cast<std::uint8_t>(size);
  }
  bar_ = end;
  std::fill(into.size + slot, into.size + CellBlock::bars, std::uint8_t{0});
}

void CellFormatter::skip() {
  const std::size_t end = std::min(bar_ + CellBlock::bars, scan_.rows);
  for (std::size_t bar = bar_; bar < end; ++bar)
    if (!scan_.isGap(bar)) ++next_[scan_.idOf(bar)];
  bar_ = end;
}

void writeRows(ByteSource& file, Scan& scan, const Values& values, Sink& target, CellBlocks* cells) {
  file.rewind();
  SwappedLineEnds swapped(file);
  SwappingSink swapping(target);
  ByteSource& input = scan.crLines ? static_cast<ByteSource&>(swapped) : file;
  Sink& out = scan.crLines ? static_cast<Sink&>(swapping) : target;
  RecordReader reader(input, scan.source, scan.columns.delimiter,
                      scan.columns.zolt != npos ? scan.columns.zolt + 1 : 0);
  std::optional<FormattedHere> here;
  if (cells == nullptr) cells = &here.emplace(scan, values);
  SecondPass pass(scan, *cells, out);
  Record record;
  while (reader.next(record)) pass.record(record);
  pass.finish();
  if (scan.crLines) target.flush();
}

}  // namespace zolt::host
