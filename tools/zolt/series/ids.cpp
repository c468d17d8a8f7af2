#include "series/ids.h"

namespace zolt::host {

// Not among the last few: from the map, and kept among them.
std::uint32_t SeriesIds::look(std::string_view name, bool& added) {
  const auto [it, isNew] = ids_.try_emplace(std::string(name), static_cast<std::uint32_t>(ids_.size()));
  added = isNew;
  const std::size_t slot = recentCount_ < recent_.size() ? recentCount_++ : nextRecent_++ % recent_.size();
  recent_[slot] = name;
  recentIds_[slot] = it->second;
  lastHit_ = slot;
  return it->second;
}

}  // namespace zolt::host
