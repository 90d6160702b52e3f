/*
 * Hands each batch of runs on to the console output. It then stores, by function name, the real
 * time of each error-free median aggregate, divided by its time unit's multiplier to give seconds
 * per iteration, so MedianSeconds can look it up later.
 */
#include "bench/report/median_reporter.h"

namespace vantrel::bench {

void MedianReporter::ReportRuns(const std::vector<Run>& runs) {
  ConsoleReporter::ReportRuns(runs);
  for (const Run& run : runs) {
    if (run.error_occurred || run.run_type != Run::RT_Aggregate || run.aggregate_name != "median") continue;
    medians_[run.run_name.function_name] =
        run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
  }
}

std::optional<double> MedianReporter::MedianSeconds(const std::string& name) const {
  const auto found = medians_.find(name);
  if (found == medians_.end()) return std::nullopt;
  return found->second;
}

}  // namespace vantrel::bench
