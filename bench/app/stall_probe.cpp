/*
 * Records each firing of a precise 1 ms timer with the moment it ran and how late it came, so
 * queries over a time window show how long the event loop was kept from running. start clears the
 * record, so the queries see only firings since the latest start.
 */
#include "bench/app/stall_probe.h"

#include <algorithm>

namespace vantrel::bench {

StallProbe::StallProbe() {
  timer_.setTimerType(Qt::PreciseTimer);
  timer_.setInterval(kInterval);
  QObject::connect(&timer_, &QTimer::timeout, [this] { fired(); });
}

void StallProbe::start() {
  firings_.clear();
  last_ = Clock::now();
  timer_.start();
}

void StallProbe::stop() {
  timer_.stop();
}

void StallProbe::fired() {
  const Clock::time_point now = Clock::now();
  // Example: a firing 9 ms after the previous one is 9 − 1 = 8 ms late; an early firing is clamped
  // to zero.
  firings_.push_back({now, std::max(Clock::duration::zero(), now - last_ - kInterval)});
  last_ = now;
}

std::chrono::duration<double, std::milli> StallProbe::longestStall(Clock::time_point from,
                                                                    Clock::time_point to) const {
  Clock::duration longest{};
  for (const Firing& firing : firings_) {
    if (firing.at >= from && firing.at < to) longest = std::max(longest, firing.lateness);
  }
  return longest;
}

std::chrono::duration<double, std::milli> StallProbe::firstStallAfter(Clock::time_point from) const {
  for (const Firing& firing : firings_) {
    if (firing.at >= from) return firing.lateness;
  }
  return Clock::duration::zero();
}

}  // namespace vantrel::bench
