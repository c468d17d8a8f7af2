#include "series.h"

#include "kernels/kernels.h"

namespace zolt::detail {

void computeSeries(Kernel kernel, const float* prices, std::int32_t count, float* output) {
  switch (kernel) {
    case Kernel::reference:
      computeSeriesReference(prices, count, output);
      return;
  }
}

void computeSeries(const float* prices, std::int32_t count, float* output) {
  computeSeries(Kernel::reference, prices, count, output);
}

}  // namespace zolt::detail
