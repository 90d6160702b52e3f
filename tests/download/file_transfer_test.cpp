/*
 * Tests FileTransfer against the loopback FixtureServer. A transfer starts when it is constructed,
 * reports the response head, and then stays in HeadReady until the test decides with saveTo() on a
 * ResumeSink, collect() into memory, or abort(). Each test owns a scratch folder holding the
 * partial file "f.part". sink() opens that file on first use, and saved() closes it so its size
 * and bytes can be checked. Several tests poll bytesReceived() to reach a chosen point in the body
 * before they decide.
 */
#include "download/file_transfer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "download/partial_file.h"
#include "download/resume_record.h"
#include "download/resume_sink.h"
#include "tests/download/fixture_server.h"
#include "tests/download/test_files.h"
#include "tests/support/scratch_folder.h"

namespace vantrel {
namespace {

using testing::AnonymousFileSizes;
using testing::FileByte;
using testing::FixtureServer;
using testing::HoldsGeneratedBytes;

// Only the URL is set; every other request field, options included, keeps its default.
TransferRequest Get(const std::string& url) {
  TransferRequest request;
  request.url = url;
  return request;
}

// Waits until the transfer holds at least `bytes` of the body.
bool WaitForBytes(const FileTransfer& transfer, std::uint64_t bytes) {
  // Polls every millisecond for up to 60 seconds and returns false on timeout, so a caller's
  // ASSERT ends the test instead of hanging it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (transfer.bytesReceived() < bytes) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// sink_ is declared after file_, so it is destroyed before the PartialFile it was built on.
class FileTransferTest : public ::testing::Test {
 protected:
  // The partial file "f.part" and the sink that writes it, opened on first use.
  ResumeSink* sink() {
    if (!file_) {
      file_ = std::make_unique<PartialFile>(folder_ / "f.part");
      // The tests expect open() to return false on a fresh scratch folder before they write
      // through the sink.
      EXPECT_FALSE(file_->open());
      sink_ = std::make_unique<ResumeSink>(*file_, ResumeRecordPath(folder_ / "f.part"));
    }
    return sink_.get();
  }
  // Closes the file first so its size and bytes include every write. It needs sink() to have run,
  // because file_ is dereferenced.
  std::filesystem::path saved() {
    file_->close();
    return folder_ / "f.part";
  }

  FixtureServer server_;
  testing::ScratchFolder folder_{"vantrel-transfer"};
  std::unique_ptr<PartialFile> file_;
  std::unique_ptr<ResumeSink> sink_;
};

TEST_F(FileTransferTest, RedirectLoopsAndRedirectsOffTheWebFailWithTheirCodes) {
  struct Case {
    const char* path;
    DownloadCode code;
  };
  // One case per redirect kind; the path is streamed with each failure so a failing case can be
  // told apart.
  for (const Case c : {Case{"/loop", DownloadCode::TooManyRedirects}, Case{"/to-file", DownloadCode::NotWebAddress}}) {
    FileTransfer transfer(Get(server_.url(c.path)));
    transfer.wait();
    EXPECT_EQ(transfer.state(), TransferState::Failed) << c.path;
    EXPECT_EQ(transfer.result().code, c.code) << c.path << ": " << transfer.result().detail;
  }
}

TEST_F(FileTransferTest, ReportsTheHeadOfTheFinalResponseAndWaits) {
  // The "#ignored" fragment must not appear in finalUrl, which is expected to match the URL
  // without it.
  FileTransfer transfer(Get(server_.url("/bytes/100000#ignored")));
  while (transfer.state() != TransferState::HeadReady) std::this_thread::yield();
  const ResponseHead& head = transfer.head();
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.finalUrl, server_.url("/bytes/100000"));
  EXPECT_EQ(head.contentDisposition, "attachment; filename=\"data.bin\"");
  EXPECT_EQ(head.contentType, "application/octet-stream");
  EXPECT_EQ(head.contentLength, 100000u);
  EXPECT_EQ(head.acceptRanges, "bytes");
  // Asks for only the first 1000 of the 100000 bytes, yet the transfer still ends Succeeded with a
  // 1000-byte body.
  transfer.collect(1000);
  transfer.wait();
  EXPECT_EQ(transfer.state(), TransferState::Succeeded);
  ASSERT_EQ(transfer.body().size(), 1000u);
  EXPECT_EQ(transfer.body()[999], testing::FileByte(999));
}

TEST_F(FileTransferTest, SavesAnEmptyFile) {
  FileTransfer transfer(Get(server_.url("/bytes/0")));
  transfer.saveTo(sink());
  transfer.wait();
  EXPECT_EQ(transfer.state(), TransferState::Succeeded) << transfer.result().detail;
  // An empty body still leaves a file on disk, of size 0.
  EXPECT_EQ(std::filesystem::file_size(saved()), 0u);
}

TEST_F(FileTransferTest, DoesNotSaveAnErrorAnswer) {
  FileTransfer transfer(Get(server_.url("/missing")));
  transfer.saveTo(sink());
  transfer.wait();
  EXPECT_EQ(transfer.state(), TransferState::Failed);
  EXPECT_EQ(transfer.result().code, DownloadCode::HttpStatus);
  EXPECT_EQ(transfer.result().detail, "404");
  // The 404 answer carries a 4-byte body ("gone"), but the saved file stays at 0 bytes.
  EXPECT_EQ(std::filesystem::file_size(saved()), 0u);
}

TEST_F(FileTransferTest, AbortDropsTheBody) {
  FileTransfer transfer(Get(server_.url("/bytes/100000")));
  transfer.abort();
  transfer.wait();
  EXPECT_EQ(transfer.state(), TransferState::Cancelled);
  // Aborted before any decision and without a sink, so no partial or record file may appear in the
  // folder.
  EXPECT_TRUE(std::filesystem::is_empty(folder_.path()));
}

TEST_F(FileTransferTest, TakesAtMostAFewMegabytesAheadOfTheDecision) {
  // 32 << 20 is 33554432 bytes, well beyond what the transfer may take before the decision.
  constexpr std::uint64_t kSize = 32 << 20;
  FileTransfer transfer(Get(server_.url("/bytes/" + std::to_string(kSize))));
  ASSERT_TRUE(WaitForBytes(transfer, kEarlyStartBytes / 2));
  // After half of kEarlyStartBytes has arrived, the test gives the transfer half a second to run
  // further ahead, then checks that it stopped at kEarlyStartBytes.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(transfer.state(), TransferState::HeadReady);
  EXPECT_LE(transfer.bytesReceived(), kEarlyStartBytes) << "the transfer waits for the decision";
  EXPECT_TRUE(AnonymousFileSizes().empty()) << "nothing spooled to a temporary file";
  // An empty listing means nothing was written into the folder before saveTo().
  EXPECT_EQ(folder_.entries(), "");
  transfer.saveTo(sink());
  transfer.wait();
  EXPECT_EQ(transfer.state(), TransferState::Succeeded) << transfer.result().detail;
  EXPECT_TRUE(HoldsGeneratedBytes(saved(), kSize));
}

TEST_F(FileTransferTest, CollectsFromWhatArrivedBeforeTheDecision) {
  FileTransfer transfer(Get(server_.url("/bytes/100000")));
  // The whole 100000-byte body arrives before collect(), so the 1000 bytes must come from what is
  // already buffered.
  ASSERT_TRUE(WaitForBytes(transfer, 100000));
  transfer.collect(1000);
  transfer.wait();
  EXPECT_EQ(transfer.state(), TransferState::Succeeded) << transfer.result().detail;
  ASSERT_EQ(transfer.body().size(), 1000u);
  for (std::size_t i = 0; i < 1000; ++i) ASSERT_EQ(transfer.body()[i], FileByte(i)) << i;
}

TEST_F(FileTransferTest, AbortAfterPartOfTheBodyLeavesNothing) {
  FileTransfer transfer(Get(server_.url("/hold/2000000")));
  // /hold/2000000 sends 1000000 bytes and then holds, so this wait reaches exactly the point where
  // the server goes silent.
  ASSERT_TRUE(WaitForBytes(transfer, 1000000));
  transfer.abort();
  transfer.wait();
  EXPECT_EQ(transfer.state(), TransferState::Cancelled);
  EXPECT_EQ(folder_.entries(), "");
  EXPECT_TRUE(AnonymousFileSizes().empty());
}

// The decision comes after a wait longer than the stall timeout, from a server that went
// silent halfway through the body.
class DecisionAfterSilenceTest : public FileTransferTest {
 protected:
  static constexpr std::uint64_t kSize = 2000000;

