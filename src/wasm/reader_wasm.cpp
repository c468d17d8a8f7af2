// The page's reader: the zolt command's own reading, computing and writing
// (tools/zolt, the zolt_reader sources) on a file held in memory, with the
// library's kernel linked in. A file gives the rows `zolt FILE` writes, or
// the message it refuses the file with.
//
// The reader reports a refusal by throwing HostError, and clang 14 has no
// exception handling for WebAssembly that wasi-libc's libc++abi supports.
// So a throw ends the call instead: __cxa_throw below hands the message to
// the host's zolt_refused import, which throws on its side and unwinds the
// whole call. The instance is then left as the throw found it (its stack
// pointer, its heap), so the host makes a new instance for every file;
// nothing is kept between calls.
//
// The reader catches one thing itself: the first pass looks ahead at the
// rows with readers of their own (for the date column, for the order of
// day and month), and stops looking at a row such a reader refuses. Those
// calls are wrapped (--wrap of RecordReader::next): a refusal in one ends
// the call with its number, and the host runs the file again with that
// call answering "no more rows", which is what the catch does; the run is
// the same up to there, so the outcome is the command's.
//
// Exports (besides memory and _initialize, which the host calls first):
//   zolt_buffer(size): room for the input, `size` bytes and 64 zeros after.
//   zolt_read(input, size, request, requestSize): the first pass and the
//     values (the result below), or a refusal. The request is six texts,
//     each ended by a NUL: the file's name (for messages), the price column
//     (name or number, "" to find it), the decimal separator ("", "." or
//     ","), the series to chart ("" for the first), the numbers of the
//     look-ahead calls that find no more rows (space-separated, from
//     earlier refusals), and "texts" for the charted bars' texts (else "").
//     The instance keeps the file, its scan and its values for zolt_write.
//   zolt_write(): after zolt_read, the bytes `zolt FILE` writes, handed to
//     the host a buffer (about 1 MB) at a time through zolt_chunk.
//   zolt_header(input, size, request, requestSize): the header's column
//     names, for a file refused for its price column, one per line.
// Imports:
//   zolt_refused(text, size, lookahead): the refusal, and the number of the
//     look-ahead call that refused (0 for none).
//   zolt_progress(phase, done): every 16384 rows, how far the reading
//     (phase 1) or the writing (phase 2) is, in bytes of the input.
//   zolt_chunk(data, size): the next bytes of zolt_write's output.
#include "cells/dates.h"
#include "cells/shortest.h"
#include "error.h"
#include "output/sink.h"
#include "reader/columns.h"
#include "reader/dialect.h"
#include "reader/records.h"
#include "series/compute.h"
#include "series/scan.h"
#include "series/write.h"

#include <zolt.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <typeinfo>
#include <vector>

using namespace zolt::host;

extern "C" {
// Throws on the host's side, with the message at text; never returns.
__attribute__((import_module("env"), import_name("zolt_refused"))) void zoltRefused(const char* text,
                                                                                    std::size_t size,
                                                                                    std::uint32_t lookahead);
__attribute__((import_module("env"), import_name("zolt_progress"))) void zoltProgress(std::uint32_t phase,
                                                                                      std::size_t done);
__attribute__((import_module("env"), import_name("zolt_chunk"))) void zoltChunk(const char* data, std::size_t size);
bool __real__ZN4zolt4host12RecordReader4nextERNS0_6RecordE(RecordReader* reader, Record& record);
bool __wrap__ZN4zolt4host12RecordReader4nextERNS0_6RecordE(RecordReader* reader, Record& record);

void* __cxa_allocate_exception(std::size_t size) noexcept;
[[noreturn]] void __cxa_throw(void* thrown, std::type_info* type, void (*destroy)(void*));
}

// Room for a thrown object; never freed, as the instance is not used again.
void* __cxa_allocate_exception(std::size_t size) noexcept {
  void* room = std::malloc(size);
  if (room == nullptr) __builtin_trap();
  return room;
}

namespace {

// The look-ahead readers: during the first pass, every reader but the
// first to read a row (the pass's own). Their calls are counted from 1.
struct Lookahead {
  bool scanning = false;
  const RecordReader* main = nullptr;
  const RecordReader* inCall = nullptr;
  std::uint32_t calls = 0;
  std::vector<std::uint32_t> ended;  // calls that find no more rows
} lookahead;

// How far the pass is: the main reader's records counted, and reported
// by where the record lies in the input (a record of a copy, such as the
// swapped line ends of a Mac file, reports nothing).
struct Progress {
  std::uint32_t phase = 0;  // 0 for none
  const char* input = nullptr;
  std::size_t size = 0;
  std::uint32_t records = 0;
  void count(const Record& record) {
    if (phase == 0 || (++records & 16383) != 0) return;
    const auto at = reinterpret_cast<std::uintptr_t>(record.text.data()), from = reinterpret_cast<std::uintptr_t>(input);
    if (at >= from && at - from <= size) zoltProgress(phase, at - from);
  }
} progress;

}  // namespace

