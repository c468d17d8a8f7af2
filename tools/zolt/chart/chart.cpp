/*
 * Draws one chart as an SVG string, with a price panel above an oscillator panel on a shared
 * x-axis. renderChart appends the pieces to a single string, and later SVG elements paint over
 * earlier ones, so the grid and axis come before the data lines. Bar indices become x through xOf
 * and values become y through a Scale. priceScale both writes the price grid and returns the Scale
 * that the price line must use. Input strings reach the output through text, which escapes them.
 */
#include "chart/chart.h"

#include "cells/dates.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string_view>

namespace zolt::host {
namespace {

// The renderChart header and frames repeat some of these numbers as literals (1200, 80, 64, 472),
// so a change here has to be made there too, or the frames part from the lines drawn in them.
constexpr double width = 1200;
constexpr double plotLeft = 80;
constexpr double plotRight = width - 24;
constexpr double priceTop = 64;
constexpr double priceBottom = 430;
constexpr double oscillatorTop = 472;
constexpr double oscillatorBottom = 652;
constexpr int maxDateTicks = 12;

// `bar` is a position in bar indices, not pixels; xAxis converts it with xOf. `label` is unescaped
// text.
struct Tick {
  double bar;
  std::string label;
};

// The length of the well-formed UTF-8 sequence at the start of `s` that
// XML 1.0 allows as text, or 0.
std::size_t xmlCharacter(std::string_view s) {
  // Past the end a byte reads as 0, which no tail range accepts, so a sequence cut off by the end
  // of the text is rejected without a separate length check.
  const auto byte = [&](std::size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u; };
  const unsigned c = byte(0);
  const auto tail = [&](std::size_t k, unsigned low = 0x80, unsigned high = 0xBF) {
    return byte(k) >= low && byte(k) <= high;
  };
  if (c < 0x80) return c >= 0x20 || c == '\t' ? 1 : 0;  // control characters are not XML 1.0 text
  if (c >= 0xC2 && c <= 0xDF) return tail(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    // After E0 the second byte starts at A0, which rules out overlong forms; after ED it stops at
    // 9F, which rules out the surrogates: ED A0 80 would be U+D800.
    const bool ok = tail(1, c == 0xE0 ? 0xA0 : 0x80, c == 0xED ? 0x9F : 0xBF) && tail(2);
    const bool nonCharacter = c == 0xEF && byte(1) == 0xBF && byte(2) >= 0xBE;  // U+FFFE, U+FFFF
    return ok && !nonCharacter ? 3 : 0;
  }
  // The same narrowing for four bytes: F0 90 is the first form that is not overlong, and F4 8F is
  // the last below the U+10FFFF limit.
  if (c >= 0xF0 && c <= 0xF4)
    return tail(1, c == 0xF0 ? 0x90 : 0x80, c == 0xF4 ? 0x8F : 0xBF) && tail(2) && tail(3) ? 4 : 0;
  return 0;
}

// Text for the chart: well-formed UTF-8 XML whatever bytes the input's
// names had, each byte that is not part of a character replaced by U+FFFD.
std::string escape(std::string_view text) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const char c = text[at];
    switch (c) {
      case '&': out += "&amp;"; ++at; continue;
      case '<': out += "&lt;"; ++at; continue;
      case '>': out += "&gt;"; ++at; continue;
      case '"': out += "&quot;"; ++at; continue;
      default: break;
    }
    const std::size_t n = xmlCharacter(text.substr(at));
    if (n == 0 && static_cast<unsigned char>(c) < 0x20) {
      ++at;  // a control character is left out, as before
      continue;
    }
    // Just one byte is skipped, so that a valid character right after a broken sequence survives:
    // E2 82 followed by A gives two replacement characters and then A.
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++at;
      continue;
    }
    out.append(text.substr(at, n));
    at += n;
  }
  return out;
}

// `pattern` must consume exactly one double. Output beyond 63 characters is cut off, not overrun.
std::string format(const char* pattern, double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, pattern, value);
  return buffer;
}

std::string coordinate(double value) { return format("%.1f", value); }

