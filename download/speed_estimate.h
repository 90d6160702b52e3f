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
  // Measured over a span long enough that one burst does not make the speed.
  bool settled() const;

 private:
  struct Sample {
    Clock::time_point at;
    std::uint64_t bytes;
  };
  std::deque<Sample> samples_;
};

// The pace of one connection over its last second or two, cheap enough to be told of
// every write: two marks, the older one at least a second back once there is a second.
class PaceMeter {
 public:
  using Clock = std::chrono::steady_clock;

  explicit PaceMeter(Clock::time_point start) : from_{start, 0}, next_{start, 0} {}
  // `bytes` more came at `at`.
  void add(Clock::time_point at, std::uint64_t bytes);
  // The bytes it brings in `span` from `now` at its recent pace; a connection that brought
  // nothing lately brings nothing.
  std::uint64_t bytesWithin(Clock::time_point now, std::chrono::milliseconds span) const;
  std::uint64_t brought() const { return bytes_; }

 private:
  struct Mark {
    Clock::time_point at;
    std::uint64_t bytes;
  };
  Mark from_;
  Mark next_;
  std::uint64_t bytes_ = 0;
};

}  // namespace vantrel
