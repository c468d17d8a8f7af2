// The library's values for every series: each computed on its own bars,
// oldest first, and kept in file order for the second pass.
#ifndef ZOLT_TOOLS_SERIES_COMPUTE_H
#define ZOLT_TOOLS_SERIES_COMPUTE_H

#include "chart/chart.h"
#include "series/scan.h"

#include <zolt.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace zolt::host {

using ZoltFunction = void(ZOLT_CALL*)(const float* prices, int32_t reserved, int32_t count, float* output);

// Elements are left uninitialised, so that the memory of a large array
// is only taken up as it is written.
template <class T>
struct UninitialisedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitialisedAllocator<U>;
  };
  UninitialisedAllocator() = default;
  template <class U>
  UninitialisedAllocator(const UninitialisedAllocator<U>&) {}
  template <class U>
  void construct(U* p) {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

// Each series' block in file order; bars without a value (each series'
// first 14) hold a value isNoValue tells.
struct Values {
  std::vector<float, UninitialisedAllocator<float>> values;
};
inline constexpr std::uint32_t noValueBits = 0x7FC0DEADu;
// Inline: the second pass asks once per row.
inline bool isNoValue(float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits == noValueBits;
}

// With a chart series, fills `chart` with its prices, values and dates,
// oldest first. Given `draw`, the values are not copied: `draw` is called
// while they are in order, with `chart->values` pointing at them, and the
// chart's prices and dates are freed afterwards.
using DrawChart = std::function<void(const ChartInput&)>;
Values computeValues(Scan& scan, ZoltFunction zolt, ChartInput* chart, const DrawChart& draw = {});

}  // namespace zolt::host

#endif
