/*
 * Handles text too big for the space left: the buffer drains first, keeping the order, then the
 * text is buffered or drained directly.
 */
#include "output/sink.h"

#include <algorithm>

namespace zolt::host {

void Sink::spill(std::string_view text) {
  flush();
  if (text.size() >= capacity) {
    drain(text.data(), text.size());
    return;
  }
  std::copy(text.begin(), text.end(), buffer_.begin());
  used_ = text.size();
}

void Sink::flush() {
  if (used_ > 0) drain(buffer_.data(), used_);
  used_ = 0;
}

}  // namespace zolt::host
