// The live filter's input as it comes: first the bytes gathered to set up
// the reading, then the descriptor, read as it is written (a followed
// regular file looked at again until it grows). Without --follow,
// everything read is also copied to a file no name points to, for the
// passes should they be left the rest.
#ifndef ZOLT_TOOLS_FOLLOW_SOURCE_H
#define ZOLT_TOOLS_FOLLOW_SOURCE_H

#include "follow/live.h"
#include "reader/source.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace zolt::host {

class LiveSource : public ByteSource {
 public:
  // What the first pass looks at ahead, and what gather() reads at most
  // without a line end.
  static constexpr std::size_t looked = std::size_t{64} << 10;

  explicit LiveSource(const LiveInput& input);
  ~LiveSource() override;
  LiveSource(const LiveSource&) = delete;
  LiveSource& operator=(const LiveSource&) = delete;

  // Reads until one more line is complete, or 64 KiB more have come
  // without one; false at the end of the input.
  bool gather();
  // The whole lines gathered, and all the bytes.
  std::string_view prefix() const { return std::string_view(held_.data(), complete_); }
  std::size_t gathered() const { return held_.size(); }

  std::size_t read(char* buffer, std::size_t size) override;
  void rewind() override;
  bool ready() const override { return served_ < complete_; }

  // Called before each read of the descriptor, which may wait.
  std::function<void()> beforeRead;

  // The rest of the input copied, and the copy from its start.
  std::unique_ptr<ByteSource> rest();

 private:
  std::size_t readInput(char* buffer, std::size_t size);
  // Where the gathered bytes' last whole line ends: after a '\n', or
  // after a '\r' alone (Mac line ends) once the byte after it is in.
  std::size_t completeLines() const;

  int fd_;
  std::string name_;
  bool follow_;
  int copy_ = -1;
  long long offset_ = 0;
  std::string held_;
  std::size_t complete_ = 0, served_ = 0;
};

}  // namespace zolt::host

#endif
