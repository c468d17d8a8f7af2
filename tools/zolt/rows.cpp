/*
 * Reads the price column of a CSV input, runs a function over each series' prices, and writes the
 * input out again with the results as a column. The work takes two passes: scanPrices reads each
 * row once and keeps its price, flags and series id, computeValues turns those into one array of
 * results, and writeRows rewinds the input and pairs its rows with the results. A Scan carries the
 * state from step to step, so the three must run in that order on the same input. Results lie
 * series by series, each in file order, and both later steps find a row's place by a cursor per
 * series. Rows without a price are gaps: they hold no place in that array and get an empty cell.
 */
#include "rows.h"

#include "dates.h"
#include "numbers.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <optional>
#include <unordered_map>

namespace zolt::host {
namespace {

std::string where(const std::string& source, std::size_t line) {
  return source + ":" + std::to_string(line) + ": ";
}

// Input that is not UTF-8 text, told by its first bytes.
void refuseOtherEncodings(std::string_view start, const std::string& source) {
  // The bytes are string_views made with the sv suffix, so the zero bytes inside a signature count
  // towards its length.
  struct Magic {
    std::string_view bytes;
    const char* what;
  };
  using namespace std::string_view_literals;
  // The order matters: the UTF-32 mark begins with the two bytes of the UTF-16 one, so it has to
  // be tried first. The xz literal is in two pieces because a hex escape takes in every hex digit
  // after it, and the 7 would become part of it.
  static const Magic magics[] = {
      {"\xFF\xFE\x00\x00"sv, "UTF-32 text; convert it to UTF-8 first (iconv -f UTF-32 -t UTF-8)"},
      {"\xFF\xFE"sv, "UTF-16 text; convert it to UTF-8 first (iconv -f UTF-16 -t UTF-8)"},
      {"\xFE\xFF"sv, "UTF-16 text; convert it to UTF-8 first (iconv -f UTF-16 -t UTF-8)"},
      {"\x1F\x8B"sv, "gzip-compressed; decompress it first (gzip -dc FILE | zolt)"},
      {"PK\x03\x04"sv, "a zip archive; extract the CSV file from it first"},
      {"BZh"sv, "bzip2-compressed; decompress it first (bzip2 -dc FILE | zolt)"},
      {"\xFD" "7zXZ"sv, "xz-compressed; decompress it first (xz -dc FILE | zolt)"},
      {"\x28\xB5\x2F\xFD"sv, "zstd-compressed; decompress it first (zstd -dc FILE | zolt)"},
  };
  for (const Magic& magic : magics)
    if (start.substr(0, magic.bytes.size()) == magic.bytes) throw HostError(source + ": the input is " + magic.what);
  // Only the bytes looked at ahead are searched. A zero byte is refused in either case; the test
  // below merely picks the message. The bytes 'd' 0 'a' 0 have exactly one zero in each of the
  // first two pairs, which reads as UTF-16.
  const std::size_t nul = start.find('\0');
  if (nul != std::string_view::npos) {
    // Text in UTF-16 without a byte-order mark has a zero in every other byte.
    const bool utf16 = start.size() >= 4 && (start[0] == '\0') != (start[1] == '\0') &&
                       (start[2] == '\0') != (start[3] == '\0');
    throw HostError(source + (utf16 ? ": the input looks like UTF-16 text; convert it to UTF-8 first "
                                      "(iconv -f UTF-16 -t UTF-8)"
                                    : ": the input holds zero bytes: it is not text"));
  }
}

// The decimal separator, decided once for the price column: from the cells
// that show it, and else from the delimiter.
class DecimalVote {
 public:
  // A forced separator of 0 means that none was asked for, and the column decides.
  DecimalVote(char forced, char delimiter, const std::string& column)
      : forced_(forced), delimiter_(delimiter), column_(column) {}

