// The chart: axes that fit the series, lines that break where values are
// not finite, text that stays valid XML, and a size that does not grow with
// the series.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cells/dates.h"
#include "chart/chart.h"

namespace {

using zolt::host::ChartInput;
using zolt::host::renderChart;

std::vector<std::int64_t> dailyDates(int year, int month, std::size_t count) {
  std::vector<std::int64_t> dates;
  int day = 1;
  for (std::size_t i = 0; i < count; ++i) {
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
    std::int64_t micros = 0;
    EXPECT_TRUE(zolt::host::readDate(zolt::host::DateFormat::iso, text, micros)) << text;
    dates.push_back(micros);
    if (++day > 28) day = 1, month = month == 12 ? (++year, 1) : month + 1;
  }
  return dates;
}

ChartInput series(std::size_t count, std::vector<std::int64_t> dates = {}) {
  ChartInput input;
  input.title = "zolt: prices.csv";
  input.priceLabel = "close";
  for (std::size_t i = 0; i < count; ++i) {
    input.prices.push_back(100.0f + static_cast<float>(i % 17));
    input.oscillator.push_back(std::sin(static_cast<float>(i) / 5.0f));
  }
  input.times = std::move(dates);
  return input;
}

// The texts of every <text> element whose attributes end with `attributes`.
std::vector<std::string> texts(const std::string& svg, const std::string& attributes) {
  std::vector<std::string> found;
  const std::string end = attributes + ">";
  for (std::size_t at = svg.find("<text "); at != std::string::npos; at = svg.find("<text ", at + 1)) {
    const std::size_t close = svg.find('>', at);
    if (svg.compare(close + 1 - end.size(), end.size(), end) != 0) continue;
    found.push_back(svg.substr(close + 1, svg.find("</text>", close) - close - 1));
  }
  return found;
}

// The labels under the x-axis, in order.
std::vector<std::string> axisLabels(const std::string& svg) {
  return texts(svg, "y=\"670.0\" text-anchor=\"middle\"");
}

TEST(Chart, XAxisFitsTheSeries) {
  struct Case {
    const char* name;
    ChartInput input;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"twentyYearsOfDaysByYear", series(20 * 12 * 28, dailyDates(2000, 1, 20 * 12 * 28)),
       {"2000", "2002", "2004", "2006", "2008", "2010", "2012", "2014", "2016", "2018"}},
      {"hundredDaysByMonth", series(100, dailyDates(2019, 11, 100)),
       {"2019-11", "2019-12", "2020-01", "2020-02"}},
      {"barNumbersWithoutDates", series(60), {"0", "10", "20", "30", "40", "50"}},
      {"afewDaysEvenlySpaced", series(3, dailyDates(2023, 5, 3)), {"2023-05-01", "2023-05-02", "2023-05-03"}},
      {"oneDayByTimeOfDay", [] {
         ChartInput input = series(3, std::vector<std::int64_t>(3, dailyDates(2023, 5, 1)[0]));
         for (std::size_t i = 0; i < 3; ++i) input.times[i] += static_cast<std::int64_t>(i) * 3'600'000'000 * 5;
         input.timesHaveClock = true;
         return input;
       }(),
       {"05-01 00:00", "05-01 05:00", "05-01 10:00"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(axisLabels(renderChart(c.input)), c.expected);
  }
}

// The value of attribute `name` in the element at `at`.
double attribute(const std::string& svg, std::size_t at, const std::string& name) {
  const std::size_t value = svg.find(" " + name + "=\"", at) + name.size() + 3;
  return std::strtod(svg.c_str() + value, nullptr);
}

// The styles of the lines drawn across the whole plot at height y.
std::vector<std::string> linesAcross(const std::string& svg, double left, double right, double y) {
  std::vector<std::string> styles;
  for (std::size_t at = svg.find("<line "); at != std::string::npos; at = svg.find("<line ", at + 1)) {
    const auto near = [](double a, double b) { return std::abs(a - b) < 0.06; };
    if (!near(attribute(svg, at, "y1"), y) || !near(attribute(svg, at, "y2"), y) ||
        !near(attribute(svg, at, "x1"), left) || !near(attribute(svg, at, "x2"), right))
      continue;
    const std::size_t style = svg.find("\" ", svg.find(" y2=\"", at) + 5) + 2;
    styles.push_back(svg.substr(style, svg.find("/>", at) - style));
  }
  return styles;
}

TEST(Chart, OscillatorScaleIsFixedWithZeroLineAndGuides) {
  const std::string svg = renderChart(series(40));
  for (const char* label : {">+1<", ">+0.5<", ">0<", ">-0.5<", ">-1<"}) EXPECT_NE(svg.find(label), std::string::npos) << label;
  EXPECT_NE(svg.find("stroke-dasharray"), svg.rfind("stroke-dasharray")) << "a guide at +0.5 and one at -0.5";
  // The oscillator's panel is the second frame, +1 at its top and -1 at
  // its bottom: the zero line halfway, the guides a quarter from each end.
  const std::size_t frame = svg.find("<rect x=", svg.find("<rect x=") + 1);
  ASSERT_NE(frame, std::string::npos);
  const double left = attribute(svg, frame, "x"), right = left + attribute(svg, frame, "width");
  const double top = attribute(svg, frame, "y"), height = attribute(svg, frame, "height");
  const std::vector<std::string> zero{"stroke=\"#999\""}, guide{"stroke=\"#ccc\" stroke-dasharray=\"4 3\""};
  EXPECT_EQ(linesAcross(svg, left, right, top + height / 2), zero);
  EXPECT_EQ(linesAcross(svg, left, right, top + height / 4), guide);
  EXPECT_EQ(linesAcross(svg, left, right, top + 3 * height / 4), guide);
}

TEST(Chart, LinesBreakAtValuesThatAreNotFinite) {
  ChartInput input = series(40);
  input.prices[10] = NAN;
  input.prices[20] = INFINITY;
  const std::string svg = renderChart(input);
  const auto pricePath = svg.substr(svg.find("<path d=\""), svg.find("stroke=\"#1f4e79\" stroke-width") - svg.find("<path d=\""));
  EXPECT_EQ(std::count(pricePath.begin(), pricePath.end(), 'M'), 3) << pricePath;
  EXPECT_EQ(svg.find("nan"), std::string::npos);
  EXPECT_EQ(svg.find("inf"), std::string::npos);
}

// The command lets the chart read the values where they were computed.
TEST(Chart, ValuesReadWhereTheyAreDrawAsValuesHeld) {
  for (std::size_t count : {40u, 5000u}) {
    const ChartInput held = series(count);
    ChartInput pointing = series(count);
    const std::vector<float> values = pointing.oscillator;
    pointing.oscillator.clear();
    pointing.values = values.data();
    EXPECT_EQ(renderChart(pointing), renderChart(held)) << count;
  }
}

TEST(Chart, TextIsEscaped) {
  ChartInput input = series(20);
  input.title = "zolt: \"a&b\" <c>\x01.csv";
  input.priceLabel = "<d&\x01>";
  const std::string svg = renderChart(input);
  EXPECT_NE(svg.find("zolt: &quot;a&amp;b&quot; &lt;c&gt;.csv"), std::string::npos);
  EXPECT_NE(svg.find("&lt;d&amp;&gt;"), std::string::npos);
  EXPECT_EQ(svg.find('\x01'), std::string::npos);
}

TEST(Chart, AnyPriceRangeGetsAFewTicks) {
  // One price, prices equal but for their last bits, and the widest range
  // a float allows: ranges where a step that is too small or too large
  // leaves a tick loop that never ends.
  const std::vector<std::vector<float>> cases = {
      {5.5555555e15f}, {1.0e9f, 1.0000001e9f, 1.0e9f}, {3.4e38f, -3.4e38f}, {0.0f, 1e-30f}};
  for (const auto& prices : cases) {
    ChartInput input = series(prices.size());
    input.prices = prices;
    const std::string svg = renderChart(input);
    const auto labels = texts(svg, "text-anchor=\"end\"").size();
    EXPECT_GE(labels, 5u + 2u) << prices.front();  // the oscillator's five and at least two prices
    EXPECT_LE(labels, 5u + 13u) << prices.front();
  }
}

TEST(Chart, ALongSeriesKeepsAFixedSize) {
  const std::string svg = renderChart(series(1'000'000));
  EXPECT_LT(svg.size(), 200'000u);
}

}  // namespace
