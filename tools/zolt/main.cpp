// zolt: reads a price series from CSV, runs it through the zolt library and
// writes the rows back out with the oscillator added.
#include "chart.h"
#include "csv.h"
#include "library.h"
#include "output.h"

#include <CLI/CLI.hpp>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <new>
#include <string>
#include <vector>

namespace {

using namespace zolt::host;

struct Options {
  std::string input = "-";
  std::string output;
  std::string library;
  std::string svg;
  CsvOptions csv;
};

std::string readAll(std::FILE* file, const std::string& name) {
  std::string text;
  char buffer[1 << 16];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  if (std::ferror(file)) throw HostError(name + ": cannot read: " + std::strerror(errno));
  return text;
}

std::string readInput(const std::string& path) {
  if (path == "-") return readAll(stdin, "standard input");
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) throw HostError(path + ": cannot open: " + std::strerror(errno));
  try {
    std::string text = readAll(file, path);
    std::fclose(file);
    return text;
  } catch (...) {
    std::fclose(file);
    throw;
  }
}

int run(const Options& options) {
  const Library library(options.library.empty() ? defaultLibraryPath() : options.library);
  const std::string source = options.input == "-" ? "standard input" : options.input;
  const PriceTable table = readPriceTable(readInput(options.input), source, options.csv);

  const std::vector<float>& prices = table.prices();
  std::vector<float> oscillator(prices.size());
  library.zolt()(prices.data(), 0, static_cast<int32_t>(prices.size()), oscillator.data());

  if (prices.size() <= ZOLT_FIRST_INDEX)
    std::cerr << "zolt: note: " << source << " has " << prices.size() << " data rows; the oscillator needs "
              << ZOLT_FIRST_INDEX + 1 << ", so its column is empty\n";

  if (!options.svg.empty()) {
    ChartInput chart;
    chart.title = "zolt: " + std::filesystem::path(source).filename().string();
    chart.priceLabel = table.columnNames()[table.priceColumn()];
    chart.prices = prices;
    chart.oscillator = oscillator;
    chart.firstComputed = ZOLT_FIRST_INDEX;
    chart.dates = table.dates();
    const std::string document = renderChart(chart);
    writeFileAtomically(options.svg, [&](std::FILE* out) { std::fwrite(document.data(), 1, document.size(), out); });
  }

  const auto write = [&](std::FILE* out) { writeTable(out, table, oscillator); };
  if (options.output.empty() || options.output == "-") {
    write(stdout);
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
      throw HostError(std::string("cannot write standard output: ") + std::strerror(errno));
  } else {
    writeFileAtomically(options.output, write);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
  // The same bytes as on every other platform: no CRLF translation.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  Options options;
  CLI::App app("Adds the zolt oscillator to a price series in CSV: the input's rows come out "
               "as they went in, with a column \"zolt\" added (empty for the first 14 rows).",
               "zolt");
  app.add_option("input", options.input, "CSV file with a header row; - or none reads standard input");
  app.add_option("-o,--output", options.output,
                 "Write to this file, replacing it only once it is complete (default: standard output)");
  app.add_option("--svg", options.svg, "Also draw the price and the oscillator to this SVG file");
  app.add_option("-c,--column", options.csv.column,
                 "Price column, by name or by number from 1 (default: the one named close, else price)");
  app.add_option("-l,--library", options.library,
                 "The zolt library to load (default: the one beside this program)");
  const std::map<std::string, char> delimiters{
      {"comma", ','}, {",", ','}, {"semicolon", ';'}, {";", ';'}, {"tab", '\t'}, {"\t", '\t'}};
  std::string delimiter;
  app.add_option("-d,--delimiter", delimiter,
                 "Field delimiter: comma, semicolon or tab (default: the one the header row holds most)")
      ->type_name("NAME")
      ->check(CLI::IsMember(delimiters, CLI::ignore_case).description(""));
  app.set_version_flag("--version", std::string("zolt ") + ZOLT_VERSION);
  CLI11_PARSE(app, argc, argv);
  if (!delimiter.empty()) options.csv.delimiter = delimiters.at(CLI::detail::to_lower(delimiter));
  options.csv.keepDates = !options.svg.empty();

  try {
    return run(options);
  } catch (const HostError& error) {
    std::cerr << "zolt: " << error.what() << '\n';
    return 1;
  } catch (const std::bad_alloc&) {
    std::cerr << "zolt: not enough memory for this input\n";
    return 1;
  } catch (const std::exception& error) {
    std::cerr << "zolt: " << error.what() << '\n';
    return 1;
  }
}
