// Every kernel and the exported ZOLT against the reference kernel, bit for
// bit, on series made from the fuzzer's bytes. The first byte chooses how
// the rest is read: as raw floats (any bit pattern: NaN payloads,
// infinities, denormals), or as a walk of small signed steps (many flat
// windows and exact cancellations).
#include <zolt.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "dispatch.h"

namespace {

constexpr std::uint32_t untouched = 0x7fa5a5a5u;

std::vector<float> series(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return {};
  const bool walk = (data[0] & 1) != 0;
  ++data;
  --size;
  std::vector<float> prices;
  if (walk) {
    float price = 100.0f;
    for (std::size_t i = 0; i < size; ++i) {
      price += static_cast<float>(static_cast<std::int8_t>(data[i])) * 0.125f;
      prices.push_back(price);
    }
  } else {
    prices.resize(size / sizeof(float));
    if (!prices.empty()) std::memcpy(prices.data(), data, prices.size() * sizeof(float));
  }
  return prices;
}

std::vector<float> compute(void (*run)(const float*, std::int32_t, float*, void*), void* context,
                           const std::vector<float>& prices) {
  std::vector<float> output(prices.size());
  for (float& value : output) std::memcpy(&value, &untouched, sizeof value);
  run(prices.data(), static_cast<std::int32_t>(prices.size()), output.data(), context);
  return output;
}

// NaN is not equal to itself, so results are compared as bits.
bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using zolt::detail::Kernel;
  const std::vector<float> prices = series(data, size);
  const auto withKernel = [](const float* p, std::int32_t n, float* o, void* kernel) {
    zolt::detail::computeSeries(*static_cast<Kernel*>(kernel), p, n, o);
  };
  Kernel reference = Kernel::reference;
  const std::vector<float> expected = compute(withKernel, &reference, prices);
  for (Kernel kernel : zolt::detail::allKernels) {
    if (!zolt::detail::kernelAvailable(kernel)) continue;
    if (!sameBits(compute(withKernel, &kernel, prices), expected)) __builtin_trap();
  }
  const auto exported = [](const float* p, std::int32_t n, float* o, void*) { ZOLT(p, 0, n, o); };
  if (!sameBits(compute(exported, nullptr, prices), expected)) __builtin_trap();
  return 0;
}
