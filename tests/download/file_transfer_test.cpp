#include "net/file_transfer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/download/fixture_server.h"

namespace vantrel {
namespace {

using testing::FixtureServer;

TransferRequest Get(const std::string& url) {
  TransferRequest request;
  request.url = url;
  return request;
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

}  // namespace
}  // namespace vantrel
