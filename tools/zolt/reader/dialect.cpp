/*
 * Works out a table's layout from its first 64 KiB and leaves the reader just past the header.
 * Peeking consumes nothing, so the encoding, the skipped lines, the sep= line and the delimiter
 * are settled before the first record is split. The column names then come from the header itself,
 * from names made up for a headerless table, or from yfinance's first and third lines. In each
 * case findColumns chooses among them, and the reader is set to split only the fields those
 * columns need.
 */
#include "reader/dialect.h"

#include <algorithm>

#include "cells/dates.h"
#include "cells/numbers.h"
#include "error.h"
#include "reader/encoding.h"

namespace zolt::host {

char detectDelimiter(std::string_view line) {
  std::size_t commas = 0, semicolons = 0, tabs = 0;
  bool quoted = false;
  for (char c : line) {
    // A doubled quote flips this twice, so the field stays quoted.
    if (c == '"') quoted = !quoted;
    if (quoted) continue;
    commas += c == ',';
    semicolons += c == ';';
    tabs += c == '\t';
  }
  // A comma wins its ties, and a semicolon wins over a tab: a;b,c has one of each and gives ','.
  if (semicolons > commas && semicolons >= tabs) return ';';
  if (tabs > commas && tabs > semicolons) return '\t';
  return ',';
}

namespace {

// The line at `at` in `text`, without its line end.
std::string_view lineAt(std::string_view text, std::size_t at) {
  // Without a line end, find gives npos, and npos - at still reaches past the end, so substr takes
  // the rest.
  std::string_view line = text.substr(at, text.find('\n', at) - at);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Excel's first line naming the delimiter: sep=; (any one character).
bool delimiterLine(std::string_view line, char& delimiter) {
  while (line.size() > 5 && line.back() == ' ') line.remove_suffix(1);
  // Spaces were trimmed down to five characters and no further, so a delimiter that is itself a
  // space survives.
  if (line.size() != 5 || (line.substr(0, 4) != "sep=" && line.substr(0, 4) != "SEP=")) return false;
  delimiter = line[4];
  return delimiter != '"' && delimiter != '\n' && delimiter != '\r';
}

// MetaTrader 4's export, which has no header: 2023.01.03,09:30,1.0701,
// 1.0710,1.0695,1.0705,1234.
bool metaTraderRow(const Record& row) {
  if (row.fieldCount != 7) return false;
  // A cell with doubled quotes is unescaped into scratch, so each result must be used before the
  // next call overwrites it.
  std::string scratch;
  std::int64_t micros = 0;
  const DateFormat format = detectDateFormat(row.cell(0, scratch));
  if (format == DateFormat::unknown || format == DateFormat::unix) return false;
  if (!readTimeOfDay(row.cell(1, scratch), micros)) return false;
  for (std::size_t k = 2; k < 7; ++k) {
    const PriceCell::Kind kind = readPrice(row.cell(k, scratch)).kind;
    if (kind != PriceCell::number && kind != PriceCell::decided && kind != PriceCell::ambiguous) return false;
  }
  return true;
}

// The cells of a line, split plainly (the lines yfinance writes above
// its rows have no quotes).
std::vector<std::string_view> plainCells(std::string_view line, char delimiter) {
  // The result has at least one cell: an empty line gives one empty cell, and a trailing delimiter
  // adds one, so "Date,," gives three. Callers rely on this when they take cell 0.
  std::vector<std::string_view> cells;
  for (std::size_t at = 0;;) {
    const std::size_t end = line.find(delimiter, at);
    cells.push_back(trimBlanks(line.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at)));
    if (end == std::string_view::npos) return cells;
    at = end + 1;
  }
}

// yfinance's three header lines: Price,Close,High,... then
// Ticker,AAPL,AAPL,... then Date,,,... ; the tickers, or none when the
// lines at `at` are not such.
std::vector<std::string_view> yfinanceTickers(std::string_view start, std::size_t at, char delimiter) {
  const std::vector<std::string_view> names = plainCells(lineAt(start, at), delimiter);
  if (names.size() < 2 || normalName(names[0]) != "price") return {};
  const std::size_t second = start.find('\n', at);
  if (second == std::string_view::npos) return {};
  const std::size_t third = start.find('\n', second + 1);
  if (third == std::string_view::npos) return {};
  const std::vector<std::string_view> tickers = plainCells(lineAt(start, second + 1), delimiter);
  const std::vector<std::string_view> date = plainCells(lineAt(start, third + 1), delimiter);
  // Equal counts make cell k of all three lines belong to the same column, and make tickers[0] and
  // date[0] exist.
  if (tickers.size() != names.size() || date.size() != names.size() || normalName(tickers[0]) != "ticker" ||
      date[0].empty())
    return {};
  for (std::size_t k = 1; k < date.size(); ++k)
    if (!date[k].empty()) return {};
  // The label "Ticker" is dropped, so the ticker of column k is at k - 1. The views point into
  // `start` and do not own their text.
  return std::vector<std::string_view>(tickers.begin() + 1, tickers.end());
}

}  // namespace

Columns readHeader(RecordReader& reader, const std::string& source, const CsvOptions& options,
                   std::string* firstRow) {
  constexpr std::size_t looked = std::size_t{64} << 10;
  const std::string_view start = reader.peek(looked);
  refuseOtherEncodings(start, source);
  const std::size_t bom = byteOrderMark(start);
  // The lines --skip passes over, then Excel's sep= line, if any.
  std::size_t at = bom;
  for (std::size_t k = 0; k < options.skip; ++k) {
    const std::size_t end = start.find('\n', at);
    if (end != std::string_view::npos) {
      at = end + 1;
      continue;
    }
    if (start.size() == looked)
      throw HostError(source + ": --skip " + std::to_string(options.skip) + ": the lines to skip are longer than 64 KiB");
    // k line ends were found, and text after the last of them counts as a line too. For "a\nb",
    // --skip 3 stops here with k = 1 and lines = 2 and is refused, while --skip 2 passes and
    // leaves nothing to read.
    const std::size_t lines = k + (at < start.size() ? 1 : 0);
    if (lines < options.skip)
      throw HostError(source + ": --skip " + std::to_string(options.skip) + ": the input has only " +
                      std::to_string(lines) + (lines == 1 ? " line" : " lines"));
    at = start.size();  // the last line, without a line end: nothing is left
  }
  const std::size_t skipped = options.skip;  // lines
  char named = 0;
  const std::size_t first = start.find_first_not_of(" \t\r\n", at);
  const bool sepLine = first != std::string_view::npos && delimiterLine(lineAt(start, first), named);
  if (sepLine) at = start.find('\n', first) == std::string_view::npos ? start.size() : start.find('\n', first) + 1;
  const std::size_t headerStart = start.find_first_not_of(" \t\r\n", at);
  if (headerStart == std::string_view::npos && start.size() < looked) throw HostError(source + ": the input is empty");
  // The option goes before the sep= line, and that before detection. A sep= line is passed over
  // even when the option overrules it.
  char delimiter = options.delimiter != 0 ? options.delimiter : sepLine ? named : ',';
  if (delimiter == ',' && options.delimiter == 0 && !sepLine && headerStart != std::string_view::npos)
    delimiter = detectDelimiter(lineAt(start, headerStart));
  // Must come before the first next(), which splits by it.
  reader.setDelimiter(delimiter);
  // The header's fields, and one more to tell a header that has too many.
  constexpr std::size_t maxColumns = std::size_t{1} << 16;
  reader.setFields(maxColumns + 1);

  Record record;
  // True from the start when there is no sep= line, so that the loop drops no record in its place.
  bool sepSeen = !sepLine;
  for (;;) {
    if (!reader.next(record)) throw HostError(source + ": the input is empty");
    if (record.line <= skipped) continue;
    // A first line holding just a byte-order mark is not blank to the reader, so it is tested
    // again without the mark.
    if (record.blank || (record.line == 1 && record.text.substr(bom).find_first_not_of(" \t") == std::string_view::npos))
      continue;
    if (!sepSeen) {
      sepSeen = true;
      continue;
    }
    break;
  }
  // The header's names, without the byte-order mark.
  TextView headerText(record.text.substr(record.line == 1 ? bom : 0));
  // Split again without the mark, which would otherwise become part of the first name and hide a
  // quote that opens it.
  RecordReader headerReader(headerText, source, delimiter, maxColumns + 1);
  Record header;
  headerReader.next(header);
  if (header.fieldCount > maxColumns)
    throw HostError(where(source, record.line) + "the header has more than " + std::to_string(maxColumns) +
                    " columns, the most zolt reads");
  const bool metaTrader = metaTraderRow(header);
  Columns columns;
  if (options.noHeader || metaTrader) {
    // Names for the columns, found as if a header held them.
    std::string names;
    static const char* const shape[] = {"date", "time", "open", "high", "low", "close", "volume"};
    // Three columns become 1,2,3 with the table's own delimiter; MetaTrader rows have exactly
    // seven cells, one for each name in `shape`.
    for (std::size_t k = 0; k < header.fieldCount; ++k)
      names += (k > 0 ? std::string(1, delimiter) : "") + (metaTrader ? shape[k] : std::to_string(k + 1));
    TextView namesText(names);
    RecordReader namesReader(namesText, source, delimiter, npos);
    Record namesRecord;
    namesReader.next(namesRecord);
    // Numbers say nothing about which column holds the price, whereas MetaTrader's names do.
    if (!metaTrader && options.column.empty())
      throw HostError(where(source, record.line) + "--no-header: choose the price column by its number with --column");
    columns = findColumns(namesRecord, options, where(source, record.line));
    columns.headerless = true;
    // The reader is already past this row, so the caller gets a copy of its text.
    if (firstRow != nullptr) firstRow->assign(record.text);
  } else if (const auto tickers = yfinanceTickers(start, headerStart, delimiter); !tickers.empty()) {
    // The first line's names, with the date column named as the third line names it.
    const std::size_t third = start.find('\n', start.find('\n', headerStart) + 1) + 1;
    std::vector<std::string_view> cells = plainCells(lineAt(start, headerStart), delimiter);
    // Left as Price, the first cell could be taken for the price column, though dates stand under
    // it.
    cells[0] = plainCells(lineAt(start, third), delimiter)[0];
    std::string names;
    for (std::string_view cell : cells) names += (names.empty() ? "" : std::string(1, delimiter)) + std::string(cell);
    TextView namesText(names);
    RecordReader namesReader(namesText, source, delimiter, npos);
    Record namesRecord;
    namesReader.next(namesRecord);
    columns = findColumns(namesRecord, options, where(source, record.line));
    columns.subheaders = 2;
    // The tickers of the columns named as the price column is.
    const std::string priceName = normalName(columns.names[columns.price]);
    // With Date,Close,Close,Open and a Close price, wide becomes 1 and 2, and tickers gets the two
    // names above them.
    for (std::size_t k = 1; k < columns.names.size(); ++k) {
      if (normalName(columns.names[k]) != priceName) continue;
      const std::string ticker(tickers[k - 1]);
      if (std::find(columns.tickers.begin(), columns.tickers.end(), ticker) != columns.tickers.end())
        throw HostError(where(source, record.line + 1) + "the ticker '" + ticker + "' has two columns named '" +
                        columns.names[k] + "'");
      columns.wide.push_back(k);
      columns.tickers.push_back(ticker);
    }
    columns.ticker = tickers[columns.price - 1];
    // A single price column is an ordinary table, and several() must not see it as tickers side by
    // side.
    if (columns.wide.size() == 1) {
      columns.wide.clear();
      columns.tickers.clear();
    } else if (columns.zolt != npos) {
      throw HostError(where(source, record.line) + "zolt columns are already there, beside the prices of several "
                      "tickers: run on the file without them");
    }
    Record subheader;
    // Passes over the ticker and date lines so that the next record is data. The tickers were
    // copied before this, since reading on may move the buffer their views point into.
    for (int k = 0; k < 2; ++k) reader.next(subheader);
  } else {
    columns = findColumns(header, options, where(source, record.line));
  }
  columns.delimiter = delimiter;
  columns.headerLine = record.line;
  // Replaces the header's limit of 65537 fields, so rows are split no further than needed.
  reader.setFields(columns.needed());
  return columns;
}

}  // namespace zolt::host
