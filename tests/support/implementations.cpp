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

std::vector<Implementation> implementations() {
  using detail::Kernel;
  return {
      {"ZOLT", [](const float* p, std::int32_t n, float* o) { exportedZolt()(p, 0, n, o); }},
      {"reference",
       [](const float* p, std::int32_t n, float* o) { detail::computeSeries(Kernel::reference, p, n, o); }},
  };
}

}  // namespace zolt::test
