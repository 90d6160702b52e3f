// A disk that holds every sync: a download's bytes and the engine's loop go on meanwhile.
// The download runs in a child process with the sync shim preloaded; the child's checks
// decide the test.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "download/download_engine.h"
#include "tests/download/engine_driver.h"
#include "tests/download/fixture_server.h"
#include "tests/download/test_files.h"
#include "tests/support/spawned_test.h"
#include "tests/support/scratch_folder.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;

constexpr char kSyncGate[] = "VANTREL_SYNC_GATE";
constexpr std::uint64_t kSize = 8'000'000;

TEST(HungDiskChild, DISABLED_BytesFlowWhileASyncHangs) {
  const char* gate = std::getenv(kSyncGate);
  if (!gate) GTEST_SKIP() << "run by HungDiskTest";
  testing::FixtureServer server;
  testing::ScratchFolder folder("hung-disk");
  TransferOptions options;
  options.connectionsPerFile = 1;
  options.checkpointBytes = 1 << 20;
  testing::EngineDriver driver(options);
  // Slow enough for the status to be seen on the way.
  driver.engine().setGlobalSpeedLimit(4'000'000);
  const auto target = folder.path() / "file.bin";
  const DownloadId id = driver.download(server.url("/bytes/" + std::to_string(kSize)), target);
  ASSERT_TRUE(driver.waitFor(id, [](const DownloadStatus& s) { return s.done >= 2u << 20; }));

  // The disk hangs: the next checkpoint's sync waits for it, until the gate goes (also
  // when a check below fails, so that the engine can end).
  std::ofstream{gate};
  const std::unique_ptr<const char, void (*)(const char*)> reopens(gate, [](const char* path) { std::remove(path); });
  ASSERT_TRUE(driver.waitFor(id, [](const DownloadStatus& s) { return s.done >= 6u << 20; }, 20s))
      << "the bytes stopped at the sync that hangs";
  ASSERT_FALSE(std::filesystem::exists(target));

  // The disk comes back: the file is finished whole.
  std::remove(gate);
  const DownloadStatus end = driver.waitForEnd(id);
  EXPECT_EQ(end.state, DownloadState::Finished);
  EXPECT_TRUE(testing::HoldsGeneratedBytes(target, kSize));
}

TEST(HungDiskTest, BytesFlowWhileASyncHangs) {
#ifdef _WIN32
  GTEST_SKIP() << "the hung disk is a library preloaded into the child, which Windows has no way of";
#else
  testing::ScratchFolder scratch("hung-disk");
  std::vector<std::string> variables = testing::PreloadVariables(VANTREL_SYNC_SHIM);
  variables.push_back(std::string(kSyncGate) + "=" + (scratch.path() / "gate").string());
  EXPECT_EQ(testing::RunThisTest("HungDiskChild.DISABLED_BytesFlowWhileASyncHangs", variables), 0)
      << "the child's checks failed: see its output above";
#endif
}

}  // namespace
}  // namespace vantrel
