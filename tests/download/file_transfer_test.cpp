#include "download/file_transfer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "tests/download/fixture_server.h"
#include "tests/download/test_files.h"

namespace vantrel {
namespace {

using testing::AnonymousFileSizes;
using testing::FileByte;
using testing::FixtureServer;
using testing::HoldsGeneratedBytes;

TransferRequest Get(const std::string& url) {
  TransferRequest request;
  request.url = url;
  return request;
}

// Waits until the transfer holds at least `bytes` of the body.
bool WaitForBytes(const FileTransfer& transfer, std::uint64_t bytes) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (transfer.bytesDone() < bytes) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class FileTransferTest : public ::testing::Test {
 protected:
  FileTransferTest() {
    folder_ = std::filesystem::temp_directory_path() /
              ("vantrel-transfer-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder_);
  }
  ~FileTransferTest() override { std::filesystem::remove_all(folder_); }

  // Names the folder holds, joined by '|'.
  std::string folderEntries() const {
    std::string names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
      names += (names.empty() ? "" : "|") + entry.path().filename().string();
    }
    return names;
  }

  SaveTarget target() const { return {folder_ / "f.part", folder_ / "f"}; }

  FixtureServer server_;
  std::filesystem::path folder_;
};

TEST_F(FileTransferTest, RedirectLoopsAndRedirectsOffTheWebFailWithAReason) {
  struct Case {
    const char* path;
    const char* reason;
  };
  for (const Case c : {Case{"/loop", "redirect"}, Case{"/to-file", "file"}}) {
    FileTransfer transfer(Get(server_.url(c.path)));
    transfer.wait();
    EXPECT_EQ(transfer.state(), TransferState::Failed) << c.path;
    EXPECT_NE(transfer.error().find(c.reason), std::string::npos) << transfer.error();
  }
}

TEST_F(FileTransferTest, ReportsTheHeadOfTheFinalResponseAndWaits) {
  FileTransfer transfer(Get(server_.url("/bytes/100000#ignored")));
  while (transfer.state() != TransferState::HeadReady) std::this_thread::yield();
  const ResponseHead& head = transfer.head();
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.finalUrl, server_.url("/bytes/100000"));
  EXPECT_EQ(head.contentDisposition, "attachment; filename=\"data.bin\"");
  EXPECT_EQ(head.contentType, "application/octet-stream");
  EXPECT_EQ(head.contentLength, 100000u);
  EXPECT_EQ(head.acceptRanges, "bytes");
  transfer.collect(1000);
  transfer.wait();
  EXPECT_EQ(transfer.state(), TransferState::Succeeded);
  ASSERT_EQ(transfer.body().size(), 1000u);
  EXPECT_EQ(transfer.body()[999], testing::FileByte(999));
}

TEST_F(FileTransferTest, SavesAnEmptyFile) {
  FileTransfer transfer(Get(server_.url("/bytes/0")));
  transfer.saveTo({folder_ / "empty.part", folder_ / "empty"});
  transfer.wait();
  EXPECT_EQ(transfer.state(), TransferState::Succeeded) << transfer.error();
  EXPECT_TRUE(std::filesystem::exists(folder_ / "empty"));
  EXPECT_EQ(std::filesystem::file_size(folder_ / "empty"), 0u);
}

TEST_F(FileTransferTest, DoesNotSaveAnErrorAnswer) {
  FileTransfer transfer(Get(server_.url("/missing")));
  transfer.saveTo({folder_ / "x.part", folder_ / "x"});
  transfer.wait();
  EXPECT_EQ(transfer.state(), TransferState::Failed);
  EXPECT_NE(transfer.error().find("404"), std::string::npos) << transfer.error();
  EXPECT_FALSE(std::filesystem::exists(folder_ / "x"));
}

TEST_F(FileTransferTest, AbortDropsTheBody) {
  FileTransfer transfer(Get(server_.url("/bytes/100000")));
  transfer.abort();
  transfer.wait();
  EXPECT_EQ(transfer.state(), TransferState::Cancelled);
  EXPECT_TRUE(std::filesystem::is_empty(folder_));
}

TEST_F(FileTransferTest, KeepsReceivingIntoAnAnonymousFileUntilItIsSaved) {
  constexpr std::uint64_t kSize = 3000000;
  FileTransfer transfer(Get(server_.url("/bytes/3000000")));
  ASSERT_TRUE(WaitForBytes(transfer, kSize));
  EXPECT_EQ(transfer.state(), TransferState::HeadReady);
  EXPECT_EQ(AnonymousFileSizes().size(), 1u);
  EXPECT_EQ(folderEntries(), "");
  transfer.saveTo(target());
  transfer.wait();
  EXPECT_EQ(transfer.state(), TransferState::Succeeded) << transfer.error();
  EXPECT_EQ(transfer.bytesDone(), kSize);
  EXPECT_TRUE(HoldsGeneratedBytes(folder_ / "f", kSize));
  EXPECT_EQ(folderEntries(), "f");
  EXPECT_TRUE(AnonymousFileSizes().empty());
}

TEST_F(FileTransferTest, CollectsFromWhatArrivedBeforeTheDecision) {
  FileTransfer transfer(Get(server_.url("/bytes/100000")));
  ASSERT_TRUE(WaitForBytes(transfer, 100000));
  transfer.collect(1000);
  transfer.wait();
  EXPECT_EQ(transfer.state(), TransferState::Succeeded) << transfer.error();
  ASSERT_EQ(transfer.body().size(), 1000u);
  for (std::size_t i = 0; i < 1000; ++i) ASSERT_EQ(transfer.body()[i], FileByte(i)) << i;
  EXPECT_TRUE(AnonymousFileSizes().empty());
}

TEST_F(FileTransferTest, AbortAfterPartOfTheBodyLeavesNothing) {
  FileTransfer transfer(Get(server_.url("/hold/2000000")));
  ASSERT_TRUE(WaitForBytes(transfer, 1000000));
  EXPECT_EQ(AnonymousFileSizes().size(), 1u);
  transfer.abort();
  transfer.wait();
  EXPECT_EQ(transfer.state(), TransferState::Cancelled);
  EXPECT_EQ(folderEntries(), "");
  EXPECT_TRUE(AnonymousFileSizes().empty());
}

TEST_F(FileTransferTest, AppendsAResumedBodyThatArrivedBeforeTheDecision) {
  constexpr std::uint64_t kSize = 2000000;
  constexpr std::uint64_t kHalf = kSize / 2;
  {
    std::ofstream partial(target().partial, std::ios::binary);
    for (std::uint64_t i = 0; i < kHalf; ++i) partial.put(FileByte(i));
    partial << "stale tail";
  }
  TransferRequest request = Get(server_.url("/bytes/2000000"));
  request.resumeFrom = kHalf;
  FileTransfer transfer(request);
  ASSERT_TRUE(WaitForBytes(transfer, kSize - kHalf));
  transfer.saveTo(target());
  transfer.wait();
  EXPECT_EQ(transfer.state(), TransferState::Succeeded) << transfer.error();
  EXPECT_EQ(transfer.bytesDone(), kSize);
  EXPECT_TRUE(HoldsGeneratedBytes(target().target, kSize));
}

// The decision comes after a wait longer than the stall timeout, from a server that went
// silent halfway through the body.
class DecisionAfterSilenceTest : public FileTransferTest {
 protected:
  static constexpr std::uint64_t kSize = 2000000;

