// A break of a download fetched over several connections counts once, however many of its
// connections it took down.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/download/engine_driver.h"
#include "tests/download/file_server.h"
#include "tests/support/raw_http_server.h"
#include "tests/support/scratch_folder.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;

TEST(BreakCount, ConnectionsThatAllBreakOffAreOneBreakOfTheDownload) {
  testing::ScratchFolder folder{"breaks"};
  const testing::ServedFile file{testing::GeneratedContent(16 << 20), "\"v1\""};
  // Every answer comes slowly and breaks off after a while: the file is split over the
  // connections before the first of them breaks. Then the server takes no further
  // connection, so that the download's connections all end in the one break.
  testing::ScriptedFileServer server([&](int attempt, const std::string& request) {
    if (attempt >= 4) {
      testing::ScriptedResponse busy;
      busy.status = "HTTP/1.1 503 Service Unavailable";
      return busy;
    }
    testing::ScriptedResponse response = testing::FileResponse(request, file);
    response.chunkSize = 32 * 1024;
    response.delayBetweenChunks = 10ms;
    response.resetAfter = 1 << 20;
    return response;
  });
  TransferOptions options;
  options.retry.maxRetries = 0;
  options.connectionsPerFile = 4;
  testing::EngineDriver driver(options);
  const DownloadId id = driver.download(server.url(), folder.path() / "f");
  const DownloadStatus end = driver.waitForEnd(id);
  ASSERT_EQ(end.state, DownloadState::Failed);
  int most = 0;
  for (const DownloadStatus& status : driver.pushes(id)) most = std::max(most, status.connections);
  ASSERT_GE(most, 2) << "the file came over several connections";
  EXPECT_EQ(end.breaks, 1);
}

}  // namespace
}  // namespace vantrel
