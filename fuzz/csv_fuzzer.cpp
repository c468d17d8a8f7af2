// The command's two passes on any bytes: they either read, compute and write
// a table or refuse with a HostError, and never crash or hang. The first
// byte picks the options (delimiter, columns, decimals, dates), the rest is
// the file. What is read is written back out and drawn, as the host would.
#include <cstddef>
#include <cstdint>
#include <string>

#include "chart/chart.h"
#include "error.h"
#include "output/sink.h"
#include "series/compute.h"
#include "series/scan.h"
#include "series/write.h"

namespace {

// Stands in for the library: fills what it would fill, and like it may
// be called in place (from the last bar back, each reads only bars before
// the ones it has written).
void ZOLT_CALL fakeZolt(const float* prices, std::int32_t, std::int32_t count, float* output) {
  for (std::int32_t i = count - 1; i >= ZOLT_FIRST_INDEX; --i) output[i] = prices[i] > prices[i - 1] ? 0.5f : -0.25f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  using namespace zolt::host;
  CsvOptions options;
  const std::uint8_t choice = data[0], more = data[1];
  options.delimiter = "\0,;\t"[choice & 3];
  const char* columns[] = {"", "2", "close", "0"};
  options.column = columns[(choice >> 2) & 3];
  options.by = (choice & 16) != 0 ? "1" : "";
  options.maxRows = (choice & 32) != 0 ? 5 : options.maxRows;
  options.decimal = "\0\0.,"[(choice >> 6) & 3];
  options.date = (more & 1) != 0 ? "none" : (more & 2) != 0 ? "1" : "";
  try {
    StringSource input(std::string(reinterpret_cast<const char*>(data) + 2, size - 2));
    Scan scan = scanPrices(input, "fuzz", options, true, "");
    ChartInput chart;
    const Values values = computeValues(scan, fakeZolt, &chart);
    StringSink out;
    writeRows(input, scan, values, out);
    if (out.text.size() < scan.rows) __builtin_trap();
    if (renderChart(chart).empty()) __builtin_trap();
  } catch (const HostError&) {
  }
  return 0;
}
