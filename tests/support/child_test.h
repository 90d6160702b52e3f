#pragma once
// A disabled test of this program run in a child process of its own, with variables of
// its own (a preloaded library among them): for what must not touch the test's process,
// such as a disk that holds every sync.

#include <string>
#include <vector>

namespace vantrel::testing {

// Runs the test named `filter` (a disabled one) in a new process of this program with
// `variables` ("NAME=value") added to the environment, and returns its exit status, or -1
// when it did not end by itself. A sanitizer's options are kept; LD_PRELOAD is taken from
// `variables` alone, and the sanitizer is told it no longer runs first.
int RunChildTest(const std::string& filter, std::vector<std::string> variables);

}  // namespace vantrel::testing
