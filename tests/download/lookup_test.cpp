// The first request of an address: its head, the body held in memory until the owner
// decides, and what each decision leaves behind.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "download/download_engine.h"
#include "tests/download/engine_driver.h"
#include "tests/download/fixture_server.h"
#include "tests/download/test_files.h"
#include "tests/support/scratch_folder.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using testing::AnonymousFileSizes;
using testing::EngineDriver;
using testing::FileByte;
using testing::FixtureServer;
using testing::HoldsGeneratedBytes;
using Stage = LookupAnswer::Stage;

// Tests the engine's lookups. lookUp sends the first request of an address and reports its head,
// and readPage then yields a capped page of the body. The body is held until download(id, target)
// saves it or drop(id) discards it. LookupTest owns a FixtureServer, a scratch folder, a target
// inside it and an EngineDriver built from these options: a 1000-byte page cap and a 10 ms first
// retry wait. DecisionAfterSilenceTest builds its own driver with a 1 s stall timeout and no
// retries. It uses that driver to show the stall clock starts only once the download is decided.
TransferOptions Options() {
  TransferOptions options;
  options.pageCap = 1000;
  options.retry.firstWait = 10ms;
  return options;
}

class LookupTest : public ::testing::Test {
 protected:
  // Looks `path` up and returns its first answer.
  std::pair<LookupId, LookupAnswer> lookUp(const std::string& path) {
    // An answer that never comes fails the test through the EXPECT. It then reads as a Failed
    // lookup with SetupFailed and "no answer", so the caller can still read its fields.
    const LookupId id = driver_.engine().lookUp(server_.url(path));
    const auto answer = driver_.waitForAnswer(id);
    EXPECT_TRUE(answer) << path;
    return {id, answer.value_or(LookupAnswer{Stage::Failed, {}, {}, {DownloadCode::SetupFailed, "no answer"}})};
  }
  // Turns the lookup into a download to target_ and blocks until it ends.
  DownloadStatus save(LookupId id) { return driver_.waitForEnd(driver_.engine().download(id, target_)); }

  FixtureServer server_;
  testing::ScratchFolder folder_{"vantrel-transfer"};
  // This initializer reads folder_, so folder_ must stay declared above it.
  std::filesystem::path target_ = folder_ / "f";
  // Declared last, so the driver is destroyed first, while the server and folder still exist.
  EngineDriver driver_{Options()};
};

TEST_F(LookupTest, RedirectLoopsAndRedirectsOffTheWebFailWithTheirCodes) {
  struct Case {
    const char* path;
    DownloadCode code;
  };
  // "/loop" must end in TooManyRedirects and "/to-file" in NotWebAddress, both at the lookup
  // stage.
  for (const Case c : {Case{"/loop", DownloadCode::TooManyRedirects}, Case{"/to-file", DownloadCode::NotWebAddress}}) {
    const auto [id, answer] = lookUp(c.path);
    EXPECT_EQ(answer.stage, Stage::Failed) << c.path;
    EXPECT_EQ(answer.result.code, c.code) << c.path << ": " << answer.result.detail;
  }
}

TEST_F(LookupTest, ReportsTheHeadOfTheFinalResponseAndReadsThePageUpToItsCap) {
  // The fragment "#ignored" must not reach finalUrl.
  const auto [id, answer] = lookUp("/bytes/100000#ignored");
  ASSERT_EQ(answer.stage, Stage::Head);
  const ResponseHead& head = answer.head;
  // The first request asks for the file's first bytes: all of a file this small.
  EXPECT_EQ(head.status, 206);
  // The first request asks for a range from byte 0; here the answer holds all 100000 bytes, so the
  // range is 0-99999 of 100000.
  EXPECT_EQ(head.contentRange, "bytes 0-99999/100000");
  EXPECT_EQ(head.finalUrl, server_.url("/bytes/100000"));
  EXPECT_EQ(head.contentDisposition, "attachment; filename=\"data.bin\"");
  EXPECT_EQ(head.contentType, "application/octet-stream");
  EXPECT_EQ(head.contentLength, 100000u);
  EXPECT_EQ(head.acceptRanges, "bytes");
  std::this_thread::sleep_for(300ms);
  driver_.engine().readPage(id);
  const auto page = driver_.waitForAnswer(id, 1);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->stage, Stage::Page);
  // The page stops at pageCap, 1000 bytes, of the 100000 the file holds.
  ASSERT_EQ(page->body.size(), 1000u);
  for (std::size_t i = 0; i < 1000; ++i) ASSERT_EQ(page->body[i], FileByte(i)) << i;
}

