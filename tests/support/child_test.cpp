/*
 * Runs one test of this same binary, through /proc/self/exe, in a child process. The filter
 * argument selects the test and disabled tests are allowed. The child's environment is `variables`
 * first, then the parent's variables except ASAN_OPTIONS and LD_PRELOAD.
 */
#include "tests/support/child_test.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string_view>

extern char** environ;

namespace vantrel::testing {

int RunChildTest(const std::string& filter, std::vector<std::string> variables) {
  const char* asan = std::getenv("ASAN_OPTIONS");
  // Turns off the sanitizer's link-order check and keeps the parent's own options after it.
  variables.push_back(std::string("ASAN_OPTIONS=verify_asan_link_order=0") + (asan ? std::string(":") + asan : ""));
  std::vector<char*> environment;
  // These pointers stay valid because `variables` is not changed after this point.
  for (std::string& variable : variables) environment.push_back(variable.data());
  for (char** variable = environ; *variable; ++variable) {
    const std::string_view name(*variable);
    if (!name.starts_with("ASAN_OPTIONS=") && !name.starts_with("LD_PRELOAD=")) environment.push_back(*variable);
  }
  environment.push_back(nullptr);
  std::string program = "/proc/self/exe";
  std::string filterArgument = "--gtest_filter=" + filter;
  std::string disabled = "--gtest_also_run_disabled_tests";
  char* arguments[] = {program.data(), filterArgument.data(), disabled.data(), nullptr};
  pid_t child = -1;
  if (::posix_spawn(&child, program.c_str(), nullptr, nullptr, arguments, environment.data()) != 0) return -1;
  int status = 0;
  // A child ended by a signal returns -1, as a failed spawn or wait does.
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace vantrel::testing
