#pragma once
// The command line handed to Google Benchmark with random interleaving switched on, so a
// figure and its reference run by turns and drift of the shared machine hits both alike.

#include <benchmark/benchmark.h>

#include <vector>

namespace vantrel::bench {

class InterleavedArguments {
 public:
  InterleavedArguments(int argc, char** argv) : arguments_(argv, argv + argc) {
    arguments_.insert(arguments_.begin() + 1, interleave_);
    count_ = static_cast<int>(arguments_.size());
  }

  // Initialises Google Benchmark; false on an argument it does not know.
  bool Initialize() {
    benchmark::Initialize(&count_, arguments_.data());
    return !benchmark::ReportUnrecognizedArguments(count_, arguments_.data());
  }

  // What is left for other parsers (QApplication).
  int& count() { return count_; }
  char** values() { return arguments_.data(); }

 private:
  char interleave_[44] = "--benchmark_enable_random_interleaving=true";
  std::vector<char*> arguments_;
  int count_ = 0;
};

}  // namespace vantrel::bench