TEST_F(LookupTest, SavesAnEmptyFile) {
  const auto [id, answer] = lookUp("/bytes/0");
  const DownloadStatus end = save(id);
  EXPECT_EQ(end.state, DownloadState::Finished) << end.result->detail;
  // A zero-byte answer still leaves a target file, of size 0.
  EXPECT_EQ(std::filesystem::file_size(target_), 0u);
}

TEST_F(LookupTest, DoesNotSaveAnErrorAnswer) {
  const auto [id, answer] = lookUp("/missing");
  EXPECT_EQ(answer.head.status, 404);
  const DownloadStatus end = save(id);
  EXPECT_EQ(end.state, DownloadState::Failed);
  EXPECT_EQ(end.result->code, DownloadCode::HttpStatus);
  // The detail of an HttpStatus failure is the status number.
  EXPECT_EQ(end.result->detail, "404");
  // An empty listing means neither the target nor a part file was left.
  EXPECT_EQ(folder_.entries(), "");
}

TEST_F(LookupTest, TakesAtMostAFewMegabytesAheadOfTheDecision) {
  // 32 << 20 is 33,554,432 bytes.
  constexpr std::uint64_t kSize = 32 << 20;
  const auto [id, answer] = lookUp("/bytes/" + std::to_string(kSize));
  std::this_thread::sleep_for(500ms);
  // After half a second of waiting, nothing has gone to an anonymous temporary file or into the
  // folder, yet the whole file is saved afterwards.
  EXPECT_TRUE(AnonymousFileSizes().empty()) << "nothing spooled to a temporary file";
  EXPECT_EQ(folder_.entries(), "");
  const DownloadStatus end = save(id);
  EXPECT_EQ(end.state, DownloadState::Finished) << end.result->detail;
  EXPECT_TRUE(HoldsGeneratedBytes(target_, kSize));
}

TEST_F(LookupTest, DroppingItAfterPartOfTheBodyLeavesNothing) {
  const auto [id, answer] = lookUp("/hold/2000000");
  std::this_thread::sleep_for(300ms);
  // Dropping while the server still holds half the body must leave no file in the folder and no
  // anonymous file.
  driver_.engine().drop(id);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(folder_.entries(), "");
  EXPECT_TRUE(AnonymousFileSizes().empty());
}

// The decision comes after a wait longer than the stall timeout, from a server that went
// silent halfway through the body.
class DecisionAfterSilenceTest : public LookupTest {
 protected:
  static constexpr std::uint64_t kSize = 2000000;

  DownloadId decideLate() {
    TransferOptions options = Options();
    options.stallTimeout = 1s;
    // No retries, so a stall ends the download at once with Stalled.
    options.retry.maxRetries = 0;
    patient_ = std::make_unique<EngineDriver>(options);
    const LookupId id = patient_->engine().lookUp(server_.url("/hold/2000000"));
    EXPECT_TRUE(patient_->waitForAnswer(id));
    // 2500 ms is longer than the 1 s stall timeout, so a stall clock running since the lookup
    // would already have ended it.
    std::this_thread::sleep_for(2500ms);
    return patient_->engine().download(id, target_);
  }
  std::unique_ptr<EngineDriver> patient_;
};

TEST_F(DecisionAfterSilenceTest, GoesOnWhenTheServerSendsAgain) {
  const DownloadId id = decideLate();
  ASSERT_TRUE(patient_->waitFor(id, [](const DownloadStatus& s) { return s.state == DownloadState::Transferring; }))
      << "the wait is no stall";
  // The server sends the rest only now; the download must still be Transferring then, not stalled.
  server_.release();
  const DownloadStatus end = patient_->waitForEnd(id);
  EXPECT_EQ(end.state, DownloadState::Finished) << end.result->detail;
  EXPECT_TRUE(HoldsGeneratedBytes(target_, kSize));
}

TEST_F(DecisionAfterSilenceTest, StallsOneTimeoutAfterTheDecision) {
  const DownloadId id = decideLate();
  const auto decided = std::chrono::steady_clock::now();
  const DownloadStatus end = patient_->waitForEnd(id);
  // At least 900 ms from the decision; the 100 ms slack under the 1 s timeout allows for timing.
  EXPECT_GE(std::chrono::steady_clock::now() - decided, 900ms) << "the stall clock starts at the decision";
  EXPECT_EQ(end.state, DownloadState::Failed);
  ASSERT_TRUE(end.result);
  EXPECT_EQ(end.result->code, DownloadCode::Stalled);
  // The part file holds exactly the half the server sent before going silent: 1,000,000 bytes.
  EXPECT_EQ(std::filesystem::file_size(target_.string() + ".part"), kSize / 2);
}

}  // namespace
}  // namespace vantrel
