#pragma once
// What a seed makes of the chaos server: the versions of the file, and the fault each
// request meets. The same seed gives the same schedule, so a failing run is replayed by
// its seed alone: the plan of request n (numbered in order of arrival) is the same in
// every run. With one connection requests arrive in the same order, so a replay repeats
// the run; with several, which connection's request arrives as number n varies from run
// to run, and a replay repeats the faults per request number, not the whole run.
//
// A schedule keeps its promises, so that a download's end can be judged:
// - while the server recovers, at most `maxConsecutive` requests in a row fail, then one
//   is answered well;
// - a seed with an outage stops recovering at a request: from there on every answer fails
//   and brings no byte;
// - only a seed that allows lies draws them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/chaos/chaos_server.h"

namespace vantrel::testing {

class FaultSchedule {
 public:
  // `largeFiles`: files of one to six megabytes (a tiny one now and then), large enough
  // to be fetched over several connections; otherwise mostly some hundred kilobytes. The
  // rest of what a seed draws does not depend on it.
  FaultSchedule(std::uint64_t seed, int maxConsecutive, bool largeFiles = false);

  // The file's contents, from the first served to the last it can be replaced by.
  std::vector<std::string> versions() const;
  // The plan of the next request; called once for each request, in order.
  Plan next(int index);

  bool allowsLies() const { return lies_; }
  std::optional<int> outageFrom() const { return outageFrom_; }
  // The seed's settings on one line, for a failure message.
  std::string describe() const;

 private:
  std::uint64_t seed_;
  int maxConsecutive_;
  std::vector<std::uint64_t> sizes_;
  double faultShare_ = 0.5;
  bool lies_ = false;
  std::optional<int> outageFrom_;
  int consecutive_ = 0;
};

// The mixing step of SplitMix64: a seed and an index make an independent stream.
std::uint64_t MixSeed(std::uint64_t x);

}  // namespace vantrel::testing
