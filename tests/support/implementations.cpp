#include "implementations.h"

#include <cstdio>
#include <cstdlib>

#include "series.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace zolt::test {

#if defined(_WIN32)
ZoltFunction exportedZolt() {
  static const ZoltFunction zolt = [] {
    HMODULE library = LoadLibraryA("ZOLT.dll");
    FARPROC symbol = library != nullptr ? GetProcAddress(library, "ZOLT") : nullptr;
    if (symbol == nullptr) {
      std::fprintf(stderr, "cannot load ZOLT from ZOLT.dll (error %lu)\n", GetLastError());
      std::abort();
    }
    return reinterpret_cast<ZoltFunction>(reinterpret_cast<void (*)()>(symbol));
  }();
  return zolt;
}
#else
ZoltFunction exportedZolt() { return &ZOLT; }
#endif

namespace {

template <detail::Kernel kernel>
void computeWith(const float* prices, std::int32_t count, float* output) {
  detail::computeSeries(kernel, prices, count, output);
}

}  // namespace

std::vector<Implementation> implementations() {
  using detail::Kernel;
  std::vector<Implementation> all{
      {"ZOLT", [](const float* p, std::int32_t n, float* o) { exportedZolt()(p, 0, n, o); }},
      {"reference", computeWith<Kernel::reference>},
  };
  if (detail::kernelAvailable(Kernel::sse2)) all.push_back({"sse2", computeWith<Kernel::sse2>});
  if (detail::kernelAvailable(Kernel::avx2)) all.push_back({"avx2", computeWith<Kernel::avx2>});
  return all;
}

}  // namespace zolt::test
