// The bytes of the input, which the passes read from the start as many
// times as they need: a regular file, a spooled copy of a pipe, or text in
// memory.
#ifndef ZOLT_TOOLS_READER_SOURCE_H
#define ZOLT_TOOLS_READER_SOURCE_H

#include "error.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

namespace zolt::host {

inline constexpr std::size_t npos = static_cast<std::size_t>(-1);

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to `size` bytes; 0 at the end. Throws HostError on a read error.
  virtual std::size_t read(char* buffer, std::size_t size) = 0;
  // Back to the start. Throws HostError when the input has changed since
  // it was opened.
  virtual void rewind() = 0;
  // All of the input in memory, if the source can map it, with at least
  // 64 readable bytes after its end; null to be read instead.
  virtual const char* view(std::size_t& size) {
    size = 0;
    return nullptr;
  }
  // The view's bytes before `offset` are not needed any more.
  virtual void release(std::size_t offset) { (void)offset; }
  // The input was cut short while its view was read: the view's bytes
  // past the cut read as zeros.
  virtual bool changed() const { return false; }
};

// The input is not the one the first pass read: its rows are refused
// rather than matched up with values of other rows.
[[noreturn]] inline void refuseChangedInput(const std::string& source) {
  throw HostError(source + ": the input changed while it was being read");
}

class StringSource : public ByteSource {
 public:
  explicit StringSource(std::string text) : text_(std::move(text)) {}
  std::size_t read(char* buffer, std::size_t size) override {
    const std::size_t n = std::min(size, text_.size() - at_);
    if (n > 0) std::memcpy(buffer, text_.data() + at_, n);
    at_ += n;
    return n;
  }
  void rewind() override { at_ = 0; }

 private:
  std::string text_;
  std::size_t at_ = 0;
};

}  // namespace zolt::host

#endif