// The 1, 2 or 5 times a power of ten that divides `span` into at most
// `ticks` parts.
double niceStep(double span, int ticks) {
  // `span` must be positive, as the logarithm needs it; both callers see to that. For span 87 and
  // 6 ticks, raw is 14.5 and magnitude 10, so the step is 20.
  const double raw = span / ticks;
  const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0, 10.0})
    if (m * magnitude >= raw) return m * magnitude;
  // Reached only if rounding in log10 or pow leaves even ten times the magnitude just under raw.
  return 10.0 * magnitude;
}

class Scale {
 public:
  // SVG's y grows downward, so `low` lands on `bottom` and `high` on `top`: on the oscillator's
  // scale 0 becomes 652 - 0.5 * 180 = 562. `low` and `high` must differ, or the mapping divides by
  // zero.
  Scale(double low, double high, double top, double bottom) : low_(low), high_(high), top_(top), bottom_(bottom) {}
  double operator()(double value) const { return bottom_ - (value - low_) / (high_ - low_) * (bottom_ - top_); }

 private:
  double low_, high_, top_, bottom_;
};

// The first bar sits on the left edge and the last on the right: three bars fall at 80, 628 and
// 1176. A single bar would divide by zero, so it goes to the left edge.
double xOf(double bar, std::size_t count) {
  return count <= 1 ? plotLeft : plotLeft + bar / static_cast<double>(count - 1) * (plotRight - plotLeft);
}

// An SVG path through values[first ..], broken where a value is not finite.
// Beyond two points per pixel column, each column keeps its lowest and
// highest value, in the order they come.
std::string linePath(const float* data, std::size_t count, std::size_t first, const Scale& y) {
  struct {
    const float* data;
    std::size_t count;
    float operator[](std::size_t i) const { return data[i]; }
    std::size_t size() const { return count; }
  } values{data, count};
  std::string d;
  bool open = false;
  const auto point = [&](std::size_t i) {
    d += open ? " L" : " M";
    d += coordinate(xOf(static_cast<double>(i), values.size())) + " " + coordinate(y(static_cast<double>(values[i])));
    open = true;
  };
  const auto columns = static_cast<std::size_t>(plotRight - plotLeft);
  // `first` must not exceed the count, or this unsigned difference wraps. The plot is 1096 pixels
  // wide, so thinning starts above 2192 points.
  if (values.size() - first <= 2 * columns) {
    for (std::size_t i = first; i < values.size(); ++i) {
      if (std::isfinite(values[i])) point(i);
      else open = false;
    }
    return d;
  }
  std::size_t i = first;
  while (i < values.size()) {
    const auto column = static_cast<std::size_t>(xOf(static_cast<double>(i), values.size()) - plotLeft);
    // The count stands for "none yet", being no valid index. The strict comparisons below keep the
    // earliest of equal values.
    std::size_t low = values.size(), high = values.size();
    for (; i < values.size() &&
           static_cast<std::size_t>(xOf(static_cast<double>(i), values.size()) - plotLeft) == column;
         ++i) {
      if (!std::isfinite(values[i])) continue;
      if (low == values.size() || values[i] < values[low]) low = i;
      if (high == values.size() || values[i] > values[high]) high = i;
    }
    // When thinning, only a column without a single finite value breaks the line; a gap narrower
    // than a column leaves it joined.
    if (low == values.size()) {
      open = false;
      continue;
    }
    point(std::min(low, high));
    if (low != high) point(std::max(low, high));
  }
  return d;
}

// Months counted through the years, so that neighbours differ by one across a new year and
// dividing by 12 gives the year back: March 2023 is 24278, and 24278 / 12 is 2023.
int monthIndex(std::int64_t micros) {
  int year = 0, month = 0;
  yearMonth(micros, year, month);
  return year * 12 + month - 1;
}

