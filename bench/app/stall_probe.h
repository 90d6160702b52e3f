#pragma once
// A timer on the window's event loop that fires every millisecond and records how late
// each firing came: the longest lateness is the longest stall of the loop.

#include <QTimer>

#include <chrono>
#include <vector>

namespace vantrel::bench {

using Clock = std::chrono::steady_clock;

class StallProbe {
 public:
  StallProbe();

  void start();
  void stop();

  // The longest lateness of the firings at `from` or later and before `to`.
  std::chrono::duration<double, std::milli> longestStall(Clock::time_point from, Clock::time_point to) const;
  // The lateness of the first firing at `from` or later: the stall that ended there.
  std::chrono::duration<double, std::milli> firstStallAfter(Clock::time_point from) const;

 private:
  struct Firing {
    Clock::time_point at;
    Clock::duration lateness;
  };

  void fired();

  static constexpr std::chrono::milliseconds kInterval{1};
  QTimer timer_;
  Clock::time_point last_;
  std::vector<Firing> firings_;
};

}  // namespace vantrel::bench