bool __wrap__ZN4zolt4host12RecordReader4nextERNS0_6RecordE(RecordReader* reader, Record& record) {
  if (!lookahead.scanning) {
    const bool more = __real__ZN4zolt4host12RecordReader4nextERNS0_6RecordE(reader, record);
    if (more) progress.count(record);
    return more;
  }
  if (lookahead.main == nullptr) lookahead.main = reader;
  if (reader == lookahead.main) {
    const bool more = __real__ZN4zolt4host12RecordReader4nextERNS0_6RecordE(reader, record);
    if (more) progress.count(record);
    return more;
  }
  ++lookahead.calls;
  for (const std::uint32_t call : lookahead.ended)
    if (call == lookahead.calls) return false;
  lookahead.inCall = reader;
  const bool more = __real__ZN4zolt4host12RecordReader4nextERNS0_6RecordE(reader, record);
  lookahead.inCall = nullptr;
  return more;
}

// Everything the reader throws is a HostError; anything else is a fault
// and says so.
void __cxa_throw(void* thrown, std::type_info* type, void (*)(void*)) {
  const char* message = "the reader failed";
  if (*type == typeid(HostError)) message = static_cast<const HostError*>(thrown)->what();
  zoltRefused(message, std::strlen(message), lookahead.inCall != nullptr ? lookahead.calls : 0);
  __builtin_trap();
}

namespace {

// The input in the module's memory, mapped as the command maps a file.
class MemorySource : public ByteSource {
 public:
  MemorySource(const char* data, std::size_t size) : data_(data), size_(size) {}
  std::size_t read(char* buffer, std::size_t size) override {
    const std::size_t n = size < size_ - at_ ? size : size_ - at_;
    if (n > 0) std::memcpy(buffer, data_ + at_, n);
    at_ += n;
    return n;
  }
  void rewind() override { at_ = 0; }
  const char* view(std::size_t& size) override {
    size = size_;
    return data_;
  }

 private:
  const char* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

struct Request {
  std::string name, column, symbol;
  char decimal = 0;
  bool texts = false;
  std::vector<std::uint32_t> ended;
};

Request readRequest(const char* text, std::size_t size) {
  std::vector<std::string> parts(1);
  for (std::size_t i = 0; i < size; ++i)
    if (text[i] == '\0') parts.emplace_back();
    else parts.back() += text[i];
  parts.resize(7);
  Request request;
  request.name = parts[0];
  request.column = parts[1];
  request.decimal = parts[2].empty() ? '\0' : parts[2][0];
  request.symbol = parts[3];
  request.texts = parts[5] == "texts";
  std::uint32_t call = 0;
  for (const char c : parts[4] + ' ')
    if (c >= '0' && c <= '9') call = call * 10 + static_cast<std::uint32_t>(c - '0');
    else if (call != 0) request.ended.push_back(call), call = 0;
  return request;
}

// JSON strings: the reader's texts are UTF-8 (it refuses other input), so
// only quotes, backslashes and control characters need escaping.
void appendJson(std::string& out, const std::string& text) {
  static const char hex[] = "0123456789abcdef";
  out += '"';
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') out += '\\', out += c;
    else if (u < 0x20) out += "\\u00", out += hex[u >> 4], out += hex[u & 15];
    else out += c;
  }
  out += '"';
}

void appendList(std::string& out, const std::vector<std::string>& texts) {
  out += '[';
  for (std::size_t k = 0; k < texts.size(); ++k) {
    if (k > 0) out += ',';
    appendJson(out, texts[k]);
  }
  out += ']';
}

// What zolt_read returns: a JSON description of the file (its columns
// and series), and the charted series oldest first: its prices, values
// and times (microseconds since 1970, none when undated), and, when asked
// for, its texts: each bar's date (when dated), then each bar's price,
// then each bar's value (empty for the first 14) as the zolt column writes
// them, each ended by a NUL.
struct Result {
  const char* json;
  std::uint32_t jsonSize;
  const float* prices;
  const float* values;
  const std::int64_t* times;
  std::uint32_t bars;
  std::uint32_t timeCount;
  const char* texts;
  std::uint32_t textsSize;
};

// A sink that hands each buffer to the host.
class HostSink : public Sink {
 protected:
  void drain(const char* data, std::size_t size) override { zoltChunk(data, size); }
};

Result result;
std::string json, texts;
ChartInput chart;
// What zolt_write needs, kept from zolt_read.
MemorySource* kept = nullptr;
Scan* keptScan = nullptr;
Values* keptValues = nullptr;

}  // namespace

