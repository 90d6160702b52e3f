#pragma once
// Console output of Google Benchmark, followed by a table that sets each throughput
// against the floor measured on the same input in the same run.

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace vantrel::bench {

// Benchmarks are named "<input>/<pass>"; the pass named `floorPass` on the same input is
// the reference of that input.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit RatioReporter(std::string floorPass);

  void ReportRuns(const std::vector<Run>& runs) override;
  void PrintRatios() const;

 private:
  struct Throughput {
    std::string input;
    std::string pass;
    double bytesPerSecond;
  };

  std::string floorPass_;
  std::vector<Throughput> throughputs_;
};

}  // namespace vantrel::bench
