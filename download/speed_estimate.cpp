#include "download/speed_estimate.h"

namespace vantrel {
namespace {

// Speed is measured over this much recent history.
constexpr std::chrono::seconds kWindow{3};
// A speed measured over less than this can be the burst of a connection's first moment.
constexpr std::chrono::seconds kSettledSpan{2};
// A connection's pace: over at least this much of its recent history, once it ran as long.
constexpr std::chrono::seconds kPaceWindow{1};

}  // namespace

void SpeedEstimate::add(Clock::time_point at, std::uint64_t bytes) {
  samples_.push_back({at, bytes});
  while (samples_.size() > 2 && at - samples_.front().at > kWindow) samples_.pop_front();
}

void SpeedEstimate::reset() {
  samples_.clear();
}

double SpeedEstimate::bytesPerSecond() const {
  if (samples_.size() < 2) return 0;
  const Sample& oldest = samples_.front();
  const Sample& newest = samples_.back();
  const double seconds = std::chrono::duration<double>(newest.at - oldest.at).count();
  if (seconds <= 0 || newest.bytes < oldest.bytes) return 0;
  return static_cast<double>(newest.bytes - oldest.bytes) / seconds;
}

bool SpeedEstimate::settled() const {
  return samples_.size() >= 2 && samples_.back().at - samples_.front().at >= kSettledSpan;
}

void PaceMeter::add(Clock::time_point at, std::uint64_t bytes) {
  bytes_ += bytes;
  if (at - next_.at < kPaceWindow) return;
  from_ = next_;
  next_ = {at, bytes_};
}

std::uint64_t PaceMeter::bytesWithin(Clock::time_point now, std::chrono::milliseconds span) const {
  const double seconds = std::chrono::duration<double>(now - from_.at).count();
  if (seconds <= 0) return 0;
  const double perSecond = static_cast<double>(bytes_ - from_.bytes) / seconds;
  return static_cast<std::uint64_t>(perSecond * std::chrono::duration<double>(span).count());
}

}  // namespace vantrel