// Ticks where the year (or month) changes from one bar to the next, at
// every `step`-th one.
std::vector<Tick> ticksAtChanges(const std::vector<std::int64_t>& times, bool years, int step) {
  std::vector<Tick> ticks;
  int previous = 0;
  for (std::size_t i = 0; i < times.size(); ++i) {
    const int month = monthIndex(times[i]);
    const int key = years ? month / 12 : month;
    // Testing the key itself, not a count of changes, aligns ticks to the calendar: a step of 3
    // months gives January, April, July and October. The first bar has no predecessor and
    // qualifies on its key alone, even in mid-month.
    if ((i == 0 || key != previous) && key % step == 0) {
      const std::string iso = isoText(times[i], false);
      ticks.push_back({static_cast<double>(i), iso.substr(0, years ? 4 : 7)});
    }
    previous = key;
  }
  return ticks;
}

std::vector<Tick> evenlySpaced(const std::vector<std::int64_t>& times, bool clock) {
  std::vector<Tick> ticks;
  const std::size_t n = std::min<std::size_t>(8, times.size());
  // Within a few days, the time of day tells the bars apart.
  const bool withTime = clock && times.back() - times.front() < 4 * microsPerDay;
  for (std::size_t k = 0; k < n; ++k) {
    // Integer steps that include both the first and the last bar: 100 bars give 0, 14, 28 and so
    // on to 99. One bar is handled apart, as n - 1 would be zero.
    const std::size_t i = n == 1 ? 0 : k * (times.size() - 1) / (n - 1);
    const std::string text = isoText(times[i], withTime);
    // Dropping five characters removes the year and its dash, which leaves room for the time.
    ticks.push_back({static_cast<double>(i), withTime ? text.substr(5) : text});
  }
  return ticks;
}

std::vector<Tick> dateTicks(const std::vector<std::int64_t>& times, bool clock) {
  // `times` must not be empty. Year ticks need calendar years at least three apart; otherwise, or
  // if every year step gives too many ticks, months are tried.
  if (monthIndex(times.back()) / 12 - monthIndex(times.front()) / 12 >= 3) {
    for (int step : {1, 2, 5, 10, 20, 50, 100}) {
      auto ticks = ticksAtChanges(times, true, step);
      if (ticks.size() <= maxDateTicks) return ticks;
    }
  }
  for (int step : {1, 2, 3, 6, 12}) {
    auto ticks = ticksAtChanges(times, false, step);
    // The finest step that fits wins: bars in each of 20 successive months give 20 ticks at step 1
    // and 10 at step 2. Fewer than two ticks would hardly date the axis, so spaced bars replace
    // them.
    if (ticks.size() <= maxDateTicks) return ticks.size() >= 2 ? ticks : evenlySpaced(times, clock);
  }
  return evenlySpaced(times, clock);
}

std::vector<Tick> barTicks(std::size_t count) {
  std::vector<Tick> ticks;
  // `count` must be at least 1, since count - 1 is unsigned. The floor of 1 keeps ticks on whole
  // bars: five bars would otherwise get a step of 0.5.
  const double step = std::max(1.0, niceStep(static_cast<double>(std::max<std::size_t>(count, 2) - 1), 10));
  for (double bar = 0; bar <= static_cast<double>(count - 1); bar += step)
    ticks.push_back({bar, format("%.0f", bar)});
  return ticks;
}

std::string line(double x1, double y1, double x2, double y2, const char* style) {
  return "<line x1=\"" + coordinate(x1) + "\" y1=\"" + coordinate(y1) + "\" x2=\"" + coordinate(x2) + "\" y2=\"" +
         coordinate(y2) + "\" " + style + "/>\n";
}

// `content` is escaped here, but `attributes` goes in as it stands and must already be valid
// markup.
std::string text(double x, double y, const std::string& content, const char* attributes) {
  return "<text x=\"" + coordinate(x) + "\" y=\"" + coordinate(y) + "\" " + attributes + ">" + escape(content) +
         "</text>\n";
}

