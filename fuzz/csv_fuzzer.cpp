// The host's CSV reader on any bytes: it either reads a table or refuses
// with a HostError, and never crashes or hangs. The first byte picks the
// options (delimiter, column, date column), the rest is the file. What it
// reads is written back out and drawn, as the host would.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "chart.h"
#include "csv.h"
#include "output.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  using namespace zolt::host;
  CsvOptions options;
  const std::uint8_t choice = data[0];
  options.delimiter = "\0,;\t"[choice & 3];
  const char* columns[] = {"", "2", "close", "0"};
  options.column = columns[(choice >> 2) & 3];
  options.keepDates = (choice & 16) != 0;
  options.maxRows = (choice & 32) != 0 ? 5 : options.maxRows;
  try {
    const PriceTable table = readPriceTable(std::string(reinterpret_cast<const char*>(data) + 1, size - 1), "fuzz", options);
    if (table.rowCount() != table.prices().size() || table.prices().empty()) __builtin_trap();
    std::vector<float> oscillator(table.prices().size(), 0.5f);
    std::FILE* sink = std::fopen("/dev/null", "w");
    writeTable(sink, table, oscillator);
    std::fclose(sink);
    ChartInput chart;
    chart.prices = table.prices();
    chart.oscillator = oscillator;
    chart.dates = table.dates();
    if (renderChart(chart).empty()) __builtin_trap();
  } catch (const HostError&) {
  }
  return 0;
}
