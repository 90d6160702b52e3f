#include "tests/download/spawned_download.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#endif
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include "download/download_engine.h"
#include "tests/download/engine_driver.h"
#include "tests/support/spawned_test.h"

namespace vantrel::testing {
namespace {

constexpr char kChildUrl[] = "VANTREL_CHILD_URL";
constexpr char kChildTarget[] = "VANTREL_CHILD_TARGET";
constexpr char kChildFileSizeLimit[] = "VANTREL_CHILD_FSIZE";
constexpr char kChildConnections[] = "VANTREL_CHILD_CONNECTIONS";

// The child: this disabled test, told what to do through the environment.
TEST(DownloadChild, DISABLED_Run) {
  const char* url = std::getenv(kChildUrl);
  const char* target = std::getenv(kChildTarget);
  if (!url || !target) GTEST_SKIP() << "run by the tests that spawn a download";
  if (const char* limit = std::getenv(kChildFileSizeLimit)) {
#ifdef _WIN32
    // Windows has no file size limit to play a full disk with.
    static_cast<void>(limit);
    ::_exit(kNoLimit);
#else
    // The file size limit plays a full disk; its signal would end the process instead.
    ::signal(SIGXFSZ, SIG_IGN);
    const rlim_t bytes = std::stoull(limit);
    const rlimit size{bytes, bytes};
    if (::setrlimit(RLIMIT_FSIZE, &size) != 0) ::_exit(kNoLimit);
#endif
  }
  TransferOptions options;
  options.stallTimeout = std::chrono::seconds(2);
  options.connectionsPerFile = std::stoi(std::getenv(kChildConnections));
  EngineDriver driver(options);
  const DownloadStatus end = driver.waitForEnd(driver.download(url, target));
  ::_exit(static_cast<int>(end.result->code));
}

}  // namespace

pid_t SpawnDownload(const std::string& url, const std::filesystem::path& target, std::uint64_t fileSizeLimit,
                    int connections) {
  std::vector<std::string> variables = {std::string(kChildUrl) + "=" + url,
                                        std::string(kChildTarget) + "=" + target.string(),
                                        std::string(kChildConnections) + "=" + std::to_string(connections)};
  if (fileSizeLimit > 0) variables.push_back(std::string(kChildFileSizeLimit) + "=" + std::to_string(fileSizeLimit));
  return SpawnThisTest("DownloadChild.DISABLED_Run", variables);
}

}  // namespace vantrel::testing
