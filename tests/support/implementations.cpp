#include "implementations.h"

#include "series.h"

namespace zolt::test {

std::vector<Implementation> implementations() {
  using detail::Kernel;
  return {
      {"ZOLT", [](const float* p, std::int32_t n, float* o) { ZOLT(p, 0, n, o); }},
      {"reference", [](const float* p, std::int32_t n, float* o) { detail::computeSeries(Kernel::reference, p, n, o); }},
  };
}

}  // namespace zolt::test
