#pragma once
// Google Benchmark's console output, keeping the median real time of each benchmark run
// with repetitions (the machine is shared: medians drift least).

#include <benchmark/benchmark.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::bench {

class MedianReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override;

  // Seconds per iteration of the benchmark called `name`; nullopt if it failed or did not run.
  std::optional<double> MedianSeconds(const std::string& name) const;

 private:
  std::map<std::string, double> medians_;
};

}  // namespace vantrel::bench
