// A file address that stops serving the file is renewed from the file's page: a loopback
// site whose addresses carry a token that a visit to the page replaces.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include "download/file_page.h"
#include "tests/download/engine_driver.h"
#include "tests/download/file_server.h"
#include "tests/support/raw_http_server.h"
#include "tests/support/scratch_folder.h"
#include "tests/download/test_files.h"

namespace vantrel {
namespace {

using testing::ReadFile;

using namespace std::chrono_literals;
using testing::EngineDriver;
using testing::FileResponse;
using testing::GeneratedContent;
using testing::RangeStart;
using testing::RequestTarget;
using testing::ScriptedFileServer;
using testing::ScriptedResponse;
using testing::ServedFile;

ScriptedResponse Html(std::string status, std::string body) {
  ScriptedResponse response;
  response.status = std::move(status);
  response.headers = {"Content-Type: text/html; charset=gbk"};
  response.body = std::move(body);
  return response;
}

// How a token that has expired is answered.
enum class DeadAnswer { Forbidden, Page, Gone };

// What the first file request gets before its token dies.
enum class FirstAnswer {
  Cut,   // a third of the file, then the connection closes
  Slow,  // the whole file at about 12 MiB/s, time for other connections to ask
};

// A sharing site in small: "/page" names "/file.bin?t=<n>" in its script line, each visit
// with a new token; a file request with any other token is dead. The first file request's
// token dies as it is answered.
class ExpiringSite {
 public:
  explicit ExpiringSite(ServedFile file, DeadAnswer dead = DeadAnswer::Forbidden, FirstAnswer first = FirstAnswer::Cut)
      : file_(std::move(file)),
        dead_(dead),
        first_(first),
        server_([this](int, const std::string& request) { return answer(request); }) {}

  std::string base() const { return server_.url().substr(0, server_.url().rfind('/')); }
  std::string page() const { return base() + "/page"; }
  std::string firstAddress() const { return base() + "/file.bin?t=0"; }

  // What the page holds from now on (a new file, or no address at all).
  void servePage(std::string script) {
    std::lock_guard lock(mutex_);
    pageScript_ = std::move(script);
  }
  // From now on the page sends its head and then nothing.
  void stallPage() {
    std::lock_guard lock(mutex_);
    pageStalls_ = true;
  }
  void replaceFile(ServedFile file) {
    std::lock_guard lock(mutex_);
    file_ = std::move(file);
  }

  int pageReads() const { return pageReads_; }
  // The target of the one address that serves the file now.
  std::string liveTarget() const {
    std::lock_guard lock(mutex_);
    return "/file.bin?t=" + std::to_string(token_);
  }
  std::vector<std::string> fileRequests() const {
    std::vector<std::string> files;
    for (const std::string& request : server_.requests()) {
      if (RequestTarget(request).starts_with("/file.bin")) files.push_back(request);
    }
    return files;
  }

 private:
  ScriptedResponse answer(const std::string& request) {
    std::lock_guard lock(mutex_);
    const std::string target = RequestTarget(request);
    if (target == "/page") {
      ++pageReads_;
      ++token_;
      const std::string script = pageScript_.empty()
                                     ? std::string(kFileAddressStart) + base() + "/file.bin?t=" + std::to_string(token_) +
                                           kFileAddressEnd
                                     : pageScript_;
      ScriptedResponse page = Html("HTTP/1.1 200 OK", "<html><script>\r\n" + script + "\r\n</script></html>");
      if (pageStalls_) page.delayBeforeBody = std::chrono::hours(1);  // until the server stops
      return page;
    }
    if (target != "/file.bin?t=" + std::to_string(token_)) {
      switch (dead_) {
        case DeadAnswer::Forbidden:
          return Html("HTTP/1.1 403 Forbidden", "<html>forbidden</html>");
        case DeadAnswer::Page:
          return Html("HTTP/1.1 200 OK", "<html>this link has expired</html>");
        case DeadAnswer::Gone:
          return Html("HTTP/1.1 410 Gone", "<html>gone</html>");
      }
    }
    ScriptedResponse response = FileResponse(request, file_);
    if (!firstServed_) {
      firstServed_ = true;
      ++token_;  // this address dies now
      if (first_ == FirstAnswer::Cut) {
        // Closed, not reset: every byte sent arrives, so none needs asking again.
        response.contentLength = false;
        response.headers.push_back("Content-Length: " + std::to_string(file_.content.size()));
        response.body.resize(file_.content.size() / 3);
      } else {
        response.delayBetweenChunks = 5ms;
      }
    }
    return response;
  }

