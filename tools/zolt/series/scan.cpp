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

// A cell's date format; 31/01/2023, which detectDateFormat leaves to the
// column (a cell such as 01/02/2023 could be either), is day first.
DateFormat formatOf(std::string_view cell) {
  const DateFormat format = detectDateFormat(cell);
  std::int64_t micros = 0;
  return format == DateFormat::unknown && readDate(DateFormat::dayFirst, cell, micros) ? DateFormat::dayFirst : format;
}

// The date column (and a separate time column), read into one key per row
// in the format of its first cell.
class DateColumn {
 public:
  DateColumn(const Columns& columns, const std::string& source) : columns_(columns), source_(source) {}
  // How dates written with slashes are read: us or dayFirst.
  void setSlashOrder(DateFormat format) { slashes_ = format; }
  // The format of the first date read, which the rest must have.
  DateFormat format() const { return format_; }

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
    DateFormat format = formatOf(text);
    if (format == DateFormat::us || format == DateFormat::dayFirst) format = slashes_;
    if (format == DateFormat::unknown)
      throw HostError(where(source_, line) + columns_.describe(columns_.date) + ": '" + std::string(text) +
                      "' is not a date zolt reads (2023-01-31, 2023.01.31, 20230131, 01/31/2023, 31/01/2023, "
                      "31.01.2023, Jan 31 2023, 31-Jan-23, 31 Jan 2023, or a Unix time); name the date column with --date, or say --date none");
    reader_.emplace(format);
    format_ = format;
    first_ = text;
    firstLine_ = line;
  }

  const Columns& columns_;
  const std::string& source_;
  std::optional<DateReader> reader_;
  DateFormat format_ = DateFormat::unknown;
  DateFormat slashes_ = DateFormat::us;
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
    for (const std::string& ticker : columns_.tickers) {
      scan_.series.push_back({});
      scan_.series.back().name = ticker;
      if (chart && (chartSymbol.empty() ? scan_.series.size() == 1 : ticker == chartSymbol))
        scan_.chartSeries = scan_.series.size() - 1;
    }
    if (!columns_.several()) scan_.series.push_back({});
    if (chart && !columns_.several()) scan_.chartSeries = 0;
  }

  // `date`: the record's date read ahead, or null.
  void row(const Record& record, const DateRead* date = nullptr) {
    if (columns_.wide.empty()) return bar(record, columns_.price, date);
    // Tickers side by side: a bar of each, in the order of their columns.
    if (record.fieldCount < columns_.names.size())
      throw HostError(where(scan_.source, record.line) + "the row has " + std::to_string(record.fieldCount) +
                      " fields, fewer than the header's " + std::to_string(columns_.names.size()) +
                      ", beside the prices of several tickers");
    for (std::size_t k = 0; k < columns_.wide.size(); ++k) {
      wideSeries_ = static_cast<std::uint32_t>(k);
      bar(record, columns_.wide[k], date);
    }
  }

  // The row's bar in the price column `price`.
  void bar(const Record& record, std::size_t price, const DateRead* date) {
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
    const std::uint32_t id = columns_.series != npos ? seriesOf(record) : wideSeries_;
    if (!columns_.wide.empty()) scan_.ids.push(id);
    std::uint8_t flags = 0;
    if (!readPriceCell(record, price, flags)) {
      scan_.prices.push(0.0f);
      scan_.flags.push(Scan::gap);
      return;
    }
    Series& series = scan_.series[id];
    if (scan_.dated) {
      // The first date is read here, whatever was read ahead: it decides
      // how the rest are read, and the messages about them.
      const std::int64_t key = date != nullptr && date->format == dates_.format() ? date->key : dates_.read(record, dateScratch_);
      if (!scan_.timesHaveClock && key % microsPerDay != 0) scan_.timesHaveClock = true;
      const auto text = [&] { return record.cell(columns_.date, dateScratch_); };
      if (series.time.follow(key, record.line, text, scan_.source, columns_.several() ? &series.name : nullptr)) {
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
  char decimalSoFar() const { return vote_.soFar(scan_.source); }
  void setSlashOrder(DateFormat format) {
    slashOrder_ = format;
    dates_.setSlashOrder(format);
  }
  // Reads records' dates as row() does, for a thread of their own (a
  // column of its own): the format unknown where row() would refuse one.
  ReadDate readDate() const {
    if (!scan_.dated) return {};
    auto dates = std::make_shared<DateColumn>(columns_, scan_.source);
    dates->setSlashOrder(slashOrder_);
    auto scratch = std::make_shared<std::string>();
    const std::size_t date = columns_.date, time = columns_.time;
    // After a date it refuses, the pass reads the rest itself: a column
    // that starts in another format than the pass' refuses them all.
    return [dates, scratch, date, time, refused = false](const Record& record) mutable {
      if (refused || record.fieldCount <= date || (time != npos && record.fieldCount <= time)) return DateRead{};
      try {
        return DateRead{dates->read(record, *scratch), dates->format()};
      } catch (const HostError&) {
        refused = true;
        return DateRead{};
      }
    };
  }

  // Half the rows or more on the date of the row before, with no series
  // column: the rows of several series (two, at the least), sorted by
  // date, which would be read as one. (Ticks with an equal time now and
  // then are one series.)
  void checkRepeatedDates() const {
    const std::size_t bars = scan_.series.empty() ? 0 : scan_.series[0].bars;
    if (!columns_.several() && scan_.dated && sameDates_ >= 2 && sameDates_ * 2 >= bars)
      throw RepeatedDatesError(scan_.source + ": rows repeat dates: if the file holds several series, name the column with --by");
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

  // A column whose first price has a currency sign (Nasdaq's $188.59) is
  // read when every price has that sign; one that mixes is refused.
  void readCurrency(const Record& record, std::size_t price, std::string_view cell) {
    if (signLine_ == 0 && (seenPrice_ || !splitCurrency(cell, sign_, signless_)))
      throw HostError(where(scan_.source, record.line) + columns_.describe(price) + ": '" +
                      std::string(cell) + "' has a currency sign; zolt reads plain numbers, so remove the sign first");
    if (signLine_ == 0) {
      signLine_ = record.line;
    } else if (!splitCurrency(cell, otherSign_, signless_) || otherSign_ != sign_) {
      throw HostError(where(scan_.source, record.line) + columns_.describe(price) + ": '" +
                      std::string(cell) + "' does not have the currency sign " + sign_ + " that line " +
                      std::to_string(signLine_) + " has; remove the signs first");
    }
    readPrice(signless_, price_);
    if (price_.kind == PriceCell::currency || price_.kind == PriceCell::gap) price_.kind = PriceCell::bad;
  }

  // False for a gap.
  bool readPriceCell(const Record& record, std::size_t price, std::uint8_t& flags) {
    const std::string_view cell = record.cell(price, scratch_);
    readPrice(cell, price_, grouped_);
    if (price_.kind == PriceCell::currency) readCurrency(record, price, cell);
    else if (signLine_ != 0 && price_.kind != PriceCell::gap)
      throw HostError(where(scan_.source, record.line) + columns_.describe(price) + ": '" +
                      std::string(cell) + "' has no currency sign, while line " + std::to_string(signLine_) +
                      " has " + sign_ + "; remove the signs first");
    if (price_.kind != PriceCell::gap) seenPrice_ = true;
    switch (price_.kind) {
      case PriceCell::gap:
        return false;
      case PriceCell::currency:
        break;
      case PriceCell::bad:
        throw HostError(where(scan_.source, record.line) + columns_.describe(price) + ": '" +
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
  bool grouped_ = false;  // the price before had thousands grouped
  std::string scratch_, dateScratch_;
  std::size_t sameDates_ = 0;
  bool seenPrice_ = false;
  std::string sign_, otherSign_, signless_;
  std::size_t signLine_ = 0;  // of the first price, when it has a sign
  std::uint32_t wideSeries_ = 0;  // the ticker whose bar is read, side by side
  DateFormat slashOrder_ = DateFormat::us;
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
      if (!c.format) c.format = formatOf(cell);
      const bool readable = *c.format != DateFormat::unknown && *c.format != DateFormat::unix;
      if (k == 0 && first) firstLooksLikeDates = readable;
      const bool slashes = *c.format == DateFormat::us || *c.format == DateFormat::dayFirst;
      c.dates = readable && (readDate(*c.format, cell, micros) ||
                             (slashes && (readDate(DateFormat::us, cell, micros) ||
                                          readDate(DateFormat::dayFirst, cell, micros))));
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

// Dates written 01/02/2023 are read month first when some cell of the
// date column in the input's first 64 KiB has a second number above 12,
// day first when one has a first number above 12; a column with neither
// is refused unless --dayfirst or --monthfirst says which.
DateFormat slashOrder(RecordReader& reader, const Columns& columns, const CsvOptions& options,
                      const std::string& source) {
  if (options.dayOrder != 0) return options.dayOrder == 'd' ? DateFormat::dayFirst : DateFormat::us;
  constexpr std::size_t looked = std::size_t{64} << 10;
  std::string_view ahead = reader.peek(looked);
  if (ahead.size() == looked) ahead = ahead.substr(0, ahead.rfind('\n') + 1);
  TextView text(ahead);
  RecordReader rows(text, source, columns.delimiter, columns.date + 1);
  Record record;
  std::string scratch, sample;
  std::size_t dayFirstLine = 0, monthFirstLine = 0;
  std::string dayFirstCell, monthFirstCell;
  const std::size_t above = reader.line() - 1;  // the peeked rows' first line is 1
  for (;;) {
    try {
      if (!rows.next(record)) break;
    } catch (const HostError&) {
      break;
    }
    if (record.blank || record.fieldCount <= columns.date) continue;
    const std::string_view cell = record.cell(columns.date, scratch);
    std::int64_t micros = 0;
    const DateFormat format = formatOf(cell);
    if (format != DateFormat::us && format != DateFormat::dayFirst) {
      if (sample.empty()) return DateFormat::us;  // not a column of such dates
      continue;
    }
    if (sample.empty()) sample = cell;
    const bool monthFirst = readDate(DateFormat::us, cell, micros), dayFirst = readDate(DateFormat::dayFirst, cell, micros);
    if (monthFirst && !dayFirst && monthFirstLine == 0) monthFirstLine = above + record.line, monthFirstCell = cell;
    if (dayFirst && !monthFirst && dayFirstLine == 0) dayFirstLine = above + record.line, dayFirstCell = cell;
  }
  const std::string context = source + ": " + columns.describe(columns.date) + ": ";
  if (dayFirstLine != 0 && monthFirstLine != 0)
    throw HostError(context + "'" + monthFirstCell + "' on line " + std::to_string(monthFirstLine) +
                    " is month first and '" + dayFirstCell + "' on line " + std::to_string(dayFirstLine) +
                    " day first");
  if (dayFirstLine != 0) return DateFormat::dayFirst;
  if (monthFirstLine != 0 || sample.empty()) return DateFormat::us;
  throw HostError(context + "dates such as '" + sample +
                  "' may be day first or month first, and no day above 12 says which: say --dayfirst or --monthfirst");
}

}  // namespace

namespace {

Scan readScan(RecordReader& reader, const std::string& source, const CsvOptions& options, bool chart,
              const std::string& chartSymbol, const ReadRecordsAhead& ahead);

}  // namespace

Scan scanPrices(ByteSource& file, const std::string& source, const CsvOptions& options, bool chart,
                const std::string& chartSymbol, const ReadRecordsAhead& ahead) {
  std::optional<RecordReader> plain, swappedReader;
  plain.emplace(file, source, ',', 0);
  constexpr std::size_t looked = std::size_t{64} << 10;
  const std::string_view start = plain->peek(looked);
  const bool crLines = crLineEnds(start, start.size() < looked);
  SwappedLineEnds swapped(file);
  if (crLines) {
    // Read again from the start, '\r' and '\n' swapped.
    plain.reset();
    file.rewind();
    swappedReader.emplace(swapped, source, ',', 0);
  }
  RecordReader& reader = crLines ? *swappedReader : *plain;
  Scan scan = readScan(reader, source, options, chart, chartSymbol, ahead);
  scan.crLines = crLines;
  return scan;
}

namespace {

Scan readScan(RecordReader& reader, const std::string& source, const CsvOptions& options, bool chart,
              const std::string& chartSymbol, const ReadRecordsAhead& ahead) {
  Scan scan;
  scan.source = source;
  std::string firstRow;
  scan.columns = readHeader(reader, source, options, &firstRow);
  if (scan.columns.date == npos && options.date.empty())
    scan.columns.date = findDateColumn(reader, scan.columns, source);
  scan.dated = scan.columns.date != npos;
  // Every field, and one more: a row must not have more than the header.
  reader.setFields(scan.columns.names.size() + 1);
  FirstPass pass(scan, options, chart, chartSymbol);
  if (scan.dated) pass.setSlashOrder(slashOrder(reader, scan.columns, options, source));
  Record record;
  if (scan.columns.headerless) {
    // The line read as the header is the first row.
    TextView text(firstRow);
    RecordReader first(text, source, scan.columns.delimiter, scan.columns.names.size() + 1);
    first.next(record);
    record.line = scan.columns.headerLine;
    pass.row(record);
  }
  const std::unique_ptr<RecordsAhead> records = ahead ? ahead(reader, pass.readDate()) : nullptr;
  if (records != nullptr) {
    const DateRead* date = nullptr;
    while (records->next(record, date))
      if (!record.blank) pass.row(record, date);
  } else {
    while (reader.next(record))
      if (!record.blank) pass.row(record);
  }
  if (scan.rows == 0) throw HostError(source + ": the header has no data rows below it");
  pass.checkRepeatedDates();
  scan.decimal = pass.decimal();
  return scan;
}

}  // namespace

struct RowScan::State {
  State(RecordReader& from, const std::string& source, const CsvOptions& given) : reader(from), options(given) {
    scan.source = source;
    scan.columns = readHeader(reader, source, options, &firstRow);
    if (scan.columns.date == npos && options.date.empty())
      scan.columns.date = findDateColumn(reader, scan.columns, source);
    scan.dated = scan.columns.date != npos;
    reader.setFields(scan.columns.names.size() + 1);
    pass.emplace(scan, options, false, noSymbol);
    if (scan.dated) pass->setSlashOrder(slashOrder(reader, scan.columns, options, source));
    firstPending = scan.columns.headerless;
  }

  RecordReader& reader;
  const CsvOptions options;
  const std::string noSymbol;
  Scan scan;
  std::string firstRow;
  bool firstPending = false;
  std::optional<TextView> firstText;
  std::optional<RecordReader> firstReader;
  std::optional<FirstPass> pass;
};

RowScan::RowScan(RecordReader& reader, const std::string& source, const CsvOptions& options)
    : state_(std::make_unique<State>(reader, source, options)) {}

RowScan::~RowScan() = default;

Scan& RowScan::scan() { return state_->scan; }

bool RowScan::next(Record& record) {
  State& s = *state_;
  if (s.firstPending) {
    // The line read as the header is the first row.
    s.firstPending = false;
    s.firstText.emplace(s.firstRow);
    s.firstReader.emplace(*s.firstText, s.scan.source, s.scan.columns.delimiter, s.scan.columns.names.size() + 1);
    s.firstReader->next(record);
    record.line = s.scan.columns.headerLine;
    s.pass->row(record);
    return true;
  }
  if (!s.reader.next(record)) return false;
  if (!record.blank) s.pass->row(record);
  return true;
}

char RowScan::decimalSoFar() const { return state_->pass->decimalSoFar(); }

void RowScan::checkSoFar() const { state_->pass->checkRepeatedDates(); }

void RowScan::finish() {
  State& s = *state_;
  if (s.scan.rows == 0) throw HostError(s.scan.source + ": the header has no data rows below it");
  s.pass->checkRepeatedDates();
  s.scan.decimal = s.pass->decimal();
}

}  // namespace zolt::host
