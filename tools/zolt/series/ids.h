// The series a row belongs to: one per value of the series column, counted
// from 0 in the order they first appear.
#ifndef ZOLT_TOOLS_SERIES_IDS_H
#define ZOLT_TOOLS_SERIES_IDS_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace zolt::host {

class SeriesIds {
 public:
  // The id of the series `name`; `added` when it is new, its id then the
  // number of series before it.
  std::uint32_t idOf(std::string_view name, bool& added) {
    added = false;
    // Looked for from the one after the last found: interleaved tickers
    // come round in turn.
    for (std::size_t k = 0, at = lastHit_; k < recentCount_; ++k) {
      at = at + 1 < recentCount_ ? at + 1 : 0;
      if (sameText(recent_[at], name)) {
        lastHit_ = at;
        return recentIds_[at];
      }
    }
    return look(name, added);
  }

 private:
  // A few bytes each, mostly: compared here rather than through memcmp.
  static bool sameText(const std::string& a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < b.size(); ++i)
      if (a[i] != b[i]) return false;
    return true;
  }
  std::uint32_t look(std::string_view name, bool& added);

  // Files interleave a few tickers, or list one after another: the last
  // few names seen answer most rows without the map.
  std::unordered_map<std::string, std::uint32_t> ids_;
  std::array<std::string, 8> recent_;
  std::array<std::uint32_t, 8> recentIds_{};
  std::size_t recentCount_ = 0, nextRecent_ = 0, lastHit_ = 0;
};

}  // namespace zolt::host

#endif
