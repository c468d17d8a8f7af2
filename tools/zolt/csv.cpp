#include "csv.h"

#include <fast_float/fast_float.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <system_error>

namespace zolt::host {
namespace {

std::string_view trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string where(std::string_view source, std::size_t line) {
  return std::string(source) + ":" + std::to_string(line) + ": ";
}

// The candidate delimiter that occurs most often, outside quotes, in the
// first line; ',' when there is none (a file of one column).
char detectDelimiter(std::string_view text) {
  std::size_t commas = 0, semicolons = 0, tabs = 0;
  bool quoted = false;
  for (char c : text) {
    if (c == '"') quoted = !quoted;
    if (quoted) continue;
    if (c == '\n') break;
    commas += c == ',';
    semicolons += c == ';';
    tabs += c == '\t';
  }
  if (semicolons > commas && semicolons >= tabs) return ';';
  if (tabs > commas && tabs > semicolons) return '\t';
  return ',';
}

// One CSV record: where its text lies, the line it starts on, its fields.
struct Record {
  std::size_t line = 0;
  std::size_t begin = 0;
  std::size_t end = 0;
  std::vector<std::string> fields;
  std::size_t fieldCount = 0;

  std::string& addField() {
    if (fieldCount == fields.size()) fields.emplace_back();
    std::string& field = fields[fieldCount++];
    field.clear();
    return field;
  }
};

class RecordReader {
 public:
  RecordReader(std::string_view text, std::string_view source, char delimiter, std::size_t start)
      : text_(text), source_(source), delimiter_(delimiter), pos_(start) {}

  // Reads the next record that is not blank; false at the end of the text.
  bool next(Record& record) {
    skipBlankLines();
    if (pos_ == text_.size()) return false;
    record.line = line_;
    record.begin = pos_;
    record.fieldCount = 0;
    for (;;) {
      std::string& field = record.addField();
      if (pos_ < text_.size() && text_[pos_] == '"') {
        readQuoted(field, record.line);
      } else {
        const std::size_t start = pos_;
        while (pos_ < text_.size() && text_[pos_] != delimiter_ && text_[pos_] != '\n') ++pos_;
        field.assign(text_.substr(start, pos_ - start));
      }
      if (pos_ < text_.size() && text_[pos_] == delimiter_) {
        ++pos_;
        continue;
      }
      record.end = pos_;
      if (record.end > record.begin && text_[record.end - 1] == '\r') --record.end;
      if (pos_ < text_.size()) {
        ++pos_;
        ++line_;
      }
      return true;
    }
  }

 private:
  void skipBlankLines() {
    while (pos_ < text_.size()) {
      std::size_t end = text_.find('\n', pos_);
      if (end == std::string_view::npos) end = text_.size();
      if (!trim(text_.substr(pos_, end - pos_)).empty()) return;
      pos_ = std::min(end + 1, text_.size());
      if (end < text_.size()) ++line_;
    }
  }

  void readQuoted(std::string& field, std::size_t recordLine) {
    const std::size_t openingLine = line_;
    ++pos_;
    for (;;) {
      if (pos_ == text_.size())
        throw HostError(where(source_, openingLine) + "a quoted field is never closed");
      const char c = text_[pos_++];
      if (c == '"') {
        if (pos_ < text_.size() && text_[pos_] == '"') {
          field += '"';
          ++pos_;
          continue;
        }
        break;
      }
      if (c == '\n') ++line_;
      field += c;
    }
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\r')) ++pos_;
    if (pos_ < text_.size() && text_[pos_] != delimiter_ && text_[pos_] != '\n')
      throw HostError(where(source_, line_) + "unexpected '" + std::string(1, text_[pos_]) +
                       "' after the closing quote of a field that starts on line " +
                       std::to_string(recordLine));
  }