// The title, and the bar count and date range under it.
std::string heading(const ChartInput& input) {
  const std::size_t count = input.prices.size();
  std::string svg = text(plotLeft, 28, input.title, "font-size=\"17\" font-weight=\"bold\"");
  std::string subtitle = std::to_string(count) + (count == 1 ? " bar" : " bars");
  if (!input.times.empty())
    subtitle += ", " + isoText(input.times.front(), input.timesHaveClock) + " to " +
                isoText(input.times.back(), input.timesHaveClock);
  return svg + text(plotLeft, 47, subtitle, "fill=\"#666\"");
}

// The price panel's scale, fitted to the finite prices, and its ticks.
Scale priceScale(const std::vector<float>& prices, std::string& svg) {
  double low = std::numeric_limits<double>::infinity(), high = -low;
  for (float p : prices)
    if (std::isfinite(p)) low = std::min(low, static_cast<double>(p)), high = std::max(high, static_cast<double>(p));
  // With no finite price low is still +infinity and high -infinity, so the panel falls back to 0
  // ... 1.
  if (!(low <= high)) low = 0, high = 1;
  // A range too narrow to tell apart from its values' own rounding (one
  // price, or prices equal but for their last bits) is widened.
  const double narrowest = std::max(std::abs(low), std::abs(high)) * 1e-6;
  if (high - low <= narrowest) {
    // Prices all at 100 get the range 99 ... 101, which keeps both the Scale's divisor and the
    // niceStep span above zero.
    const double widen = std::max(1.0, narrowest);
    low -= widen, high += widen;
  }
  const double pad = (high - low) * 0.04;
  const Scale priceY(low - pad, high + pad, priceTop, priceBottom);
  const double priceStep = niceStep(high - low, 6);
  // Enough decimals to tell neighbouring ticks apart: a step of 20 needs none, 0.05 needs two.
  const int decimals = priceStep >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(priceStep)));
  char pattern[16];
  if (std::max(std::abs(low), std::abs(high)) >= 1e9)
    std::snprintf(pattern, sizeof pattern, "%%.6g");
  else
    std::snprintf(pattern, sizeof pattern, "%%.%df", std::min(decimals, 12));
  // The first multiple of the step inside the padded range. Prices from 12 to 99 have padding 3.48
  // and step 20, so ticks run from 20 to 100.
  const double firstTick = std::ceil((low - pad) / priceStep) * priceStep;
  // Each tick is computed from the first, so rounding does not build up, and the cap on k bounds
  // the loop.
  for (int k = 0; k <= 12 && firstTick + k * priceStep <= high + pad; ++k) {
    const double v = firstTick + k * priceStep;
    svg += line(plotLeft, priceY(v), plotRight, priceY(v), "stroke=\"#eee\"");
    svg += text(plotLeft - 6, priceY(v) + 4, format(pattern, v), "text-anchor=\"end\"");
  }
  return priceY;
}

// The oscillator panel: always -1 ... +1, the zero line, guides at +-0.5.
std::string oscillatorGrid(const Scale& oscillatorY) {
  std::string svg;
  for (double v : {-1.0, -0.5, 0.5, 1.0}) {
    const bool guide = v == 0.5 || v == -0.5;
    svg += line(plotLeft, oscillatorY(v), plotRight, oscillatorY(v),
                guide ? "stroke=\"#ccc\" stroke-dasharray=\"4 3\"" : "stroke=\"#eee\"");
  }
  svg += line(plotLeft, oscillatorY(0), plotRight, oscillatorY(0), "stroke=\"#999\"");
  for (double v : {-1.0, -0.5, 0.0, 0.5, 1.0})
    svg += text(plotLeft - 6, oscillatorY(v) + 4, v > 0 ? format("+%g", v) : format("%g", v), "text-anchor=\"end\"");
  return svg;
}

