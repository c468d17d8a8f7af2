/*
 * Decides from a CSV header which column holds the prices, the series name, the date, the time and
 * the program's own output. findColumns normalizes the header names once, then fills each role
 * from an option or, without one, from a list of usual names. A price column must be found,
 * whereas the other roles may stay npos when no option asks for them. Names are compared only in
 * their normalized form, while messages show them as the header spells them. candleColumns later
 * looks for open, high and low beside the price already chosen.
 */
#include "reader/columns.h"

#include "error.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <initializer_list>
#include <system_error>

namespace zolt::host {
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
  // The order of the candidates decides, not that of the columns: for a header "Price,Close" the
  // list close, ..., price picks column 1, Close. With equal names the leftmost wins.
  for (std::string_view candidate : candidates)
    for (std::size_t k = 0; k < normal.size(); ++k)
      if (k != except && normal[k] == candidate) return k;
  return npos;
}

// The column `wanted` names, by name or number, for the option `option`.
std::size_t chosen(const Columns& columns, const std::vector<std::string>& normal, const std::string& wanted,
                   const char* option, const std::string& context) {
  // Names are tried before numbers, so a column headed "2" is found by its name even if it is not
  // the second.
  const std::string name = normalName(wanted);
  for (std::size_t k = 0; k < normal.size(); ++k)
    if (normal[k] == name) return k;
  std::size_t number = 0;
  const auto [end, ec] = std::from_chars(wanted.data(), wanted.data() + wanted.size(), number);
  // The whole text must be a number: "3x" and an empty string are both reported as unknown names.
  if (ec != std::errc() || end != wanted.data() + wanted.size())
    throw HostError(context + option + ": no column named '" + wanted + "' (the header has " +
                    listColumns(columns.names) + ")");
  if (number < 1 || number > normal.size())
    throw HostError(context + option + ": no column number " + wanted + ": the header has " +
                    std::to_string(normal.size()) + " columns, numbered from 1");
  return number - 1;
}

}  // namespace

std::string normalName(std::string_view name) {
  name = trimBlanks(name);
  // Headers such as "<CLOSE>" lose their brackets and any blanks inside them, and so match
  // "close".
  if (name.size() >= 2 && name.front() == '<' && name.back() == '>') name = trimBlanks(name.substr(1, name.size() - 2));
  std::string lower(name);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

std::optional<std::array<std::size_t, 3>> candleColumns(const Columns& columns) {
  // Several tickers side by side (yfinance) have an open column each,
  // under one name: whose is which is not known here.
  if (columns.wide.size() > 1) return std::nullopt;
  std::array<std::size_t, 3> found{};
  const char* const wanted[] = {"open", "high", "low"};
  for (std::size_t j = 0; j < found.size(); ++j) {
    found[j] = npos;
    for (std::size_t k = 0; k < columns.names.size() && found[j] == npos; ++k)
      if (k != columns.price && normalName(columns.names[k]) == wanted[j]) found[j] = k;
    // All three or nothing: a header with open and high but no low gives no candle columns.
    if (found[j] == npos) return std::nullopt;
  }
  return found;
}

std::size_t Columns::needed() const {
  // The fewest fields a row needs for each used column to exist: with the price at index 4 and the
  // date at 0, that is 5. Unused roles are npos and must be skipped, since npos + 1 wraps to 0.
  std::size_t n = 0;
  for (std::size_t k : {price, series, date, time, zolt})
    if (k != npos) n = std::max(n, k + 1);
  for (std::size_t k : wide) n = std::max(n, k + 1);
  return n;
}

std::string Columns::describe(std::size_t column) const {
  return "column " + std::to_string(column + 1) + " ('" + names[column] + "')";
}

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
                      listColumns(columns.names) + "); choose one with --column" +
                      (columns.names.size() == 1 ? ", or pass over the lines above the header with --skip N" : ""));
  } else {
    columns.price = chosen(columns, normal, options.column, "--column", context);
  }
  columns.zolt = named(normal, {"zolt"});
  // The price is never npos at this point, as both branches above throw instead, so two missing
  // columns cannot compare equal here.
  if (columns.zolt == columns.price)
    throw HostError(context + "the price column is 'zolt', the column this program writes; choose another with --column");
  columns.series = options.by.empty() ? named(normal, {"symbol", "ticker", "name", "code", "instrument", "isin", "coin",
                                                       "pair", "asset", "security"})
                                      : chosen(columns, normal, options.by, "--by", context);
  // The word "none" for the date option switches off both date and time, even if the header has a
  // column of that name.
  if (normalName(options.date) != "none") {
    columns.date = options.date.empty() ? named(normal, {"date", "datetime", "timestamp", "datum", "dtyyyymmdd",
                                                         "trade date", "date/time", "day", "fecha"})
                                        : chosen(columns, normal, options.date, "--date", context);
    // The date column is left out of the search, so that one headed "time" and chosen as the date
    // is not used twice. If "time" is all there is, it takes the role of the date.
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
