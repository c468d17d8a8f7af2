// The library's one export. It hands the series to the computation and
// leaves `reserved` alone: hosts pass all sorts of things there.
#include <zolt.h>

#include "series.h"

extern "C" ZOLT_API void ZOLT_CALL ZOLT(const float* prices, int32_t /*reserved*/,
                                        int32_t count, float* output) {
  zolt::detail::computeSeries(prices, count, output);
}
