// The chart of a series: the price on top, the oscillator below it on a
// fixed -1 ... +1 scale, as a self-contained SVG document.
#ifndef ZOLT_TOOLS_CHART_CHART_H
#define ZOLT_TOOLS_CHART_CHART_H

#include <cstdint>
#include <string>
#include <vector>

namespace zolt::host {

struct ChartInput {
  std::string title;                // names the input
  std::string priceLabel;           // the price column's name
  std::vector<float> prices;        // bar i's price
  std::vector<float> oscillator;    // bar i's value; bars before the first computed one are ignored
  const float* values = nullptr;    // if not null, the oscillator's values instead, as many as prices
  std::size_t firstComputed = 14;   // the first bar the oscillator has a value for
  // One point in time per bar (microseconds since 1970, UTC, rising), or
  // empty: then the x-axis counts bars.
  std::vector<std::int64_t> times;
  bool timesHaveClock = false;      // label with the time of day where it helps
};

// Draws `input` at 1200 x 720 user units. Lines break at values that are
// not finite; a long series is reduced to each pixel column's lowest and
// highest value, which keeps its envelope.
std::string renderChart(const ChartInput& input);

}  // namespace zolt::host

#endif
