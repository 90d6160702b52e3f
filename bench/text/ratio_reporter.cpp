/*
 * Collects the throughput of each benchmark named input/pass as its runs are reported, then prints
 * every one in MiB/s with how many times slower it is than the floor pass on the same input.
 * PrintRatios only sees what ReportRuns gathered, so it belongs after RunSpecifiedBenchmarks.
 */
#include "bench/text/ratio_reporter.h"

#include <cstdio>
#include <utility>

namespace vantrel::bench {

RatioReporter::RatioReporter(std::string floorPass)
    : ConsoleReporter(OO_Tabular), floorPass_(std::move(floorPass)) {}

void RatioReporter::ReportRuns(const std::vector<Run>& runs) {
  ConsoleReporter::ReportRuns(runs);
  for (const Run& run : runs) {
    // With repetitions, the median stands for the benchmark.
    const bool representative = run.repetitions > 1
                                    ? run.run_type == Run::RT_Aggregate && run.aggregate_name == "median"
                                    : run.run_type == Run::RT_Iteration;
    const auto rate = run.counters.find("bytes_per_second");
    // Errored runs, such as those skipped with an error, and runs without bytes processed are left
    // out of the table.
    if (!representative || run.error_occurred || rate == run.counters.end()) continue;
    const std::string& name = run.run_name.function_name;
    // Only the first slash splits: page_1MB/ExtractAll:links gives input page_1MB and pass
    // ExtractAll:links.
    const std::size_t slash = name.find('/');
    if (slash == std::string::npos) continue;
    throughputs_.push_back({name.substr(0, slash), name.substr(slash + 1), rate->second.value});
  }
}

void RatioReporter::PrintRatios() const {
  std::map<std::string, double> floors;
  for (const Throughput& t : throughputs_) {
    // A later floor for the same input overwrites an earlier one.
    if (t.pass == floorPass_) floors[t.input] = t.bytesPerSecond;
  }
  std::printf("\n%-36s %12s %16s\n", "input/pass", "MiB/s", ("x slower than " + floorPass_).c_str());
  for (const Throughput& t : throughputs_) {
    const double megabytesPerSecond = t.bytesPerSecond / (1024.0 * 1024.0);
    const auto floor = floors.find(t.input);
    if (floor == floors.end()) {
      std::printf("%-36s %12.1f %16s\n", (t.input + "/" + t.pass).c_str(), megabytesPerSecond, "-");
    } else {
      // Floor rate over this rate: a pass at 100 MiB/s against a 1000 MiB/s floor prints 10.0, and
      // the floor itself prints 1.0.
      std::printf("%-36s %12.1f %16.1f\n", (t.input + "/" + t.pass).c_str(), megabytesPerSecond,
                  floor->second / t.bytesPerSecond);
    }
  }
}

}  // namespace vantrel::bench
