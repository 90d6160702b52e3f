#pragma once
// The speed limits of the engine: one for all downloads together and one per download,
// in bytes per second (0: none). The loop shares the budget out among the connections
// that receive, and libcurl holds each connection to its share.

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

class SpeedBudget {
 public:
  void setGlobal(BytesPerSecond limit) { global_ = limit; }
  BytesPerSecond global() const { return global_; }
  void setLimit(DownloadId id, BytesPerSecond limit);
  BytesPerSecond limit(DownloadId id) const;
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
