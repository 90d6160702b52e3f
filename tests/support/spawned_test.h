#pragma once
// A test of this program run in a child process started afresh (a fork would copy the
// locks of the parent's threads mid-use): a download to kill half-way, a run under a
// preloaded library, another instance of the program.

#include <sys/types.h>

#include <string>
#include <vector>

namespace vantrel::testing {

// Starts this test program again to run only `test`, a disabled test ("Suite.DISABLED_Name"),
// with `variables` ("NAME=value") in its environment in place of inherited ones of the same
// name; with `quiet`, its report does not reach the standard output. The child's pid, or -1
// when it cannot be started.
pid_t SpawnThisTest(const std::string& test, const std::vector<std::string>& variables, bool quiet = false);

// Waits for a child of SpawnThisTest: its exit status, or -1 when it did not end by itself.
int WaitForChild(pid_t child);
// Ends a child of SpawnThisTest at once, without a chance to tidy up, and waits for it.
void KillChild(pid_t child);

// Runs `test` as SpawnThisTest does and waits for it: its exit status, or -1 when it could
// not start or did not end by itself.
inline int RunThisTest(const std::string& test, const std::vector<std::string>& variables) {
  const pid_t child = SpawnThisTest(test, variables);
  return child < 0 ? -1 : WaitForChild(child);
}

#ifndef _WIN32
// The variables that preload `library` into such a child ahead of the sanitizers' own
// library (which would refuse to start otherwise), the inherited sanitizer options kept.
// Windows has no preloading.
std::vector<std::string> PreloadVariables(const std::string& library);
#endif

}  // namespace vantrel::testing
