#include "series/scan.h"

#include "cells/dates.h"
#include "cells/numbers.h"
#include "error.h"
#include "reader/decimal.h"
#include "reader/dialect.h"
#include "reader/records.h"
#include "series/ids.h"

#include <optional>

namespace zolt::host {
namespace {

// The date column (and a separate time column), read into one key per row
// in the format of its first cell.
class DateColumn {
 public:
  DateColumn(const Columns& columns, const std::string& source) : columns_(columns), source_(source) {}

  std::int64_t read(const Record& record, std::string& scratch) {
    const std::string_view text = record.cell(columns_.date, scratch);
    if (!reader_) start(text, record.line);
    std::int64_t key = 0;
    if (!reader_->read(text, key))
      throw HostError(where(source_, record.line) + columns_.describe(columns_.date) + ": '" + std::string(text) +
                      "' is not a date written like the first one, '" + first_ + "' on line " +
                      std::to_string(firstLine_));
    if (columns_.time != npos) {
      std::int64_t time = 0;
      const std::string_view clock = record.cell(columns_.time, scratch);
      if (!readTimeOfDay(clock, time))
        throw HostError(where(source_, record.line) + columns_.describe(columns_.time) + ": '" + std::string(clock) +
                        "' is not a time of day");
      key += time;
    }
    return key;
  }

 private:
  void start(std::string_view text, std::size_t line) {
    const DateFormat format = detectDateFormat(text);
    if (format == DateFormat::unknown)
      throw HostError(where(source_, line) + columns_.describe(columns_.date) + ": '" + std::string(text) +
                      "' is not a date zolt reads (2023-01-31, 2023.01.31, 20230131, 01/31/2023, 31.01.2023, "
                      "Jan 31 2023, or a Unix time); name the date column with --date, or say --date none");
    reader_.emplace(format);
    first_ = text;
    firstLine_ = line;
  }

  const Columns& columns_;
  const std::string& source_;
  std::optional<DateReader> reader_;
  std::string first_;
  std::size_t firstLine_ = 0;
};

class FirstPass {
 public:
  FirstPass(Scan& scan, const CsvOptions& options, bool chart, const std::string& chartSymbol)
      : scan_(scan),
        columns_(scan.columns),
        options_(options),
        chart_(chart),
        chartSymbol_(chartSymbol),
        needed_(scan.columns.needed()),
        vote_(options.decimal, scan.columns.delimiter, scan.columns.describe(scan.columns.price)),
        dates_(scan.columns, scan.source) {
    if (columns_.series == npos) scan_.series.push_back({});
    if (chart && columns_.series == npos) scan_.chartSeries = 0;
  }

  void row(const Record& record) {
    if (scan_.rows == options_.maxRows)
      throw HostError(scan_.source + ": more than " + std::to_string(options_.maxRows) +
                      " data rows, the most a series can hold (its length is a 32-bit count)");
    ++scan_.rows;
    if (record.fieldCount < needed_) refuseShortRow(record);
    const std::size_t width = columns_.names.size();
    if (record.fieldCount > width)
      throw HostError(where(scan_.source, record.line) + "the row has more fields than the header's " +
                      std::to_string(width) + ": quote a cell that holds the delimiter (a decimal comma, say)");
    if (record.fieldCount < width) scan_.shortRows.emplace_back(scan_.rows - 1, width - record.fieldCount);
    const std::uint32_t id = columns_.series != npos ? seriesOf(record) : 0;
    std::uint8_t flags = 0;
    if (!readPriceCell(record, flags)) {
      scan_.prices.push(0.0f);
      scan_.flags.push(Scan::gap);
      return;
    }
    Series& series = scan_.series[id];
    if (scan_.dated) {
      const std::int64_t key = dates_.read(record, dateScratch_);
      if (!scan_.timesHaveClock && key % microsPerDay != 0) scan_.timesHaveClock = true;
      const auto text = [&] { return record.cell(columns_.date, dateScratch_); };
      if (series.time.follow(key, record.line, text, scan_.source, columns_.series != npos ? &series.name : nullptr)) {
        flags |= Scan::sameDate;
        ++sameDates_;
      }
      if (id == scan_.chartSeries) scan_.chartTimes.push(key);
    }
    ++series.bars;
    scan_.prices.push(price_.value);
    scan_.flags.push(flags);
  }

  char decimal() const { return vote_.verdict(scan_.source); }

  // Half the rows or more on the date of the row before, with no series
  // column: the rows of several series (two, at the least), sorted by
  // date, which would be read as one. (Ticks with an equal time now and
  // then are one series.)
  void checkRepeatedDates() const {
    const std::size_t bars = scan_.series.empty() ? 0 : scan_.series[0].bars;
    if (columns_.series == npos && scan_.dated && sameDates_ >= 2 && sameDates_ * 2 >= bars)
      throw HostError(scan_.source + ": rows repeat dates: if the file holds several series, name the column with --by");
  }

 private:
  // A row may end before the zolt column, not before a column it is read from.
  void refuseShortRow(const Record& record) const {
    for (std::size_t k : {columns_.price, columns_.series, columns_.date, columns_.time})
      if (k != npos && k >= record.fieldCount)
        throw HostError(where(scan_.source, record.line) + "the row has " + std::to_string(record.fieldCount) +
                        (record.fieldCount == 1 ? " field" : " fields") + ", so nothing in " + columns_.describe(k));
  }