  // Counts a cell that can be read only one way. With a forced separator a contradicting cell
  // fails at once, on its own line, rather than in the verdict.
  void decided(char decimal, std::size_t line, std::string_view cell, const std::string& source) {
    if (forced_ != 0 && decimal != forced_)
      throw HostError(where(source, line) + column_ + ": '" + std::string(cell) + "' has a decimal " +
                      name(decimal) + ", which does not fit --decimal " + name(forced_));
    Side& side = decimal == '.' ? point_ : comma_;
    // The first cell of each side is copied for the error message, since the view passed in does
    // not outlive the row.
    if (side.count++ == 0) side.line = line, side.cell = cell;
  }
  void ambiguous(std::size_t line, std::string_view cell) {
    if (ambiguousLine_ == 0) ambiguousLine_ = line, ambiguousCell_ = cell;
  }

  // Called once every row has voted. A forced separator goes first, then cells that show theirs,
  // then the delimiter; ambiguous cells never outvote a clear one.
  char verdict(const std::string& source) const {
    if (forced_ != 0) return forced_;
    if (point_.count > 0 && comma_.count > 0) {
      // The rarer side is reported as the odd one: with five points and one comma, the message
      // names the comma's line. On a tie the side seen first counts as usual.
      const bool pointWins = point_.count > comma_.count || (point_.count == comma_.count && point_.line < comma_.line);
      const Side& odd = pointWins ? comma_ : point_;
      const Side& usual = pointWins ? point_ : comma_;
      throw HostError(where(source, odd.line) + column_ + ": '" + odd.cell + "' has a decimal " +
                      name(pointWins ? ',' : '.') + ", but the column's other numbers have a decimal " +
                      name(pointWins ? '.' : ',') + " (first '" + usual.cell + "' on line " +
                      std::to_string(usual.line) + "); say which with --decimal");
    }
    if (point_.count > 0) return '.';
    if (comma_.count > 0) return ',';
    if (ambiguousLine_ != 0) {
      // In a comma-delimited file the point is taken as the decimal separator; with other
      // delimiters an ambiguous cell alone is not enough to go on.
      if (delimiter_ == ',') return '.';
      throw HostError(where(source, ambiguousLine_) + column_ + ": cannot tell whether '" + ambiguousCell_ +
                      "' has a decimal separator or a thousands separator, nor can any other number in "
                      "the column; say which with --decimal point or --decimal comma");
    }
    // No cell had a separator at all, so the prices read the same either way. The answer still
    // sets how results are written.
    return delimiter_ == ';' ? ',' : '.';
  }

