#include "series/compute.h"

#include "cells/numbers.h"
#include "series/order.h"

#include <algorithm>
#include <cstring>

namespace zolt::host {
namespace {

float noValue() {
  float value;
  std::memcpy(&value, &noValueBits, sizeof value);
  return value;
}

// A bit per value: whether it has the date of the value before it.
class SameDates {
 public:
  void set(std::size_t at, std::size_t total) {
    if (bits_.empty()) bits_.resize((total + 63) / 64);
    bits_[at / 64] |= std::uint64_t{1} << (at % 64);
  }
  bool operator()(std::size_t at) const { return !bits_.empty() && (bits_[at / 64] >> (at % 64) & 1) != 0; }

 private:
  std::vector<std::uint64_t> bits_;
};

// Each series' prices side by side, in file order, and which of them share
// the date of the bar before. The per-row prices and flags are freed as
// they are read: the gaps keep a bit per row.
void gatherPrices(Scan& scan, Values& out, SameDates& sameDate) {
  std::size_t total = 0;
  for (Series& series : scan.series) {
    series.offset = total;
    total += series.bars;
  }
  auto& values = out.values;
  values.resize(total);
  scan.gaps.clear();
  std::vector<std::size_t> next(scan.series.size());
  for (std::size_t k = 0; k < next.size(); ++k) next[k] = scan.series[k].offset;
  std::size_t row = 0;
  if (scan.series.size() == 1 && scan.ids.size() == 0) {
    // One series: up to its first gap or ambiguous price, its values are
    // the rows' prices as they stand, a block of the arrays at a time.
    for (bool plain = true; plain && row < scan.rows;) {
      const float* prices = nullptr;
      const std::uint8_t* flags = nullptr;
      const std::size_t count = std::min(scan.prices.run(row, prices), scan.flags.run(row, flags));
      std::size_t k = 0;
      for (; k < count && (flags[k] & ~Scan::sameDate) == 0; ++k) {
        values[row + k] = prices[k];
        if (flags[k] != 0) sameDate.set(row + k, total);
      }
      plain = k == count;
      // Only the run's last row can end a block of either array.
      if (k > 0) {
        scan.flags.releaseAfter(row + k - 1);
        scan.prices.releaseAfter(row + k - 1);
      }
      row += k;
    }
    next[0] = row;
  }
  for (; row < scan.rows; ++row) {
    const std::uint8_t flags = scan.flags[row];
    const float price = scan.prices[row];
    scan.flags.releaseAfter(row);
    scan.prices.releaseAfter(row);
    if (flags & Scan::gap) {
      if (scan.gaps.empty()) scan.gaps.resize((scan.rows + 63) / 64);
      scan.gaps[row / 64] |= std::uint64_t{1} << (row % 64);
      continue;
    }
    const std::size_t at = next[scan.idOf(row)]++;
    values[at] = flags & Scan::ambiguous ? resolveAmbiguous(price, flags & Scan::ambiguousComma ? ',' : '.', scan.decimal)
                                         : price;
    if (flags & Scan::sameDate) sameDate.set(at, total);
  }
  scan.prices.clear();
  scan.flags.clear();
}

// The chart's prices and dates, oldest first; its dates into one array of
// their own size, a block at a time.
template <class SameDate>
void fillChart(Scan& scan, const float* bars, std::size_t m, bool newestFirst, SameDate same, ChartInput& chart) {
  chart.times.clear();
  chart.times.reserve(scan.chartTimes.size());
  for (std::size_t i = 0; i < scan.chartTimes.size(); ++i) {
    chart.times.push_back(scan.chartTimes[i]);
    scan.chartTimes.releaseAfter(i);
  }
  scan.chartTimes.clear();
  if (newestFirst) toOldestFirst(chart.times.data(), chart.times.size(), same);
  chart.timesHaveClock = scan.timesHaveClock;
  chart.prices.assign(bars, bars + m);
}

}  // namespace

Values computeValues(Scan& scan, ZoltFunction zolt, ChartInput* chart, const DrawChart& draw) {
  Values out;
  SameDates sameDate;
  gatherPrices(scan, out, sameDate);
  // In place: the library writes each series' values over its prices,
  // and leaves the first 14 as they were.
  for (std::size_t k = 0; k < scan.series.size(); ++k) {
    const Series& series = scan.series[k];
    float* const bars = out.values.data() + series.offset;
    const std::size_t m = series.bars;
    const auto same = [&](std::size_t p) { return sameDate(series.offset + p); };
    const bool newestFirst = series.time.direction < 0;
    if (newestFirst) toOldestFirst(bars, m, same);
    const bool drawn = chart != nullptr && k == scan.chartSeries;
    if (drawn) fillChart(scan, bars, m, newestFirst, same, *chart);
    if (m > 0) zolt(bars, 0, static_cast<std::int32_t>(m), bars);
    std::fill(bars, bars + std::min<std::size_t>(m, ZOLT_FIRST_INDEX), noValue());
    if (drawn && draw) {
      chart->values = bars;
      draw(*chart);
      chart->values = nullptr;
      chart->prices = std::vector<float>();
      chart->times = std::vector<std::int64_t>();
    } else if (drawn) {
      chart->oscillator.assign(bars, bars + m);
    }
    if (newestFirst) toFileOrder(bars, m, same);
  }
  return out;
}

}  // namespace zolt::host
