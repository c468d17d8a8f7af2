// The built library, loaded at run time and looked up by name, as a host
// does it: dlopen by path on Linux, LoadLibrary and GetProcAddress on
// Windows.
#include <gtest/gtest.h>
#include <zolt.h>

#include <cstdint>
#include <string>
#include <vector>

#include "implementations.h"
#include "oracle.h"
#include "random_series.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

using zolt::test::ZoltFunction;

// Each test gets its own load and unload through SetUp and TearDown. A fatal failure in SetUp
// makes GoogleTest skip the test body, so find can count on a loaded library; TearDown still runs
// then, hence its null check.
class LoadedLibrary : public testing::Test {
 protected:
#if defined(_WIN32)
  void SetUp() override {
    module_ = LoadLibraryA("ZOLT.dll");
    ASSERT_NE(module_, nullptr) << "LoadLibrary failed: " << GetLastError();
  }
  void TearDown() override {
    if (module_ != nullptr) FreeLibrary(module_);
  }
  void* find(const char* name) { return reinterpret_cast<void*>(GetProcAddress(module_, name)); }
  HMODULE module_ = nullptr;
#else
  void SetUp() override {
    // RTLD_NOW resolves every undefined function at load, so a missing dependency fails here and
    // not at the first call.
    handle_ = dlopen(ZOLT_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
  }
  void TearDown() override {
    if (handle_ != nullptr) dlclose(handle_);
  }
  void* find(const char* name) { return dlsym(handle_, name); }
  void* handle_ = nullptr;
#endif
};

TEST_F(LoadedLibrary, ZoltIsFoundByNameAndComputesTheSeries) {
  void* symbol = find("ZOLT");
  ASSERT_NE(symbol, nullptr);
  const auto zolt = reinterpret_cast<ZoltFunction>(symbol);

  zolt::test::Random random(3);
  const std::vector<float> prices = zolt::test::hostileSeries(random, 1000);
  // Both buffers start at 0.0f because the comparison below begins at bar 0: a bar that neither
  // side writes still compares equal.
  std::vector<float> expected(prices.size(), 0.0f);
  std::vector<float> actual(prices.size(), 0.0f);
  zolt::test::oracle(prices.data(), 1000, expected.data());
  zolt(prices.data(), 0, 1000, actual.data());
  // Bits are compared because == would take -0 for +0 and would fail a NaN against the same NaN.
  for (std::size_t i = 0; i < prices.size(); ++i)
    ASSERT_EQ(zolt::test::bitsOf(actual[i]), zolt::test::bitsOf(expected[i])) << "bar " << i;
}

// The names tried are other casings, the stdcall forms with 16 bytes of arguments, and the mangled
// C++ names of two functions in zolt::detail, which must not be exported.
TEST_F(LoadedLibrary, OnlyTheUndecoratedNameIsThere) {
  for (const char* name : {"zolt", "Zolt", "ZOLT@16", "_ZOLT@16", "_ZOLT", "_ZN4zolt6detail13computeSeriesEPKfiPf",
                           "_ZN4zolt6detail22computeSeriesReferenceEPKfiPf"})
    EXPECT_EQ(find(name), nullptr) << name;
}

#if defined(_WIN32)
TEST_F(LoadedLibrary, OrdinalOneIsZolt) {
  // MAKEINTRESOURCEA passes the number in place of a name pointer, so GetProcAddress looks up by
  // ordinal.
  EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(module_, MAKEINTRESOURCEA(1))), find("ZOLT"));
  EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(module_, MAKEINTRESOURCEA(2))), nullptr);
}
#endif

}  // namespace
