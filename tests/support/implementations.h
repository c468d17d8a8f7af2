// Everything that computes the series, under one signature, so that each
// test runs against the exported function and against every kernel.
#ifndef ZOLT_TESTS_IMPLEMENTATIONS_H
#define ZOLT_TESTS_IMPLEMENTATIONS_H

#include <gtest/gtest.h>
#include <zolt.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace zolt::test {

using ZoltFunction = void(ZOLT_CALL*)(const float* prices, std::int32_t reserved, std::int32_t count,
                                      float* output);

// The library's export: on Windows looked up in ZOLT.dll with LoadLibrary
// and GetProcAddress, elsewhere the one the test is linked to.
ZoltFunction exportedZolt();

struct Implementation {
  std::string name;
  void (*compute)(const float* prices, std::int32_t count, float* output);

  friend std::ostream& operator<<(std::ostream& out, const Implementation& i) { return out << i.name; }
};

// ZOLT first, then each of the library's kernels that this CPU can run.
std::vector<Implementation> implementations();

// The block lengths, in bars, of the blocked kernels this build has,
// shortest first and each once (their first blocks start at bar 14).
std::vector<std::int32_t> blockLengths();

// Names the instances of a test parameterised by implementation.
inline std::string parameterName(const testing::TestParamInfo<Implementation>& info) {
  return info.param.name;
}

}  // namespace zolt::test

#endif
