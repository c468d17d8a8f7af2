/*
 * Buffers a descriptor's first bytes until the caller can settle how to read them, then serves
 * that buffer and goes on with the descriptor itself. gather() and read() both take new bytes
 * through readInput(), which keeps the copy and the offset in step. gather() belongs before the
 * reading, as bytes read() takes straight from the descriptor never enter held_.
 */
#include "follow/source.h"

#include "error.h"
#include "input.h"
#include "platform/platform.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace zolt::host {

LiveSource::LiveSource(const LiveInput& input)
    : fd_(input.fd), name_(input.source), follow_(input.follow && input.regular) {
  if (!input.follow) copy_ = platform::anonymousFile();
  // Counted from the descriptor's present position, since readInput() compares it with the size of
  // the whole file.
  if (input.regular) offset_ = std::max(0LL, platform::seek(fd_, -1));
}

LiveSource::~LiveSource() {
  if (copy_ >= 0) platform::close(copy_);
}

bool LiveSource::gather() {
  const std::size_t before = complete_, start = held_.size();
  while (complete_ == before && held_.size() - start < looked) {
    const std::size_t at = held_.size();
    held_.resize(at + looked);
    const std::size_t n = readInput(held_.data() + at, looked);
    held_.resize(at + n);
    if (n == 0) {
      // At the end, a last line without a line end counts as whole.
      complete_ = held_.size();
      return false;
    }
    complete_ = completeLines();
  }
  return true;
}

std::size_t LiveSource::read(char* buffer, std::size_t size) {
  if (served_ < held_.size()) {
    // The whole lines first, on their own: the reader looks no further
    // ahead than they go (ready).
    const std::size_t end = served_ < complete_ ? complete_ : held_.size();
    const std::size_t n = std::min(size, end - served_);
    std::memcpy(buffer, held_.data() + served_, n);
    served_ += n;
    return n;
  }
  return readInput(buffer, size);
}

void LiveSource::rewind() { throw HostError(name_ + ": cannot be read again"); }

std::unique_ptr<ByteSource> LiveSource::rest() {
  beforeRead = nullptr;
  // Draining for the copy's sake: readInput() writes it. A followed file would never end here and
  // has no copy.
  std::vector<char> buffer(std::size_t{1} << 20);
  while (readInput(buffer.data(), buffer.size()) > 0) {
  }
  const int copy = copy_;
  // Given up before the call, as copiedInput() closes the descriptor even when it throws.
  copy_ = -1;
  return copiedInput(copy, name_);
}

std::size_t LiveSource::readInput(char* buffer, std::size_t size) {
  for (;;) {
    if (beforeRead) beforeRead();
    const long long n = platform::readSome(fd_, buffer, size);
    if (n < 0) throw HostError(platform::describe(name_ + ": cannot read"));
    if (n > 0) {
      if (copy_ >= 0 && !platform::writeAll(copy_, buffer, static_cast<std::size_t>(n)))
        throw HostError(platform::describe("cannot copy " + name_ + " to a temporary file"));
      offset_ += n;
      return static_cast<std::size_t>(n);
    }
    if (!follow_) return 0;
    // As tail -f: the file is looked at again until it grows.
    if (platform::stamp(fd_).size < offset_) throw HostError(name_ + ": the file was cut short while it was followed");
    platform::pause(200);
  }
}

std::size_t LiveSource::completeLines() const {
  const std::size_t newline = held_.rfind('\n');
  std::size_t end = newline == std::string::npos ? 0 : newline + 1;
  if (held_.size() >= 2) {
    // The last byte is left out: a '\r' there may be half of a "\r\n". "a\r" gives 0, "a\rb" gives
    // 2.
    const std::size_t cr = held_.rfind('\r', held_.size() - 2);
    if (cr != std::string::npos && cr + 1 > end) end = cr + 1;
  }
  return end;
}

}  // namespace zolt::host
