#include "download/speed_limit.h"

#include <algorithm>
#include <limits>

namespace vantrel {

namespace {

// A bucket holds at most this share of a second: a connection that the machine kept
// waiting catches up within the second, and one that idled saves up no long burst.
constexpr double kLargestSaving = 0.2;
constexpr std::size_t kSmallestBuffer = 1024;  // libcurl's least
constexpr BytesPerSecond kPiecesPerSecond = 32;

}  // namespace

void ReceiveGate::setRate(BytesPerSecond rate, Clock::time_point now) {
  fill(now);
  rate_ = rate;
  if (rate_ == 0) bytes_ = 0;
}

void ReceiveGate::fill(Clock::time_point now) {
  if (rate_ > 0 && now > filled_) {
    const double seconds = std::chrono::duration<double>(now - filled_).count();
    const double rate = static_cast<double>(rate_);
    bytes_ = std::min(bytes_ + seconds * rate, std::max(1.0, rate * kLargestSaving));
  }
  filled_ = now;
}

bool ReceiveGate::admit(std::size_t bytes, Clock::time_point now) {
  if (rate_ == 0) return true;
  fill(now);
  if (bytes_ < 0) return false;
  bytes_ -= static_cast<double>(bytes);
  return true;
}

void ReceiveGate::refund(std::size_t bytes) {
  if (rate_ > 0) bytes_ += static_cast<double>(bytes);
}

ReceiveGate::Clock::time_point ReceiveGate::opensAt() const {
  if (rate_ == 0 || bytes_ >= 0) return filled_;
  return filled_ + std::chrono::ceil<Clock::duration>(
                       std::chrono::duration<double>(-bytes_ / static_cast<double>(rate_)));
}

std::size_t ReceiveBufferFor(BytesPerSecond rate, std::size_t largest) {
  if (rate == 0) return largest;
  return std::clamp<std::size_t>(static_cast<std::size_t>(rate / kPiecesPerSecond), kSmallestBuffer, largest);
}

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

BytesPerSecond SpeedBudget::ceiling(DownloadId id) const {
  const BytesPerSecond own = limit(id);
  if (own == 0 || global_ == 0) return std::max(own, global_);
  return std::min(own, global_);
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
