// The command's two passes run in process on text, for the tests of what
// they read, refuse and write; and a table runner for what they refuse.
#ifndef ZOLT_TESTS_PASSES_H
#define ZOLT_TESTS_PASSES_H

#include <gtest/gtest.h>
#include <fast_float/fast_float.h>

#include <string>
#include <system_error>
#include <vector>

#include "error.h"
#include "implementations.h"
#include "output/sink.h"
#include "reader/options.h"
#include "reader/source.h"
#include "series/compute.h"
#include "series/scan.h"
#include "series/write.h"

namespace zolt::test {

// Both passes over `text` as in.csv, with the library's export.
inline std::string runPasses(const std::string& text, const host::CsvOptions& options = {}) {
  host::StringSource input(text);
  host::Scan scan = host::scanPrices(input, "in.csv", options, false, "");
  const host::Values values = host::computeValues(scan, exportedZolt(), nullptr);
  host::StringSink out;
  host::writeRows(input, scan, values, out);
  return out.text;
}

inline float readFloat(const std::string& text) {
  float value = 0.0f;
  const auto result = fast_float::from_chars(text.data(), text.data() + text.size(), value);
  EXPECT_TRUE(result.ec == std::errc() && result.ptr == text.data() + text.size()) << text;
  return value;
}

// An input the passes refuse, and how the message starts.
struct Refused {
  const char* name;
  std::string text;
  std::string message;
  host::CsvOptions options = {};
};

inline host::CsvOptions with(void (*set)(host::CsvOptions&)) {
  host::CsvOptions options;
  set(options);
  return options;
}

inline void expectRefused(const std::vector<Refused>& cases) {
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      runPasses(c.text, c.options);
      ADD_FAILURE() << "accepted";
    } catch (const host::HostError& error) {
      EXPECT_EQ(std::string(error.what()).rfind(c.message, 0), 0u) << error.what();
    }
  }
}

}  // namespace zolt::test

#endif