extern "C" {

__attribute__((export_name("zolt_buffer"))) char* zoltBuffer(std::size_t size) {
  return static_cast<char*>(std::calloc(size + 64, 1));
}

__attribute__((export_name("zolt_read"))) const Result* zoltRead(const char* input, std::size_t size,
                                                                 const char* requestText, std::size_t requestSize) {
  const Request request = readRequest(requestText, requestSize);
  CsvOptions options;
  options.column = request.column;
  options.decimal = request.decimal;
  kept = new MemorySource(input, size);
  lookahead.ended = request.ended;
  lookahead.scanning = true;
  progress = {1, input, size, 0};
  keptScan = new Scan(scanPrices(*kept, request.name, options, true, request.symbol));
  Scan& scan = *keptScan;
  lookahead.scanning = false;
  progress.phase = 0;

  // Each series' count and direction, taken before computeValues uses the
  // scan up.
  std::vector<std::string> names;
  std::string bars = "[", newestFirst = "[";
  for (std::size_t k = 0; k < scan.series.size(); ++k) {
    names.push_back(scan.series[k].name);
    bars += (k > 0 ? "," : "") + std::to_string(scan.series[k].bars);
    newestFirst += k > 0 ? "," : "";
    newestFirst += scan.series[k].time.direction < 0 ? "true" : "false";
  }
  bars += ']';
  newestFirst += ']';
  const std::size_t charted = scan.chartSeries;
  keptValues = new Values(computeValues(scan, &ZOLT, charted != npos ? &chart : nullptr));

  json = "{\"rows\":" + std::to_string(scan.rows) + ",\"decimal\":\"" + (scan.decimal == ',' ? "comma" : "point") +
         "\",\"columns\":";
  appendList(json, scan.columns.names);
  json += ",\"price\":" + std::to_string(scan.columns.price);
  json += ",\"series\":" + (scan.columns.series == npos ? std::string("-1") : std::to_string(scan.columns.series));
  json += ",\"dated\":";
  json += scan.dated ? "true" : "false";
  json += ",\"clock\":";
  json += chart.timesHaveClock ? "true" : "false";
  json += ",\"names\":";
  appendList(json, names);
  json += ",\"bars\":" + bars + ",\"newestFirst\":" + newestFirst;
  json += ",\"charted\":" + (charted == npos ? std::string("-1") : std::to_string(charted));
  json += ",\"candles\":";
  if (const auto candles = candleColumns(scan.columns))
    json += "[" + std::to_string((*candles)[0]) + "," + std::to_string((*candles)[1]) + "," + std::to_string((*candles)[2]) + "]";
  else
    json += "null";
  json += '}';

  texts.clear();
  if (request.texts) {
    for (const std::int64_t time : chart.times) texts += isoText(time, chart.timesHaveClock), texts += '\0';
    for (const float price : chart.prices) texts += formatValue(price, scan.decimal), texts += '\0';
    for (std::size_t i = 0; i < chart.oscillator.size(); ++i) {
      if (i >= ZOLT_FIRST_INDEX) texts += formatValue(chart.oscillator[i], scan.decimal);
      texts += '\0';
    }
  }

  result.json = json.data();
  result.jsonSize = static_cast<std::uint32_t>(json.size());
  result.prices = chart.prices.data();
  result.values = chart.oscillator.data();
  result.times = chart.times.data();
  result.bars = static_cast<std::uint32_t>(chart.prices.size());
  result.timeCount = static_cast<std::uint32_t>(chart.times.size());
  result.texts = texts.data();
  result.textsSize = static_cast<std::uint32_t>(texts.size());
  return &result;
}

__attribute__((export_name("zolt_write"))) void zoltWrite() {
  HostSink sink;
  std::size_t size = 0;
  const char* input = kept->view(size);
  progress = {2, input, size, 0};
  kept->rewind();
  writeRows(*kept, *keptScan, *keptValues, sink);
  sink.flush();
  progress.phase = 0;
}

__attribute__((export_name("zolt_header"))) const char* zoltHeader(const char* input, std::size_t size,
                                                                   const char* requestText, std::size_t requestSize) {
  const Request request = readRequest(requestText, requestSize);
  CsvOptions options;
  options.column = "1";  // any column will do: only the names are wanted
  MemorySource source(input, size);
  RecordReader reader(source, request.name, ',', 0);
  const Columns columns = readHeader(reader, request.name, options);
  json.clear();
  for (const std::string& name : columns.names) json += name + '\n';
  return json.c_str();
}

}  // extern "C"