// The shared x-axis: dates where there is one per bar, else bar numbers.
std::string xAxis(const ChartInput& input) {
  const std::size_t count = input.prices.size();
  // Labels closer than this would run into each other; a tick at the very
  // first bar gives way to the one after it.
  constexpr double minimumGap = 56;
  std::vector<Tick> ticks;
  // Bar numbers serve as labels unless there is exactly one time per bar and more than one bar.
  const bool dated = input.times.size() == count && count > 1;
  for (Tick& tick : dated ? dateTicks(input.times, input.timesHaveClock) : barTicks(std::max<std::size_t>(count, 1))) {
    if (!ticks.empty() && xOf(tick.bar, count) - xOf(ticks.back().bar, count) < minimumGap) {
      // Only a tick at bar 0 yields to its neighbour; elsewhere the earlier tick stays and the new
      // one is dropped. Bar 0 can only be the first entry, so popping it leaves the list empty.
      if (ticks.back().bar != 0) continue;
      ticks.pop_back();
    }
    ticks.push_back(std::move(tick));
  }
  std::string svg;
  for (const Tick& tick : ticks) {
    const double x = xOf(tick.bar, count);
    svg += line(x, priceTop, x, priceBottom, "stroke=\"#eee\"");
    svg += line(x, oscillatorTop, x, oscillatorBottom, "stroke=\"#eee\"");
    svg += line(x, oscillatorBottom, x, oscillatorBottom + 4, "stroke=\"#999\"");
    svg += text(x, oscillatorBottom + 18, tick.label, "text-anchor=\"middle\"");
  }
  if (!dated)
    svg += text((plotLeft + plotRight) / 2, oscillatorBottom + 36, "bar", "text-anchor=\"middle\" fill=\"#666\"");
  return svg;
}

// The panels' frames and names.
std::string frames(const ChartInput& input) {
  const char* frame = "fill=\"none\" stroke=\"#bbb\"";
  std::string svg = "<rect x=\"80\" y=\"64\" width=\"" + coordinate(plotRight - plotLeft) + "\" height=\"" +
                    coordinate(priceBottom - priceTop) + "\" " + frame + "/>\n";
  svg += "<rect x=\"80\" y=\"472\" width=\"" + coordinate(plotRight - plotLeft) + "\" height=\"" +
         coordinate(oscillatorBottom - oscillatorTop) + "\" " + frame + "/>\n";
  svg += text(plotRight, priceTop - 6, input.priceLabel, "text-anchor=\"end\" font-weight=\"bold\" fill=\"#1f4e79\"");
  svg += text(plotRight, oscillatorTop - 6, "zolt: Hann-weighted up/down ratio of the last 14 changes",
              "text-anchor=\"end\" font-weight=\"bold\" fill=\"#a33\"");
  return svg;
}

}  // namespace

std::string renderChart(const ChartInput& input) {
  const std::size_t count = input.prices.size();
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1200\" height=\"720\" viewBox=\"0 0 1200 720\" "
                    "font-family=\"DejaVu Sans, Arial, Helvetica, sans-serif\" font-size=\"12\" fill=\"#333\">\n"
                    "<rect width=\"1200\" height=\"720\" fill=\"#fff\"/>\n";
  svg += heading(input);
  // This call also appends the price grid to `svg`, so it has to come before the price path for
  // the line to lie on top.
  const Scale priceY = priceScale(input.prices, svg);
  const Scale oscillatorY(-1.0, 1.0, oscillatorTop, oscillatorBottom);
  svg += oscillatorGrid(oscillatorY);
  svg += xAxis(input);
  svg += frames(input);
  svg += "<path d=\"" + linePath(input.prices.data(), count, 0, priceY) +
         "\" fill=\"none\" stroke=\"#1f4e79\" stroke-width=\"1\" stroke-linejoin=\"round\"/>\n";
  // A non-null `values` takes precedence over the vector and must point to at least `count`
  // floats, as its length cannot be checked here.
  const float* const oscillator = input.values != nullptr ? input.values : input.oscillator.data();
  // The vector is drawn only if it has one value per bar, and requiring count > firstComputed
  // keeps the subtraction in linePath from wrapping.
  if ((input.values != nullptr || input.oscillator.size() == count) && count > input.firstComputed)
    svg += "<path d=\"" + linePath(oscillator, count, input.firstComputed, oscillatorY) +
           "\" fill=\"none\" stroke=\"#a33\" stroke-width=\"1\" stroke-linejoin=\"round\"/>\n";
  svg += "</svg>\n";
  return svg;
}

}  // namespace zolt::host
