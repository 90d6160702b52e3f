#pragma once
// The one stall rule of every transfer: it ends when no byte has come for the stall time;
// before the first byte of an answer the connect time is allowed on top.

#include <chrono>

#include "net/transfer_options.h"

namespace vantrel {

class StallClock {
 public:
  using Clock = std::chrono::steady_clock;

  explicit StallClock(const TransferOptions& options)
      : connectTimeout_(options.connectTimeout), stallTimeout_(options.stallTimeout) {}

  // The wait starts (again) now: a request is sent, or a hold-up that was not the
  // server's ends.
  void restart(Clock::time_point now) { last_ = now; }
  // Bytes (of a head or a body) came.
  void bytesCame(Clock::time_point now) {
    last_ = now;
    answered_ = true;
  }
  Clock::time_point deadline() const { return last_ + (answered_ ? stallTimeout_ : connectTimeout_ + stallTimeout_); }
  bool stalled(Clock::time_point now) const { return now > deadline(); }

 private:
  std::chrono::milliseconds connectTimeout_;
  std::chrono::milliseconds stallTimeout_;
  Clock::time_point last_ = Clock::now();
  bool answered_ = false;
};

}  // namespace vantrel
