#pragma once
// The speed of a transfer over its recent past, so that one slow or fast moment does not
// swing the figure.

#include <chrono>
#include <cstdint>
#include <deque>

namespace vantrel {

class SpeedEstimate {
 public:
  using Clock = std::chrono::steady_clock;

  // `bytes`: the count of bytes done at `at` (never falling, except after reset()).
  void add(Clock::time_point at, std::uint64_t bytes);
  void reset();
  double bytesPerSecond() const;

 private:
  struct Sample {
    Clock::time_point at;
    std::uint64_t bytes;
  };
  std::deque<Sample> samples_;
};

}  // namespace vantrel
