// The floor probe in SSE2: two doubles per vector (built with -msse2).
#include "floor_probe.h"

namespace zolt::bench {

double floorProbeSse2(const double* data, std::int64_t passes) {
  using Vector = double __attribute__((vector_size(16)));
  return runFloorProbe<Vector>(data, passes);
}

}  // namespace zolt::bench
