#include "tests/download/spawned_download.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include "download/download_job.h"

extern char** environ;

namespace vantrel::testing {
namespace {

constexpr char kChildUrl[] = "VANTREL_CHILD_URL";
constexpr char kChildTarget[] = "VANTREL_CHILD_TARGET";
constexpr char kChildFileSizeLimit[] = "VANTREL_CHILD_FSIZE";

// The child: this disabled test, told what to do through the environment.
TEST(DownloadChild, DISABLED_Run) {
  const char* url = std::getenv(kChildUrl);
  const char* target = std::getenv(kChildTarget);
  if (!url || !target) GTEST_SKIP() << "run by the tests that spawn a download";
  if (const char* limit = std::getenv(kChildFileSizeLimit)) {
    // The file size limit plays a full disk; its signal would end the process instead.
    ::signal(SIGXFSZ, SIG_IGN);
    const rlim_t bytes = std::stoull(limit);
    const rlimit size{bytes, bytes};
    if (::setrlimit(RLIMIT_FSIZE, &size) != 0) ::_exit(kNoLimit);
  }
  DownloadRequest request{url, target, {}, {}};
  request.transfer.stallTimeout = std::chrono::seconds(2);
  DownloadJob job(request, {});
  job.start();
  job.wait();
  ::_exit(static_cast<int>(job.progress().result->code));
}

}  // namespace

pid_t SpawnDownload(const std::string& url, const std::filesystem::path& target, std::uint64_t fileSizeLimit) {
  std::vector<std::string> variables = {std::string(kChildUrl) + "=" + url,
                                        std::string(kChildTarget) + "=" + target.string()};
  if (fileSizeLimit > 0) variables.push_back(std::string(kChildFileSizeLimit) + "=" + std::to_string(fileSizeLimit));
  std::vector<char*> environment;
  for (std::string& variable : variables) environment.push_back(variable.data());
  for (char** variable = environ; *variable; ++variable) environment.push_back(*variable);
  environment.push_back(nullptr);
  std::string program = "/proc/self/exe";
  std::string filter = "--gtest_filter=DownloadChild.DISABLED_Run";
  std::string disabled = "--gtest_also_run_disabled_tests";
  char* arguments[] = {program.data(), filter.data(), disabled.data(), nullptr};
  pid_t child = -1;
  return ::posix_spawn(&child, program.c_str(), nullptr, nullptr, arguments, environment.data()) == 0 ? child : -1;
}

}  // namespace vantrel::testing