  std::uint32_t seriesOf(const Record& record) {
    const std::string_view name = record.cell(columns_.series, scratch_);
    bool added = false;
    const std::uint32_t id = ids_.idOf(name, added);
    if (added) {
      scan_.series.push_back({});
      scan_.series.back().name = name;
      if (chart_ && (chartSymbol_.empty() ? scan_.series.size() == 1 : name == chartSymbol_)) scan_.chartSeries = id;
    }
    scan_.ids.push(id);
    return id;
  }

  // False for a gap.
  bool readPriceCell(const Record& record, std::uint8_t& flags) {
    const std::string_view cell = record.cell(columns_.price, scratch_);
    readPrice(cell, price_);
    switch (price_.kind) {
      case PriceCell::gap:
        return false;
      case PriceCell::currency:
        throw HostError(where(scan_.source, record.line) + columns_.describe(columns_.price) + ": '" +
                        std::string(cell) + "' has a currency sign; zolt reads plain numbers, so remove the sign first");
      case PriceCell::bad:
        throw HostError(where(scan_.source, record.line) + columns_.describe(columns_.price) + ": '" +
                        std::string(cell) + "' is not a number");
      case PriceCell::ambiguous:
        flags |= Scan::ambiguous | (price_.separator == ',' ? Scan::ambiguousComma : 0);
        vote_.ambiguous(record.line, cell);
        break;
      case PriceCell::decided:
        vote_.decided(price_.decimal, record.line, cell, scan_.source);
        break;
      case PriceCell::number:
        break;
    }
    return true;
  }

  Scan& scan_;
  const Columns& columns_;
  const CsvOptions& options_;
  const bool chart_;
  const std::string& chartSymbol_;
  const std::size_t needed_;
  DecimalVote vote_;
  DateColumn dates_;
  SeriesIds ids_;
  PriceCell price_;
  std::string scratch_, dateScratch_;
  std::size_t sameDates_ = 0;
};

// Text already read, handed to a reader as a view.
class TextView : public ByteSource {
 public:
  explicit TextView(std::string_view text) : text_(text), size_(text.size()) { text_.append(64, '\0'); }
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

// With no column named as a date: the one column (not the prices or the
// series) whose cells in the rows of the input's first 64 KiB all read as
// dates, other than as Unix times, which any count would; npos for none.
// Two such columns, or none while the first column looks like dates, are
// refused. The rows are looked at ahead of the reader, not taken from it.
std::size_t findDateColumn(RecordReader& reader, const Columns& columns, const std::string& source) {
  const std::string context = source + ": ";
  constexpr std::size_t looked = std::size_t{64} << 10;
  std::string_view ahead = reader.peek(looked);
  if (ahead.size() == looked) ahead = ahead.substr(0, ahead.rfind('\n') + 1);  // whole rows only
  TextView text(ahead);
  RecordReader rows(text, source, columns.delimiter, columns.names.size());
  const std::size_t width = columns.names.size();
  struct Candidate {
    std::optional<DateFormat> format;
    bool dates = true;
  };
  std::vector<Candidate> candidates(width);
  bool firstLooksLikeDates = false, first = true;
  Record record;
  std::string scratch;
  for (;;) {
    try {
      if (!rows.next(record)) break;
    } catch (const HostError&) {
      break;  // a row the pass refuses, with its line
    }
    if (record.blank) continue;
    for (std::size_t k = 0; k < width; ++k) {
      Candidate& c = candidates[k];
      if (!c.dates) continue;
      if (k >= record.fieldCount || k == columns.price || k == columns.series || k == columns.zolt) {
        c.dates = false;
        continue;
      }
      const std::string_view cell = record.cell(k, scratch);
      std::int64_t micros = 0;
      if (!c.format) c.format = detectDateFormat(cell);
      const bool readable = *c.format != DateFormat::unknown && *c.format != DateFormat::unix;
      if (k == 0 && first) firstLooksLikeDates = readable;
      c.dates = readable && readDate(*c.format, cell, micros);
    }
    first = false;
  }
  std::vector<std::size_t> found;
  for (std::size_t k = 0; k < width; ++k)
    if (candidates[k].dates && candidates[k].format) found.push_back(k);
  if (found.size() > 1)
    throw HostError(context + "no column is named as a date, and " + columns.describe(found[0]) + " and " +
                    columns.describe(found[1]) + " both hold dates: name the date column with --date (or say --date none)");
  if (found.empty() && firstLooksLikeDates)
    throw HostError(context + "no column is named as a date, and " + columns.describe(0) +
                    " looks like one but does not read as dates throughout: name the date column with --date, "
                    "or say --date none");
  return found.empty() ? npos : found[0];
}

}  // namespace

Scan scanPrices(ByteSource& input, const std::string& source, const CsvOptions& options, bool chart,
                const std::string& chartSymbol) {
  Scan scan;
  scan.source = source;
  RecordReader reader(input, source, ',', 0);
  scan.columns = readHeader(reader, source, options);
  if (scan.columns.date == npos && options.date.empty())
    scan.columns.date = findDateColumn(reader, scan.columns, source);
  scan.dated = scan.columns.date != npos;
  // Every field, and one more: a row must not have more than the header.
  reader.setFields(scan.columns.names.size() + 1);
  FirstPass pass(scan, options, chart, chartSymbol);
  Record record;
  while (reader.next(record))
    if (!record.blank) pass.row(record);
  if (scan.rows == 0) throw HostError(source + ": the header has no data rows below it");
  pass.checkRepeatedDates();
  scan.decimal = pass.decimal();
  return scan;
}

}  // namespace zolt::host