  std::unique_ptr<FileTransfer> decideLate() {
    TransferRequest request = Get(server_.url("/hold/2000000"));
    request.options.stallTimeout = std::chrono::seconds(1);
    auto transfer = std::make_unique<FileTransfer>(request);
    EXPECT_TRUE(WaitForBytes(*transfer, kSize / 2));
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(transfer->state(), TransferState::HeadReady) << "the wait is no stall";
    transfer->saveTo(target());
    return transfer;
  }
};

TEST_F(DecisionAfterSilenceTest, GoesOnWhenTheServerSendsAgain) {
  const auto transfer = decideLate();
  server_.release();
  transfer->wait();
  EXPECT_EQ(transfer->state(), TransferState::Succeeded) << transfer->error();
  EXPECT_TRUE(HoldsGeneratedBytes(target().target, kSize));
}

TEST_F(DecisionAfterSilenceTest, StallsOneTimeoutAfterTheDecision) {
  const auto transfer = decideLate();
  transfer->wait();
  EXPECT_EQ(transfer->state(), TransferState::Failed);
  EXPECT_NE(transfer->error().find("stalled"), std::string::npos) << transfer->error();
  EXPECT_EQ(folderEntries(), "f.part");
  EXPECT_EQ(std::filesystem::file_size(target().partial), kSize / 2);
}

}  // namespace
}  // namespace vantrel