 private:
  struct Side {
    std::size_t count = 0, line = 0;
    std::string cell;
  };
  static const char* name(char decimal) { return decimal == '.' ? "point" : "comma"; }
  char forced_, delimiter_;
  std::string column_;
  Side point_, comma_;
  std::size_t ambiguousLine_ = 0;
  std::string ambiguousCell_;
};

// A few bytes each, mostly: compared here rather than through memcmp.
inline bool sameText(const std::string& a, std::string_view b) {
  // Equal sizes let the loop index both strings by one counter.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < b.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// A quiet NaN with a payload of its own, which marks a bar that has no result. It is told from
// other NaNs by its exact bits.
constexpr std::uint32_t noValueBits = 0x7FC0DEADu;

// The bits are copied, not converted: a cast would give the number's value as a float.
float noValue() {
  float value;
  std::memcpy(&value, &noValueBits, sizeof value);
  return value;
}

// A newest-first series into oldest-first order, and back. Runs of equal
// dates keep their file order either way; sameDate(p) says whether the
// bar at file position p has the date of the one before it.
template <class T, class SameDate>
void toOldestFirst(T* a, std::size_t m, SameDate sameDate) {
  // After the full reversal each run of equal dates is backwards, so each is reversed once more.
  // Bars a b c d dated 3 3 2 1 become d c b a, then d c a b.
  std::reverse(a, a + m);
  std::size_t start = 0;
  // Position q now holds file position m - 1 - q and its neighbour q - 1 holds m - q, so
  // sameDate(m - q) tells whether the two share a date.
  for (std::size_t q = 1; q < m; ++q)
    if (!sameDate(m - q)) std::reverse(a + start, a + q), start = q;
  std::reverse(a + start, a + m);
}

// Undoes toOldestFirst. Once reversed, the runs stand at their file positions again, so sameDate
// takes p directly: d c a b becomes b a c d, then a b c d.
template <class T, class SameDate>
void toFileOrder(T* a, std::size_t m, SameDate sameDate) {
  std::reverse(a, a + m);
  std::size_t start = 0;
  for (std::size_t p = 1; p < m; ++p)
    if (!sameDate(p)) std::reverse(a + start, a + p), start = p;
  std::reverse(a + start, a + m);
}

}  // namespace

// Compares bits because a NaN is unequal even to itself under ==.
bool isNoValue(float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits == noValueBits;
}

// The first pass: settles delimiter, columns, date format and decimal separator, and stores one
// price and one flags entry per data row, gaps included. Those arrays are indexed by row later, so
// every path that accepts a row must push to both.
Scan scanPrices(ByteSource& input, const std::string& source, const CsvOptions& options, bool chart,
                const std::string& chartSymbol) {
  Scan scan;
  scan.source = source;
  // The delimiter is not known yet, so the reader starts with a placeholder. That is harmless
  // because peek consumes nothing and the real one is set before the first record is read.
  RecordReader reader(input, source, ',', 0);
  const std::string_view start = reader.peek(std::size_t{64} << 10);
  refuseOtherEncodings(start, source);
  const std::size_t bom = start.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
  // Leading blank lines and the byte-order mark are stepped over, so that the delimiter is judged
  // from the header's own line.
  const std::size_t headerStart = start.find_first_not_of(" \t\r\n", bom);
  // A full look ahead that is all blank proves nothing about what follows it; the loop below then
  // finds the header or the end.
  if (headerStart == std::string_view::npos && start.size() < (std::size_t{64} << 10))
    throw HostError(source + ": the input is empty");
  // A delimiter from the options wins. If the header's line end is not within the look ahead, the
  // count passed to substr is huge and is cut to what there is.
  const char delimiter =
      options.delimiter != 0 || headerStart == std::string_view::npos
          ? (options.delimiter != 0 ? options.delimiter : ',')
          : detectDelimiter(start.substr(headerStart, start.find('\n', headerStart) - headerStart));
  reader.setDelimiter(delimiter);
  reader.setFields(npos);

  Record record;
  // Skips to the first line with text. A first line of just a byte-order mark and blanks needs its
  // own test, as the mark keeps it from counting as blank.
  do {
    if (!reader.next(record)) throw HostError(source + ": the input is empty");
  } while (record.blank || (record.line == 1 && record.text.substr(bom).find_first_not_of(" \t") == std::string_view::npos));
  // The header's names, without the byte-order mark.
  StringSource headerText(std::string(record.text.substr(record.line == 1 ? bom : 0)));
  // The header is split again from a copy without the mark, so that a quote right after the mark
  // opens a quoted name. This reader counts lines from 1, hence the place for messages comes from
  // the original record.
  RecordReader headerReader(headerText, source, delimiter, npos);
  Record header;
  headerReader.next(header);
  scan.columns = findColumns(header, options, where(source, record.line));
  Columns& columns = scan.columns;
  columns.delimiter = delimiter;
  // From here rows are split only as far as the columns in use; the rest of each is just scanned
  // for its end.
  const std::size_t needed = columns.needed();
  reader.setFields(needed);

  scan.dated = columns.date != npos;
  DateFormat format = DateFormat::unknown;
  std::optional<DateReader> dates;
  std::string firstDate;
  std::size_t firstDateLine = 0;
  DecimalVote vote(options.decimal, delimiter, columns.describe(columns.price));
  std::unordered_map<std::string, std::uint32_t> seriesIds;
  std::string scratch, dateScratch;
  PriceCell price;
  std::array<std::string, 8> recent;
  std::array<std::uint32_t, 8> recentIds{};
  std::size_t recentCount = 0, nextRecent = 0, lastHit = 0;
  // Without a series column all rows belong to one unnamed series with id 0, and no ids are
  // stored.
  if (columns.series == npos) scan.series.push_back({});
  if (chart && columns.series == npos) scan.chartSeries = 0;

  while (reader.next(record)) {
    if (record.blank) continue;
    // Tested before counting, so a file of exactly maxRows rows is accepted.
    if (scan.rows == options.maxRows)
      throw HostError(source + ": more than " + std::to_string(options.maxRows) +
                      " data rows, the most a series can hold (its length is a 32-bit count)");
    ++scan.rows;
    if (record.fieldCount < needed) {
      // Names the first used column that the short row lacks. Missing fields further right do not
      // matter.
      for (std::size_t k : {columns.price, columns.series, columns.date, columns.time})
        if (k != npos && k >= record.fieldCount)
          throw HostError(where(source, record.line) + "the row has " + std::to_string(record.fieldCount) +
                          (record.fieldCount == 1 ? " field" : " fields") + ", so nothing in " + columns.describe(k));
    }
    std::uint32_t id = 0;
    if (columns.series != npos) {
      const std::string_view name = record.cell(columns.series, scratch);
      // Files interleave a few tickers, or list one after another: the
      // last few names seen answer most rows without the map.
      // Looked for from the one after the last found: interleaved
      // tickers come round in turn.
      std::size_t hit = recentCount;
      // The slot is advanced before it is compared, so the last one found is tried last. With
      // three names held and slot 0 found last, the order is 1, 2, 0. A miss leaves hit equal to
      // recentCount.
      for (std::size_t k = 0, at = lastHit; k < recentCount; ++k) {
        at = at + 1 < recentCount ? at + 1 : 0;
        if (sameText(recent[at], name)) {
          hit = at;
          break;
        }
      }
      if (hit < recentCount) {
        id = recentIds[hit];
        lastHit = hit;
      } else {
        // The id is the series' index in scan.series, taken before the new one is added. A name
        // already in the map keeps its id.
        auto [it, added] = seriesIds.try_emplace(std::string(name), static_cast<std::uint32_t>(scan.series.size()));
        if (added) {
          scan.series.push_back({});
          scan.series.back().name = name;
          // With no symbol asked for, the first series in the file is drawn.
          if (chart && (chartSymbol.empty() ? scan.series.size() == 1 : name == chartSymbol))
            scan.chartSeries = it->second;
        }
        id = it->second;
        // The eight slots fill up first and are then overwritten in turn, oldest entry first. An
        // evicted name is still in the map.
        const std::size_t slot = recentCount < recent.size() ? recentCount++ : nextRecent++ % recent.size();
        recent[slot] = name;
        recentIds[slot] = id;
        lastHit = slot;
      }
      // Pushed before the price is looked at, so a gap row has an id too and ids stay in step with
      // rows.
      scan.ids.push(id);
    }
    Series& series = scan.series[id];

    const std::string_view cell = record.cell(columns.price, scratch);
    readPrice(cell, price);
    std::uint8_t flags = 0;
    switch (price.kind) {
      case PriceCell::gap:
        // The zero only holds the row's place. A gap is not a bar: its date is not read, and it
        // counts neither towards the series' length nor its order.
        scan.prices.push(0.0f);
        scan.flags.push(Scan::gap);
        continue;
      case PriceCell::currency:
        throw HostError(where(source, record.line) + columns.describe(columns.price) + ": '" + std::string(cell) +
                        "' has a currency sign; zolt reads plain numbers, so remove the sign first");
      case PriceCell::bad:
        throw HostError(where(source, record.line) + columns.describe(columns.price) + ": '" + std::string(cell) +
                        "' is not a number");
      case PriceCell::ambiguous:
        // The separator may be a decimal or a thousands one, which is known only after the last
        // row. The flags keep which character it was, for computeValues to settle the price.
        flags |= Scan::ambiguous | (price.separator == ',' ? Scan::ambiguousComma : 0);
        vote.ambiguous(record.line, cell);
        break;
      case PriceCell::decided:
        vote.decided(price.decimal, record.line, cell, source);
        break;
      case PriceCell::number:
        break;
    }

    if (scan.dated) {
      const std::string_view text = record.cell(columns.date, dateScratch);
      // The first row with a price fixes the format for the file; a later date in another format
      // is an error, not a new guess.
      if (format == DateFormat::unknown) {
        format = detectDateFormat(text);
        firstDate = text;
        firstDateLine = record.line;
        if (format == DateFormat::unknown)
          throw HostError(where(source, record.line) + columns.describe(columns.date) + ": '" + std::string(text) +
                          "' is not a date zolt reads (2023-01-31, 2023.01.31, 20230131, 01/31/2023, 31.01.2023, "
                          "Jan 31 2023, or a Unix time); name the date column with --date, or say --date none");
      }
      if (!dates) dates.emplace(format);
      std::int64_t key = 0;
      if (!dates->read(text, key))
        throw HostError(where(source, record.line) + columns.describe(columns.date) + ": '" + std::string(text) +
                        "' is not a date written like the first one, '" + firstDate + "' on line " +
                        std::to_string(firstDateLine));
      if (columns.time != npos) {
        std::int64_t time = 0;
        const std::string_view clock = record.cell(columns.time, dateScratch);
        if (!readTimeOfDay(clock, time))
          throw HostError(where(source, record.line) + columns.describe(columns.time) + ": '" + std::string(clock) +
                          "' is not a time of day");
        // Date and time of day add up to one key in microseconds, so bars within a day can be
        // ordered.
        key += time;
      }
      if (!scan.timesHaveClock && key % microsPerDay != 0) scan.timesHaveClock = true;
      if (series.bars > 0) {
        // Compared with the previous bar of the same series, so interleaved series do not disturb
        // each other. Keys 5, 5, 4, 6 give a sameDate flag, then order -1, then an error, as 6
        // goes against it. Equal dates leave the order open.
        const int step = key > series.last ? 1 : key < series.last ? -1 : 0;
        if (step == 0) flags |= Scan::sameDate;
        else if (series.order == -step)
          throw HostError(where(source, record.line) + "the dates go both ways" +
                          (columns.series != npos ? " in series '" + series.name + "'" : std::string()) + ": '" +
                          std::string(record.cell(columns.date, dateScratch)) + "' is " +
                          (step > 0 ? "newer" : "older") + " than the row on line " +
                          std::to_string(series.lastLine) + ", but the rows above run " +
                          (step > 0 ? "newest" : "oldest") + " first" +
                          (columns.series == npos ? "; if the file holds several series, name the column that "
                                                    "tells them apart with --by"
                                                  : ""));
        else series.order = step;
      }
      series.last = key;
      series.lastLine = record.line;
      // Reached only by rows that are bars, so the times match the drawn series' prices one to
      // one.
      if (id == scan.chartSeries) scan.chartTimes.push(key);
    }
    ++series.bars;
    scan.prices.push(price.value);
    scan.flags.push(flags);
  }
  if (scan.rows == 0) throw HostError(source + ": the header has no data rows below it");
  // Must wait for the last row, since any row may show the separator or contradict the others.
  scan.decimal = vote.verdict(source);
  return scan;
}

// Empties the scan's prices and flags on the way, so it can run only once per scan. The ids and
// gaps stay for writeRows.
Values computeValues(Scan& scan, ZoltFunction zolt, ChartInput* chart, const DrawChart& draw) {
  Values out;
  std::size_t total = 0;
  for (Series& series : scan.series) {
    // Series of 3 and 2 bars get offsets 0 and 3, with a total of 5.
    series.offset = total;
    total += series.bars;
  }
  // Each series' prices side by side, in file order; which of them share
  // the date of the bar before (empty when none do). The per-row prices and
  // flags are freed as they are read: the gaps keep a bit per row.
  auto& values = out.values;
  values.resize(total);
  std::vector<std::uint64_t> sameDate;
  scan.gaps.clear();
  {
    // The next free place of each series. Rows A B A with offsets 0 and 2 go to places 0, 2 and 1.
    std::vector<std::size_t> next(scan.series.size());
    for (std::size_t k = 0; k < next.size(); ++k) next[k] = scan.series[k].offset;
    for (std::size_t row = 0; row < scan.rows; ++row) {
      // Both entries are copied out before their storage is released.
      const std::uint8_t flags = scan.flags[row];
      const float price = scan.prices[row];
      scan.flags.releaseAfter(row);
      scan.prices.releaseAfter(row);
      if (flags & Scan::gap) {
        // One bit per row, made at the first gap. For 130 rows that is three words, and row 70 is
        // bit 6 of word 1.
        if (scan.gaps.empty()) scan.gaps.resize((scan.rows + 63) / 64);
        scan.gaps[row / 64] |= std::uint64_t{1} << (row % 64);
        continue;
      }
      const std::size_t at = next[scan.idOf(row)]++;
      values[at] = flags & Scan::ambiguous ? resolveAmbiguous(price, flags & Scan::ambiguousComma ? ',' : '.', scan.decimal)
                                           : price;
      if (flags & Scan::sameDate) {
        if (sameDate.empty()) sameDate.resize((total + 63) / 64);
        // Indexed by place in the values, not by row, because the reversals below work on a
        // series' bars.
        sameDate[at / 64] |= std::uint64_t{1} << (at % 64);
      }
    }
  }
  scan.prices.clear();
  scan.flags.clear();

  // In place: the library writes each series' values over its prices,
  // and leaves the first 14 as they were.
  for (std::size_t k = 0; k < scan.series.size(); ++k) {
    const Series& series = scan.series[k];
    float* const bars = values.data() + series.offset;
    const std::size_t m = series.bars;
    // Takes a file position within this series, as toOldestFirst and toFileOrder expect.
    const auto same = [&](std::size_t p) {
      const std::size_t at = series.offset + p;
      return !sameDate.empty() && (sameDate[at / 64] >> (at % 64) & 1) != 0;
    };
    // The function is given the oldest bar first. An order of 0, where no two dates differ or
    // there are none, is left as it stands.
    if (series.order < 0) toOldestFirst(bars, m, same);
    const bool drawn = chart != nullptr && k == scan.chartSeries;
    if (drawn) {
      // The dates into one array of their own size, a block at a time.
      chart->times.clear();
      chart->times.reserve(scan.chartTimes.size());
      for (std::size_t i = 0; i < scan.chartTimes.size(); ++i) {
        chart->times.push_back(scan.chartTimes[i]);
        scan.chartTimes.releaseAfter(i);
      }
      scan.chartTimes.clear();
      // The times go through the same reversal with the same runs, or they would no longer match
      // the prices.
      if (series.order < 0) toOldestFirst(chart->times.data(), chart->times.size(), same);
      chart->timesHaveClock = scan.timesHaveClock;
      // Copied now, because the call below overwrites the prices.
      chart->prices.assign(bars, bars + m);
    }
    if (m > 0) zolt(bars, 0, static_cast<std::int32_t>(m), bars);
    // The leading places still hold prices, which must not pass for results. A series shorter than
    // ZOLT_FIRST_INDEX is marked throughout.
    std::fill(bars, bars + std::min<std::size_t>(m, ZOLT_FIRST_INDEX), noValue());
    if (drawn && draw) {
      // Lent, not copied: the pointer is good only during draw, while the bars are oldest first,
      // and is cleared before they are turned back.
      chart->values = bars;
      draw(*chart);
      chart->values = nullptr;
      // Assigning an empty vector gives the memory back, which clear() would not.
      chart->prices = std::vector<float>();
      chart->times = std::vector<std::int64_t>();
    } else if (drawn) {
      // With nothing to draw yet, the chart keeps its own copy along with its prices and times.
      chart->oscillator.assign(bars, bars + m);
    }
    // writeRows takes the values in the order of the rows, so the file order has to be restored.
    if (series.order < 0) toFileOrder(bars, m, same);
  }
  return out;
}

// What is held goes out first, to keep the bytes in order. Text of the buffer's size or more is
// then passed straight on; smaller text starts the emptied buffer.
void Sink::spill(std::string_view text) {
  flush();
  if (text.size() >= capacity) {
    drain(text.data(), text.size());
    return;
  }
  std::copy(text.begin(), text.end(), buffer_.begin());
  used_ = text.size();
}

void Sink::flush() {
  if (used_ > 0) drain(buffer_.data(), used_);
  used_ = 0;
}

// The second pass: copies the input and puts a value in each row, either in a new last column or
// in place of an existing one's cells.
void writeRows(ByteSource& input, Scan& scan, const Values& values, Sink& out) {
  const Columns& columns = scan.columns;
  const char delimiter = columns.delimiter;
  const std::string delimiterText(1, delimiter);
  input.rewind();
  // To replace column 3 the reader must split four fields; to append it needs none.
  RecordReader reader(input, scan.source, delimiter, columns.zolt != npos ? columns.zolt + 1 : 0);
  std::vector<std::size_t> next(scan.series.size());
  // The same starting places as in computeValues. Taking one value per row that is not a gap, in
  // row order, retraces how they were stored.
  for (std::size_t k = 0; k < next.size(); ++k) next[k] = scan.series[k].offset;
  Record record;
  bool header = true;
  std::size_t row = 0;
  // A last row without a line end gets the one the rows before it have.
  std::string_view ending = "\n";
  while (reader.next(record)) {
    // Blank lines update the line end too, but a blank last line without one is left so.
    if (!record.ending.empty()) ending = record.ending;
    else if (!record.blank) record.ending = ending;
    if (record.blank) {
      out.append(record.text);
      out.append(record.ending);
      continue;
    }
    if (header) {
      header = false;
      out.append(record.text);
      if (columns.zolt == npos) out.append(delimiterText + "zolt");
      out.append(record.ending);
      continue;
    }
    // Checked before the row is used as an index into the gaps and ids.
    if (row == scan.rows) throw HostError(scan.source + ": the input changed while it was being read");
    // The cell, with the delimiter before it and the line end after it
    // when it goes at the end of the row.
    char cell[48 + Sink::slack];
    std::size_t size = 0;
    const bool last = columns.zolt == npos;
    // Written even when no value follows, so that every row gains the new field.
    if (last) cell[size++] = delimiter;
    // A gap must not advance the cursor, while a bar without a result must, or later rows would
    // get the wrong values.
    if (!scan.isGap(row)) {
      const float value = values.values[next[scan.idOf(row)]++];
      if (!isNoValue(value)) {
        // When the decimal separator is also the delimiter, 1,5 would split into two fields, so it
        // is written as "1,5" in quotes.
        const bool quote = scan.decimal == delimiter;
        if (quote) cell[size++] = '"';
        char* const start = cell + size;
        char* const end = writeShortest(start, value);
        if (scan.decimal != '.') std::replace(start, end, '.', scan.decimal);
        size = static_cast<std::size_t>(end - cell);
        if (quote) cell[size++] = '"';
      }
    }
    ++row;
    if (last) {
      // The line end joins the cell so that a row takes just two appends. The array's extra slack
      // bytes are there for the second one.
      for (char c : record.ending) cell[size++] = c;
      // The record lies in the reader's buffer or view, which have 64
      // readable bytes past their end.
      out.appendWithSlack(record.text);
      out.appendWithSlack(std::string_view(cell, size));
      continue;
    }
    const std::string_view value(cell, size);
    if (record.fieldCount > columns.zolt) {
      const Record::Field& field = record.fields[columns.zolt];
      // Only the field's own bytes, its quotes included, are replaced; the text on both sides is
      // copied as it came.
      out.append(record.text.substr(0, field.begin));
      out.append(value);
      out.append(record.text.substr(field.end));
    } else {
      out.append(record.text);
      // A short row is padded up to the column: with 3 fields and column 4, two delimiters are
      // added and the value becomes field 4.
      for (std::size_t k = record.fieldCount; k <= columns.zolt; ++k) out.append(delimiterText);
      out.append(value);
    }
    out.append(record.ending);
  }
  // Fewer rows than the first pass saw also means another input. Part of the output may already
  // have been drained by then.
  if (row != scan.rows) throw HostError(scan.source + ": the input changed while it was being read");
  // The last rows may still be in the buffer.
  out.flush();
}

}  // namespace zolt::host