  std::string_view text_;
  std::string_view source_;
  char delimiter_;
  std::size_t pos_;
  std::size_t line_ = 1;
};

std::string listColumns(const std::vector<std::string>& names) {
  std::string list;
  for (const std::string& name : names) {
    if (!list.empty()) list += ", ";
    list += "'" + name + "'";
  }
  return list;
}

std::size_t choosePriceColumn(const std::vector<std::string>& names, const std::string& wanted,
                              const std::string& context) {
  const auto named = [&](std::string_view name) {
    return std::find_if(names.begin(), names.end(),
                        [&](const std::string& n) { return equalsIgnoringCase(n, name); });
  };
  if (wanted.empty()) {
    for (std::string_view name : {"close", "price"}) {
      if (auto it = named(name); it != names.end()) return static_cast<std::size_t>(it - names.begin());
    }
    throw HostError(context + "no column named 'close' or 'price' (the header has " +
                     listColumns(names) + "); choose one with --column");
  }
  if (auto it = named(trim(wanted)); it != names.end()) return static_cast<std::size_t>(it - names.begin());
  std::size_t number = 0;
  const auto [end, ec] = std::from_chars(wanted.data(), wanted.data() + wanted.size(), number);
  if (ec != std::errc() || end != wanted.data() + wanted.size())
    throw HostError(context + "no column named '" + wanted + "' (the header has " +
                     listColumns(names) + ")");
  if (number < 1 || number > names.size())
    throw HostError(context + "no column number " + wanted + ": the header has " +
                     std::to_string(names.size()) + " columns, numbered from 1");
  return number - 1;
}

}  // namespace

bool parsePrice(std::string_view cell, char delimiter, float& value) {
  cell = trim(cell);
  if (cell.size() > 1 && cell.front() == '+' && cell[1] != '-' && cell[1] != '+') cell.remove_prefix(1);
  if (cell.empty()) return false;
  // With ';' or tab between fields, a comma inside a number is a decimal
  // comma, as spreadsheets in many locales write it.
  const bool decimalComma = delimiter != ',' && cell.find(',') != std::string_view::npos &&
                            cell.find('.') == std::string_view::npos;
  const fast_float::parse_options format(fast_float::chars_format::general, decimalComma ? ',' : '.');
  const char* last = cell.data() + cell.size();
  const auto result = fast_float::from_chars_advanced(cell.data(), last, value, format);
  return result.ec == std::errc() && result.ptr == last;
}

PriceTable readPriceTable(std::string text, std::string_view source, const CsvOptions& options) {
  PriceTable table;
  table.text_ = std::move(text);
  const std::string_view all = table.text_;
  const std::size_t start = all.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
  const std::size_t headerStart = all.find_first_not_of(" \t\r\n", start);
  if (headerStart == std::string_view::npos) throw HostError(std::string(source) + ": the input is empty");
  table.delimiter_ = options.delimiter != 0 ? options.delimiter : detectDelimiter(all.substr(headerStart));
  RecordReader reader(all, source, table.delimiter_, start);
  Record record;
  reader.next(record);
  table.header_ = {record.begin, record.end - record.begin};
  for (std::size_t k = 0; k < record.fieldCount; ++k)
    table.columnNames_.emplace_back(trim(record.fields[k]));
  table.priceColumn_ = choosePriceColumn(table.columnNames_, options.column, where(source, record.line));

  const std::size_t column = table.priceColumn_;
  std::size_t dateColumn = table.columnNames_.size();
  if (options.keepDates) {
    for (std::size_t k = 0; k < table.columnNames_.size() && dateColumn == table.columnNames_.size(); ++k)
      for (std::string_view name : {"date", "time", "datetime", "timestamp"})
        if (k != column && equalsIgnoringCase(table.columnNames_[k], name)) dateColumn = k;
  }
  const std::string columnName =
      "column " + std::to_string(column + 1) + " ('" + table.columnNames_[column] + "')";
  while (reader.next(record)) {
    if (table.rows_.size() == options.maxRows)
      throw HostError(std::string(source) + ": more than " + std::to_string(options.maxRows) +
                       " data rows, the most a series can hold (its length is a 32-bit count)");
    if (record.fieldCount <= column)
      throw HostError(where(source, record.line) + "the row has " + std::to_string(record.fieldCount) +
                       (record.fieldCount == 1 ? " field" : " fields") + ", so nothing in " + columnName);
    float price = 0.0f;
    if (!parsePrice(record.fields[column], table.delimiter_, price))
      throw HostError(where(source, record.line) + columnName + ": '" + record.fields[column] +
                       "' is not a number");
    table.rows_.push_back({record.begin, record.end - record.begin});
    table.prices_.push_back(price);
    if (dateColumn < table.columnNames_.size())
      table.dates_.emplace_back(dateColumn < record.fieldCount ? trim(record.fields[dateColumn]) : "");
  }
  if (table.rows_.empty()) throw HostError(std::string(source) + ": the header has no data rows below it");
  return table;
}

}  // namespace zolt::host
