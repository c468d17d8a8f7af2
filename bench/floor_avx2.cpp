// The floor probe in AVX2: four doubles per vector (built with -mavx2, no FMA).
#include "floor_probe.h"

namespace zolt::bench {

double floorProbeAvx2(const double* data, std::int64_t passes) {
  using Vector = double __attribute__((vector_size(32)));
  return runFloorProbe<Vector>(data, passes);
}

}  // namespace zolt::bench
