// The built library, loaded by path at run time and looked up by name, as a
// host does it.
#include <gtest/gtest.h>
#include <zolt.h>

#include <dlfcn.h>

#include <cstdint>
#include <vector>

#include "oracle.h"
#include "random_series.h"

namespace {

using ZoltFunction = void (*)(const float*, std::int32_t, std::int32_t, float*);

// Opens the library afresh for each test and passes the handle to it. Lookups go through that
// handle, since RTLD_LOCAL keeps the library's names out of the global scope.
class LoadedLibrary : public testing::Test {
 protected:
  void SetUp() override {
    // RTLD_NOW resolves undefined functions during the load, so a missing one fails here with a
    // message and not at a later call.
    handle_ = dlopen(ZOLT_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
  }
  void TearDown() override {
    // TearDown runs even when the assertion in SetUp fails, so the handle can still be null here.
    if (handle_ != nullptr) dlclose(handle_);
  }
  void* handle_ = nullptr;
};

TEST_F(LoadedLibrary, ZoltIsFoundByNameAndComputesTheSeries) {
  void* symbol = dlsym(handle_, "ZOLT");
  ASSERT_NE(symbol, nullptr) << dlerror();
  const auto zolt = reinterpret_cast<ZoltFunction>(symbol);

  zolt::test::Random random(3);
  const std::vector<float> prices = zolt::test::hostileSeries(random, 1000);
  std::vector<float> expected(prices.size(), 0.0f);
  std::vector<float> actual(prices.size(), 0.0f);
  zolt::test::oracle(prices.data(), 1000, expected.data());
  zolt(prices.data(), 0, 1000, actual.data());
  // Comparing bits tells 0.0 from -0.0 and lets identical NaNs match, which == would not.
  for (std::size_t i = 0; i < prices.size(); ++i)
    ASSERT_EQ(zolt::test::bitsOf(actual[i]), zolt::test::bitsOf(expected[i])) << "bar " << i;
}

TEST_F(LoadedLibrary, InternalsAreNotReachable) {
  for (const char* name : {"zolt", "Zolt", "_ZN4zolt6detail13computeSeriesEPKfiPf",
                           "_ZN4zolt6detail22computeSeriesReferenceEPKfiPf"})
    EXPECT_EQ(dlsym(handle_, name), nullptr) << name;
}

}  // namespace
