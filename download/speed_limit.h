#pragma once
// The speed limits of the engine: one for all downloads together and one per download,
// in bytes per second (0: none). The loop shares the budget out among the connections
// that receive, and libcurl holds each connection to its share.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "download/download_status.h"

namespace vantrel {

using BytesPerSecond = std::uint64_t;

// Something that receives over `connections` connections: a download, or the first
// request of an address (which has no limit of its own).
struct Receiver {
  DownloadId id = 0;
  int connections = 0;
};

// Holds one connection to its rate: a bucket of bytes that fills at the rate and that each
// piece of the body empties (a piece may leave it owing); while it owes, the connection
// waits. Its own, rather than libcurl's receive limit, which lets a loopback transfer read
// a hundred buffers before it looks at the limit.
class ReceiveGate {
 public:
  using Clock = std::chrono::steady_clock;

  // 0: open.
  void setRate(BytesPerSecond rate, Clock::time_point now);
  BytesPerSecond rate() const { return rate_; }
  // A piece of `bytes` came: true when it may pass now (it is counted), false when the
  // connection must wait.
  bool admit(std::size_t bytes, Clock::time_point now);
  // The piece was not taken after all.
  void refund(std::size_t bytes);
  // When a connection that waits may receive again.
  Clock::time_point opensAt() const;

 private:
  void fill(Clock::time_point now);

  BytesPerSecond rate_ = 0;
  double bytes_ = 0;  // below zero: owed
  Clock::time_point filled_{};
};

// The receive buffer of a connection held to `rate`: small enough that one piece of the
// body is a small part of a second's bytes.
std::size_t ReceiveBufferFor(BytesPerSecond rate, std::size_t largest);

class SpeedBudget {
 public:
  void setGlobal(BytesPerSecond limit) { global_ = limit; }
  BytesPerSecond global() const { return global_; }
  void setLimit(DownloadId id, BytesPerSecond limit);
  BytesPerSecond limit(DownloadId id) const;
  // The most a receiver may get: its own limit or the global one, the lower; 0: no limit.
  BytesPerSecond ceiling(DownloadId id) const;
  void forget(DownloadId id) { limits_.erase(id); }

  // Each receiver's rate per connection (0: unlimited). The global budget goes out evenly
  // by receiver, and what a receiver cannot take under its own limit goes to the others;
  // a receiver's share is split evenly among its connections.
  std::map<DownloadId, BytesPerSecond> perConnection(const std::vector<Receiver>& receivers) const;

 private:
  BytesPerSecond global_ = 0;
  std::map<DownloadId, BytesPerSecond> limits_;
};

}  // namespace vantrel