  std::unique_ptr<FileTransfer> decideLate() {
    TransferRequest request = Get(server_.url("/hold/2000000"));
    // The 2.5-second sleep below outlasts this 1-second stall timeout while the transfer waits in
    // HeadReady, so that waiting must not count as a stall.
    request.options.stallTimeout = std::chrono::seconds(1);
    auto transfer = std::make_unique<FileTransfer>(request);
    EXPECT_TRUE(WaitForBytes(*transfer, kSize / 2));
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(transfer->state(), TransferState::HeadReady) << "the wait is no stall";
    transfer->saveTo(sink());
    return transfer;
  }
};

TEST_F(DecisionAfterSilenceTest, GoesOnWhenTheServerSendsAgain) {
  const auto transfer = decideLate();
  // Lets the held /hold response send its second half.
  server_.release();
  transfer->wait();
  EXPECT_EQ(transfer->state(), TransferState::Succeeded) << transfer->result().detail;
  EXPECT_TRUE(HoldsGeneratedBytes(saved(), kSize));
}

TEST_F(DecisionAfterSilenceTest, StallsOneTimeoutAfterTheDecision) {
  const auto transfer = decideLate();
  transfer->wait();
  EXPECT_EQ(transfer->state(), TransferState::Failed);
  EXPECT_EQ(transfer->result().code, DownloadCode::Stalled);
  // The 1000000 bytes that arrived before the decision reach the file; nothing comes after, so the
  // stall timeout ends the transfer.
  EXPECT_EQ(std::filesystem::file_size(saved()), kSize / 2);
}

}  // namespace
}  // namespace vantrel
