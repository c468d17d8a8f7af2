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
#include <string_view>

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
  // Whether a read now finds bytes already there, rather than waiting for
  // them to be written: a live input's look ahead (peek) stops at what has
  // come.
  virtual bool ready() const { return true; }
};

// The input is not the one the first pass read: its rows are refused
// rather than matched up with values of other rows.
[[noreturn]] inline void refuseChangedInput(const std::string& source) {
  throw HostError(source + ": the input changed while it was being read");
}

// Mac line ends: a file whose lines end in a carriage return alone is read
// with '\r' and '\n' swapped, so that its lines end in '\n'; what is
// written from it is swapped back (SwappedLineEnds), byte for byte.
class SwappedLineEnds : public ByteSource {
 public:
  explicit SwappedLineEnds(ByteSource& inner) : inner_(inner) {}
  std::size_t read(char* buffer, std::size_t size) override {
    const std::size_t n = inner_.read(buffer, size);
    swapLineEnds(buffer, n);
    return n;
  }
  void rewind() override { inner_.rewind(); }
  bool changed() const override { return inner_.changed(); }
  bool ready() const override { return inner_.ready(); }

  static void swapLineEnds(char* text, std::size_t size) {
    for (std::size_t k = 0; k < size; ++k) {
      if (text[k] == '\r') text[k] = '\n';
      else if (text[k] == '\n') text[k] = '\r';
    }
  }

 private:
  ByteSource& inner_;
};

// Whether the lines of an input that starts with `start` end in '\r'
// alone, judged from its first line end; `whole` when `start` is all of it.
inline bool crLineEnds(std::string_view start, bool whole) {
  const std::size_t end = start.find_first_of("\r\n");
  return end < start.size() && start[end] == '\r' && (end + 1 < start.size() ? start[end + 1] != '\n' : whole);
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

// Text handed to a reader as a view, as a mapped file is: no buffer of the
// reader's own (which, freed before the per-row arrays are made, would
// raise the allocator's threshold for mapping blocks on their own).
class TextView : public ByteSource {
 public:
  explicit TextView(std::string_view text) : text_(text), size_(text.size()) { text_.append(64, '\0'); }
  std::size_t read(char*, std::size_t) override { return 0; }
  void rewind() override {}
  const char* view(std::size_t& size) override {
    size = size_;
    return text_.data();
  }

 private:
  std::string text_;
  std::size_t size_;
};

}  // namespace zolt::host

#endif
