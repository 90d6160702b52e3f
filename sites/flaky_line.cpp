/*
 * Keeps the line's state under one mutex. begin stamps an answer with the current life; send
 * counts version-naming bytes up to kRun, then starts a new life, which breaks every older answer.
 */
#include "sites/flaky_line.h"

namespace vantrel::sites {

FlakyLine::Answer FlakyLine::begin(bool namesVersion) {
  const std::lock_guard lock(mutex_);
  return {Clock::now() >= downUntil_, life_, namesVersion};
}

bool FlakyLine::send(const Answer& answer, std::size_t bytes) {
  const std::lock_guard lock(mutex_);
  if (answer.life != life_) return false;
  if (!answer.namesVersion || drops_ >= kDrops) return true;
  sentInLife_ += bytes;
  if (sentInLife_ < kRun) return true;
  ++drops_;
  ++life_;
  sentInLife_ = 0;
  downUntil_ = Clock::now() + kDown;
  return false;
}

}  // namespace vantrel::sites