  mutable std::mutex mutex_;
  ServedFile file_;
  DeadAnswer dead_;
  FirstAnswer first_;
  std::string pageScript_;
  int token_ = 0;
  bool firstServed_ = false;
  bool pageStalls_ = false;
  std::atomic<int> pageReads_{0};
  ScriptedFileServer server_;
};

TransferOptions Quick() {
  TransferOptions options;
  options.stallTimeout = 5s;
  options.retry.firstWait = 10ms;
  options.connectionsPerFile = 1;
  return options;
}

struct DeadCase {
  const char* name;
  DeadAnswer dead;
};

class AddressRenewalTest : public ::testing::TestWithParam<DeadCase> {
 protected:
  std::filesystem::path target() const { return folder_.path() / "file.bin"; }
  testing::ScratchFolder folder_{"renewal"};
};

TEST_P(AddressRenewalTest, AnExpiredAddressIsRenewedFromThePageAndTheFileEndsWhole) {
  const ServedFile file{GeneratedContent(3 << 20), "\"v1\""};
  ExpiringSite site(file, GetParam().dead);
  EngineDriver driver(Quick());
  const DownloadId id = driver.engine().download(site.firstAddress(), target(), site.page());
  const DownloadStatus end = driver.waitForEnd(id);
  ASSERT_EQ(end.state, DownloadState::Finished) << (end.result ? end.result->detail : "");
  EXPECT_TRUE(ReadFile(target()) == file.content);
  EXPECT_EQ(site.pageReads(), 1);
  // The bytes before the break were kept: the renewed address was asked only for the rest.
  const auto requests = site.fileRequests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(RequestTarget(requests.back()), site.liveTarget());
  EXPECT_EQ(RangeStart(requests.back()), file.content.size() / 3);
  bool saidSo = false;
  for (const DownloadStatus& status : driver.pushes(id)) saidSo |= status.renewingAddress;
  EXPECT_TRUE(saidSo) << "the row says that the address is being renewed";
  EXPECT_LE(end.breaks, 2) << "one break for the cut, at most one for the dead address";
}

INSTANTIATE_TEST_SUITE_P(Dead, AddressRenewalTest,
                         ::testing::Values(DeadCase{"Forbidden", DeadAnswer::Forbidden},
                                           DeadCase{"PageInsteadOfFile", DeadAnswer::Page},
                                           DeadCase{"Gone", DeadAnswer::Gone}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AddressRenewal, AnAddressWhoseHostNoLongerAnswersIsRenewed) {
  testing::ScratchFolder folder{"renewal"};
  const ServedFile file{GeneratedContent(1 << 20), "\"v1\""};
  ExpiringSite site(file);
  EngineDriver driver(Quick());
  // The address of an earlier run, on a port where nothing listens any more.
  const std::string stale = "http://127.0.0.1:" + std::to_string(testing::UnusedPort()) + "/file.bin?t=0";
  const DownloadStatus end = driver.waitForEnd(driver.engine().download(stale, folder.path() / "f", site.page()));
  ASSERT_EQ(end.state, DownloadState::Finished) << (end.result ? end.result->detail : "");
  EXPECT_TRUE(ReadFile(folder.path() / "f") == file.content);
  EXPECT_GE(site.pageReads(), 1);
}

TEST(AddressRenewal, APageThatNowNamesAnotherVersionStartsOverInTheSamePartialFile) {
  testing::ScratchFolder folder{"renewal"};
  const ServedFile first{GeneratedContent(3 << 20), "\"v1\""};
  const ServedFile second{GeneratedContent((3 << 20) + 4321, 7), "\"v2\""};
  ExpiringSite site(first);
  EngineDriver driver(Quick());
  std::atomic<bool> replaced{false};
  const DownloadId id = driver.engine().download(site.firstAddress(), folder.path() / "f", site.page());
  // Replaced once the first try has broken off: the renewed address serves the new version.
  ASSERT_TRUE(driver.waitFor(id, [&](const DownloadStatus& status) {
    if (status.breaks > 0 && !replaced.exchange(true)) site.replaceFile(second);
    return status.breaks > 0;
  }));
  const DownloadStatus end = driver.waitForEnd(id);
  ASSERT_EQ(end.state, DownloadState::Finished);
  EXPECT_TRUE(ReadFile(folder.path() / "f") == second.content) << "two versions are never spliced";
  bool saidSo = false;
  for (const DownloadStatus& status : driver.pushes(id)) {
    saidSo |= status.state == DownloadState::Transferring && status.startsOver;
  }
  EXPECT_TRUE(saidSo) << "the row says that it starts over";
}

TEST(AddressRenewal, EveryConnectionOfAFileInPiecesTakesTheRenewedAddress) {
  testing::ScratchFolder folder{"renewal"};
  const ServedFile file{GeneratedContent(12 << 20), "\"v1\""};
  ExpiringSite site(file, DeadAnswer::Forbidden, FirstAnswer::Slow);
  TransferOptions options = Quick();
  options.connectionsPerFile = 4;
  EngineDriver driver(options);
  const DownloadId id = driver.engine().download(site.firstAddress(), folder.path() / "f", site.page());
  const DownloadStatus end = driver.waitForEnd(id);
  ASSERT_EQ(end.state, DownloadState::Finished);
  EXPECT_TRUE(ReadFile(folder.path() / "f") == file.content);
  // After the page was read again, no request went to a dead token.
  const auto requests = site.fileRequests();
  std::size_t live = 0;
  for (const std::string& request : requests) live += RequestTarget(request) == site.liveTarget() ? 1 : 0;
  EXPECT_GE(live, 2u) << "the file came over several connections to the renewed address";
  EXPECT_EQ(RequestTarget(requests.back()), site.liveTarget());
  EXPECT_EQ(site.pageReads(), 1);
}

struct PageFailureCase {
  const char* name;
  std::string script;
  DownloadCode code;
};

class PageFailureTest : public ::testing::TestWithParam<PageFailureCase> {};

TEST_P(PageFailureTest, APageWithoutAnAddressEndsTheDownloadWithThePagesReasonAfterThreeRenewals) {
  testing::ScratchFolder folder{"renewal"};
  ExpiringSite site({GeneratedContent(1 << 20), "\"v1\""});
  site.servePage(GetParam().script);
  EngineDriver driver(Quick());
  const DownloadId id = driver.engine().download(site.firstAddress(), folder.path() / "f", site.page());
  const DownloadStatus end = driver.waitForEnd(id);
  ASSERT_EQ(end.state, DownloadState::Failed);
  ASSERT_TRUE(end.result);
  EXPECT_EQ(end.result->code, GetParam().code);
  EXPECT_EQ(site.pageReads(), 3);
  EXPECT_TRUE(std::filesystem::exists(folder.path() / "f.part")) << "the bytes confirmed stay for 重试";

  // 重试: the page holds an address again, and the download goes on from its bytes.
  site.servePage({});
  driver.engine().resume(id);
  EXPECT_TRUE(driver.waitFor(id, [](const DownloadStatus& status) { return status.state == DownloadState::Finished; }));
}

INSTANTIATE_TEST_SUITE_P(
    Pages, PageFailureTest,
    ::testing::Values(PageFailureCase{"NoScriptLine", "var other = 1;", DownloadCode::NoAddressOnPage},
                      PageFailureCase{"NotAWebAddress", "var fUrl = \"javascript:go()\";", DownloadCode::NoAddressOnPage}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AddressRenewal, AFilePageThatStallsIsGivenUpAsUnreachable) {
  testing::ScratchFolder folder{"renewal"};
  ExpiringSite site({GeneratedContent(1 << 20), "\"v1\""});
  site.stallPage();
  TransferOptions options = Quick();
  options.stallTimeout = 300ms;
  EngineDriver driver(options);
  const DownloadStatus end = driver.waitForEnd(driver.engine().download(site.firstAddress(), folder.path() / "f", site.page()));
  ASSERT_EQ(end.state, DownloadState::Failed);
  EXPECT_EQ(end.result->code, DownloadCode::PageUnreachable);
  EXPECT_EQ(site.pageReads(), 3);
}

TEST(AddressRenewal, ADownloadWithoutAPageFailsOnADeadAddressAsBefore) {
  testing::ScratchFolder folder{"renewal"};
  ExpiringSite site({GeneratedContent(1 << 20), "\"v1\""});
  EngineDriver driver(Quick());
  const DownloadStatus end = driver.waitForEnd(driver.engine().download(site.firstAddress(), folder.path() / "f"));
  ASSERT_EQ(end.state, DownloadState::Failed);
  EXPECT_EQ(end.result->code, DownloadCode::HttpStatus);
  EXPECT_EQ(site.pageReads(), 0);
}

}  // namespace
}  // namespace vantrel
