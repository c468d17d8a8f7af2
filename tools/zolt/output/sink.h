// Somewhere to write, a bounded buffer at a time: what drains it is the
// target's business.
#ifndef ZOLT_TOOLS_OUTPUT_SINK_H
#define ZOLT_TOOLS_OUTPUT_SINK_H

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace zolt::host {

class Sink {
 public:
  virtual ~Sink() = default;
  void append(std::string_view text) {
    if (text.size() > capacity - used_) spill(text);
    else if (!text.empty()) {  // an empty view may have no data at all, which memcpy must not get
      std::memcpy(buffer_.data() + used_, text.data(), text.size());
      used_ += text.size();
    }
  }
  // The same for text that has at least `slack` readable bytes after it
  // (a record in the reader's buffer or view, a cell in a buffer of its
  // own): copied in fixed blocks of that size, without a call.
  static constexpr std::size_t slack = 64;
  void appendWithSlack(std::string_view text) {
    if (text.size() > capacity - used_) return spill(text);
    char* const to = buffer_.data() + used_;
    for (std::size_t at = 0; at < text.size(); at += slack) std::memcpy(to + at, text.data() + at, slack);
    used_ += text.size();
  }
  // Room for `size` bytes (no more than a few KiB) to be written straight
  // into the buffer, then committed with wrote(end): a cell put in place
  // without a copy of its own.
  char* room(std::size_t size) {
    if (size > capacity - used_) flush();
    return buffer_.data() + used_;
  }
  void wrote(const char* end) { used_ = static_cast<std::size_t>(end - buffer_.data()); }
  // Drains what is buffered. Throws what drain throws.
  void flush();

 protected:
  Sink() : buffer_(capacity + slack) {}
  virtual void drain(const char* data, std::size_t size) = 0;

 private:
  static constexpr std::size_t capacity = std::size_t{1} << 20;
  void spill(std::string_view text);
  std::vector<char> buffer_;  // capacity, and room for the blocks past it
  std::size_t used_ = 0;
};

// Passes what is written on to another sink with '\r' and '\n' swapped:
// the rows of a file of Mac line ends, read swapped, as they came.
class SwappingSink : public Sink {
 public:
  explicit SwappingSink(Sink& target) : target_(target) {}

 protected:
  void drain(const char* data, std::size_t size) override {
    copy_.assign(data, size);
    for (char& c : copy_) c = c == '\r' ? '\n' : c == '\n' ? '\r' : c;
    target_.append(copy_);
  }

 private:
  Sink& target_;
  std::string copy_;
};

class StringSink : public Sink {
 public:
  std::string text;

 protected:
  void drain(const char* data, std::size_t size) override { text.append(data, size); }
};

}  // namespace zolt::host

#endif
