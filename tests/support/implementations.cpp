/*
 * Gathers the functions that the tests run against behind one plain signature. The exported
 * function is fetched once and wrapped to fill its reserved argument with 0; each kernel gets its
 * own instance of computeWith, and those this CPU lacks are dropped. Block lengths come from the
 * same kernel list, whatever the CPU can run.
 */
#include "implementations.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <utility>

#include "dispatch.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace zolt::test {

#if defined(_WIN32)
ZoltFunction exportedZolt() {
  static const ZoltFunction zolt = [] {
    HMODULE library = LoadLibraryA("ZOLT.dll");
    FARPROC symbol = library != nullptr ? GetProcAddress(library, "ZOLT") : nullptr;
    // A missing library and a missing symbol both end here, since symbol is null in either case.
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

// The kernel is a template argument because Implementation::compute is a bare function pointer and
// cannot carry it at run time.
template <detail::Kernel kernel>
void computeWith(const float* prices, std::int32_t count, float* output) {
  detail::computeSeries(kernel, prices, count, output);
}

// Each kernel of detail::allKernels that this CPU can run, in that order.
template <std::size_t... k>
void addKernels(std::vector<Implementation>& all, std::index_sequence<k...>) {
  const Implementation each[] = {{detail::kernelName(detail::allKernels[k]), computeWith<detail::allKernels[k]>}...};
  for (std::size_t i = 0; i < sizeof...(k); ++i)
    if (detail::kernelAvailable(detail::allKernels[i])) all.push_back(each[i]);
}

}  // namespace

std::vector<Implementation> implementations() {
  std::vector<Implementation> all{
      {"ZOLT", [](const float* p, std::int32_t n, float* o) { exportedZolt()(p, 0, n, o); }},
  };
  addKernels(all, std::make_index_sequence<std::size(detail::allKernels)>());
  return all;
}

std::vector<std::int32_t> blockLengths() {
  std::vector<std::int32_t> all;
  for (const detail::Kernel kernel : detail::allKernels) {
    const std::int32_t bars = detail::blockBars(kernel);
    if (bars > 0 && std::find(all.begin(), all.end(), bars) == all.end()) all.push_back(bars);
  }
  std::sort(all.begin(), all.end());
  return all;
}

}  // namespace zolt::test
