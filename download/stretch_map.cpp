/*
 * Keeps the held stretches of a file as a sorted list of disjoint half-open ranges: add() merges
 * each new stretch into it, and the queries read that list for totals, the leading run, the gaps
 * and the record form.
 */
#include "download/stretch_map.h"

#include <algorithm>

namespace vantrel {

StretchMap::StretchMap(const ResumeRecord& record) {
  add({0, record.confirmed});
  for (const Stretch& stretch : record.beyond) add(stretch);
}

void StretchMap::add(Stretch stretch) {
  if (stretch.end <= stretch.first) return;
  std::vector<Stretch> merged;
  merged.reserve(stretches_.size() + 1);
  for (const Stretch& held : stretches_) {
    // The strict comparisons make touching stretches merge too: [0, 10) held and [10, 20) added
    // become [0, 20).
    if (held.end < stretch.first || held.first > stretch.end) {
      merged.push_back(held);
    } else {
      stretch = {std::min(held.first, stretch.first), std::max(held.end, stretch.end)};
    }
  }
  merged.push_back(stretch);
  std::sort(merged.begin(), merged.end(), [](const Stretch& a, const Stretch& b) { return a.first < b.first; });
  stretches_ = std::move(merged);
}

std::uint64_t StretchMap::size() const {
  std::uint64_t total = 0;
  for (const Stretch& held : stretches_) total += held.end - held.first;
  return total;
}

std::uint64_t StretchMap::prefix() const {
  return !stretches_.empty() && stretches_.front().first == 0 ? stretches_.front().end : 0;
}

std::vector<Stretch> StretchMap::missing(std::uint64_t total) const {
  std::vector<Stretch> gaps;
  std::uint64_t at = 0;
  for (const Stretch& held : stretches_) {
    // Held [0, 10) and [20, 30) against a total of 25 give the one gap [10, 20); a stretch that
    // starts at or past the total ends the walk.
    if (held.first >= total) break;
    if (held.first > at) gaps.push_back({at, held.first});
    at = std::max(at, held.end);
  }
  if (at < total) gaps.push_back({at, total});
  return gaps;
}

void StretchMap::fill(ResumeRecord& record) const {
  record.confirmed = prefix();
  record.beyond.clear();
  for (const Stretch& held : stretches_) {
    if (held.first > 0) record.beyond.push_back(held);
  }
}

}  // namespace vantrel
