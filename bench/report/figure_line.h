#pragma once
// One line of the benchmark table that scripts/bench.sh collects from every benchmark's
// output: a figure, its reference measured in the same run, and figure / reference.

#include <cstdio>
#include <string>

namespace vantrel::bench {

// Tab-separated after the "figure" tag, so the script can cut the fields apart.
inline void PrintFigureLine(const std::string& figure, double value, const std::string& unit,
                            const std::string& reference, double referenceValue) {
  const double ratio = referenceValue > 0 ? value / referenceValue : 0;
  std::printf("figure\t%s\t%.4g %s\t%s\t%.4g %s\t%.3g\n", figure.c_str(), value, unit.c_str(),
              reference.c_str(), referenceValue, unit.c_str(), ratio);
  std::fflush(stdout);
}

}  // namespace vantrel::bench
