/*
 * Starts a fresh copy of the running test binary with posix_spawn to run one named test, disabled
 * ones included. The child's environment is the given variables first, then each inherited one
 * whose name none of them has. The caller then waits for the child or kills it by its pid, which
 * is the only thing the three calls share.
 */
#include "tests/support/spawned_test.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

extern char** environ;

namespace vantrel::testing {
namespace {

// The part before the first '='. A string without '=' is its own name, since find then gives npos.
std::string_view NameOf(std::string_view variable) {
  return variable.substr(0, variable.find('='));
}

// Names match exactly, case included.
bool Replaced(std::string_view inherited, const std::vector<std::string>& variables) {
  for (const std::string& variable : variables) {
    if (NameOf(variable) == NameOf(inherited)) return true;
  }
  return false;
}

}  // namespace

pid_t SpawnThisTest(const std::string& test, const std::vector<std::string>& variables, bool quiet) {
  std::vector<std::string> given = variables;
  std::vector<char*> environment;
  // The copies in `given` own the strings that `environment` points into, so they must live until
  // posix_spawn has copied them.
  for (std::string& variable : given) environment.push_back(variable.data());
  for (char** variable = environ; *variable; ++variable) {
    if (!Replaced(*variable, variables)) environment.push_back(*variable);
  }
  environment.push_back(nullptr);
  // On Linux this names this very binary, however it was started.
  std::string program = "/proc/self/exe";
  std::string filter = "--gtest_filter=" + test;
  std::string disabled = "--gtest_also_run_disabled_tests";
  char* arguments[] = {program.data(), filter.data(), disabled.data(), nullptr};
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  if (quiet) ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t child = -1;
  // On failure the value left in `child` is not defined, so it is set back to -1.
  if (::posix_spawn(&child, program.c_str(), &actions, nullptr, arguments, environment.data()) != 0) child = -1;
  ::posix_spawn_file_actions_destroy(&actions);
  return child;
}

int WaitForChild(pid_t child) {
  int status = 0;
  // A child ended by a signal, as KillChild ends it, gives -1 and not an exit status.
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

void KillChild(pid_t child) {
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

std::vector<std::string> PreloadVariables(const std::string& library) {
  // The sanitizer's link-order check is switched off first, and any inherited options are appended
  // after a ':'.
  std::string sanitizer = "ASAN_OPTIONS=verify_asan_link_order=0";
  if (const char* inherited = std::getenv("ASAN_OPTIONS")) sanitizer += std::string(":") + inherited;
  return {"LD_PRELOAD=" + library, sanitizer};
}

}  // namespace vantrel::testing
