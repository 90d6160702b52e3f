#include "download/speed_limit.h"

#include <algorithm>
#include <limits>

namespace vantrel {

void SpeedBudget::setLimit(DownloadId id, BytesPerSecond limit) {
  if (limit == 0) {
    limits_.erase(id);
  } else {
    limits_[id] = limit;
  }
}

BytesPerSecond SpeedBudget::limit(DownloadId id) const {
  const auto found = limits_.find(id);
  return found == limits_.end() ? 0 : found->second;
}

std::map<DownloadId, BytesPerSecond> SpeedBudget::perConnection(const std::vector<Receiver>& receivers) const {
  constexpr BytesPerSecond kNone = std::numeric_limits<BytesPerSecond>::max();
  struct Claim {
    DownloadId id;
    int connections;
    BytesPerSecond cap;
  };
  std::vector<Claim> claims;
  for (const Receiver& receiver : receivers) {
    if (receiver.connections <= 0) continue;
    const BytesPerSecond own = limit(receiver.id);
    claims.push_back({receiver.id, receiver.connections, own == 0 ? kNone : own});
  }
  // The smallest caps first: each takes at most an even part of what is left, so what a
  // capped receiver leaves goes to those that can use it.
  std::sort(claims.begin(), claims.end(), [](const Claim& a, const Claim& b) { return a.cap < b.cap; });
  std::map<DownloadId, BytesPerSecond> rates;
  BytesPerSecond left = global_ == 0 ? kNone : global_;
  auto waiting = static_cast<BytesPerSecond>(claims.size());
  for (const Claim& claim : claims) {
    const BytesPerSecond even = left == kNone ? kNone : left / waiting;
    const BytesPerSecond share = std::min(claim.cap, even);
    if (left != kNone) left -= share;
    --waiting;
    // libcurl reads 0 as no limit: a share never rounds down to it.
    rates[claim.id] = share == kNone ? 0 : std::max<BytesPerSecond>(1, share / static_cast<BytesPerSecond>(claim.connections));
  }
  return rates;
}

}  // namespace vantrel
