// Downloads from web server programs that nobody here wrote (Debian's nginx, Apache and
// lighttpd), each started on 127.0.0.1 with a configuration of the test's own: the file
// byte for byte, every range closed and inside the file, no range answered with 416 or the
// whole file, and what the server's access log says it sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "download/download_engine.h"
#include "download/resume_record.h"
#include "tests/download/engine_driver.h"
#include "tests/download/file_server.h"
#include "tests/download/fixture_server.h"
#include "tests/download/test_files.h"
#include "tests/support/scratch_folder.h"
#include "tests/web_servers/web_server.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using testing::EngineDriver;
using testing::LoggedRequest;
using testing::WebServer;
using testing::WebServerKind;

constexpr std::uint64_t kLarge = 64ull << 20;

void WriteGenerated(const std::filesystem::path& path, std::uint64_t size, char version = 0) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  std::string chunk;
  for (std::uint64_t at = 0; at < size;) {
    chunk.clear();
    for (; at < size && chunk.size() < (1u << 20); ++at) chunk.push_back(static_cast<char>(testing::FileByte(at) ^ version));
    file << chunk;
  }
  file.close();
  // Apache does not serve ranges of a file changed within the last second (its validators
  // could still change): the file is made an hour old, as a file on a server is.
  std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
}

TransferOptions Options(int connections) {
  TransferOptions options;
  options.retry.firstWait = 10ms;
  options.stallTimeout = 10s;
  options.connectionsPerFile = connections;
  options.connectionsPerHost = connections;
  return options;
}

// Every request for the file: a closed range inside it answered with 206, or no range
// answered with 200; none answered 416.
::testing::AssertionResult WellAnswered(const std::vector<LoggedRequest>& log, std::uint64_t size) {
  for (const LoggedRequest& request : log) {
    if (request.path != "/file.bin") continue;
    if (request.status == 416) return ::testing::AssertionFailure() << "416 to " << request.range;
    if (request.range.empty()) {
      if (request.status != 200) return ::testing::AssertionFailure() << "status " << request.status;
      continue;
    }
    const auto dash = request.range.find('-');
    if (!request.range.starts_with("bytes=") || dash == std::string::npos || dash + 1 == request.range.size()) {
      return ::testing::AssertionFailure() << "open or odd range " << request.range;
    }
    const std::uint64_t first = std::stoull(request.range.substr(6, dash - 6));
    const std::uint64_t last = std::stoull(request.range.substr(dash + 1));
    if (first > last || last >= size) return ::testing::AssertionFailure() << request.range << " of " << size;
    if (request.status != 206) {
      return ::testing::AssertionFailure() << request.range << " answered " << request.status;
    }
  }
  return ::testing::AssertionSuccess();
}

// Byte for byte, a megabyte at a time.
::testing::AssertionResult SameBytes(const std::filesystem::path& saved, const std::filesystem::path& served) {
  std::ifstream a(saved, std::ios::binary);
  std::ifstream b(served, std::ios::binary);
  std::vector<char> left(1 << 20);
  std::vector<char> right(1 << 20);
  for (std::uint64_t offset = 0; a || b; offset += left.size()) {
    a.read(left.data(), static_cast<std::streamsize>(left.size()));
    b.read(right.data(), static_cast<std::streamsize>(right.size()));
    if (a.gcount() != b.gcount() || std::memcmp(left.data(), right.data(), static_cast<std::size_t>(a.gcount())) != 0) {
      return ::testing::AssertionFailure() << saved << " differs from " << served << " in the megabyte at " << offset;
    }
    if (a.gcount() == 0) break;
  }
  return ::testing::AssertionSuccess();
}

std::uint64_t BytesSent(const std::vector<LoggedRequest>& log) {
  std::uint64_t bytes = 0;
  for (const LoggedRequest& request : log) bytes += request.path == "/file.bin" ? request.bytes : 0;
  return bytes;
}

std::string Describe(const std::vector<LoggedRequest>& log) {
  std::ostringstream text;
  for (const LoggedRequest& request : log) {
    text << request.path << " " << request.range << " " << request.status << " " << request.bytes << "\n";
  }
  return text.str();
}

class WebServerTest : public ::testing::Test {
 protected:
  testing::ScratchFolder scratch_{"vantrel-web-servers"};
  std::filesystem::path documents_ = scratch_ / "documents";
  std::filesystem::path downloads_ = scratch_ / "downloads";
  std::filesystem::path target_ = downloads_ / "file.bin";

  void SetUp() override {
    std::filesystem::create_directories(documents_);
    std::filesystem::create_directories(downloads_);
  }
  std::unique_ptr<WebServer> serve(WebServerKind kind, const std::string& nginxDirectives = {}) {
    return std::make_unique<WebServer>(kind, documents_, scratch_ / "server", nginxDirectives);
  }
  // Each of the three servers in turn, started in a folder of its own, on the same documents.
  void forEachServer(const std::function<void(WebServer& server, const std::string& name)>& run) {
    for (const WebServerKind kind : {WebServerKind::Nginx, WebServerKind::Apache, WebServerKind::Lighttpd}) {
      const std::string name = testing::WebServerName(kind);
      SCOPED_TRACE(name);
      std::filesystem::remove_all(scratch_ / "server");
      const auto server = serve(kind);
      ASSERT_TRUE(server->running()) << server->startError();
      run(*server, name);
    }
  }
};

struct LargeCase {
  WebServerKind server;
  int connections;
};

// One large file for every server and number of connections: written once.
class LargeFileTest : public ::testing::TestWithParam<LargeCase> {
 protected:
  static void SetUpTestSuite() {
    shared_ = new testing::ScratchFolder("vantrel-web-servers-large");
    std::filesystem::create_directories(*shared_ / "documents");
    WriteGenerated(*shared_ / "documents" / "file.bin", kLarge);
  }
  static void TearDownTestSuite() {
    delete shared_;
    shared_ = nullptr;
  }
  static testing::ScratchFolder* shared_;
  testing::ScratchFolder scratch_{"vantrel-web-servers"};
  std::filesystem::path target_ = scratch_ / "file.bin";
};

testing::ScratchFolder* LargeFileTest::shared_ = nullptr;

TEST_P(LargeFileTest, ComesWholeInClosedRangesAndIsSentAboutOnce) {
  const auto server = std::make_unique<WebServer>(GetParam().server, *shared_ / "documents", scratch_ / "server");
  ASSERT_TRUE(server->running()) << server->startError();
  EngineDriver driver(Options(GetParam().connections));
  const DownloadId id = driver.download(server->url("/file.bin"), target_);
  const DownloadStatus end = driver.waitForEnd(id);
  ASSERT_EQ(end.state, DownloadState::Finished) << end.result->detail;
  EXPECT_TRUE(SameBytes(target_, *shared_ / "documents" / "file.bin"));
  int most = 0;
  for (const DownloadStatus& status : driver.pushes(id)) most = std::max(most, status.connections);
  // On an idle loopback the first connection may bring the whole file before the others'
  // answers come (it then brings their pieces itself): never more than allowed.
  EXPECT_LE(most, GetParam().connections);
  const auto log = server->log();
  EXPECT_TRUE(WellAnswered(log, kLarge)) << Describe(log);
  // A piece cut short costs what was on its way (on loopback, socket buffers of some
  // megabytes); the rest is sent once. The benchmark measures it closely.
  EXPECT_LE(BytesSent(log), kLarge + kLarge / 2) << Describe(log);
  RecordProperty("bytes_sent_per_file_byte", std::to_string(static_cast<double>(BytesSent(log)) / kLarge));
}

INSTANTIATE_TEST_SUITE_P(
    Servers, LargeFileTest,
    ::testing::Values(LargeCase{WebServerKind::Nginx, 1}, LargeCase{WebServerKind::Nginx, 4},
                      LargeCase{WebServerKind::Nginx, 8}, LargeCase{WebServerKind::Apache, 1},
                      LargeCase{WebServerKind::Apache, 4}, LargeCase{WebServerKind::Apache, 8},
                      LargeCase{WebServerKind::Lighttpd, 1}, LargeCase{WebServerKind::Lighttpd, 4},
                      LargeCase{WebServerKind::Lighttpd, 8}),
    [](const auto& info) {
      return std::string(testing::WebServerName(info.param.server)) + "_" + std::to_string(info.param.connections);
    });

TEST_F(WebServerTest, ALimitedRatePerConnectionIsSpreadEvenlyToTheEnd) {
  constexpr std::uint64_t kSize = 16 << 20;
  WriteGenerated(documents_ / "file.bin", kSize);
  const auto server = serve(WebServerKind::Nginx, "limit_rate 4m;");
  ASSERT_TRUE(server->running()) << server->startError();
  EngineDriver driver(Options(4));
  const DownloadStatus end = driver.waitForEnd(driver.download(server->url("/file.bin"), target_));
  ASSERT_EQ(end.state, DownloadState::Finished) << end.result->detail;
  EXPECT_TRUE(testing::HoldsGeneratedBytes(target_, kSize));
  const auto log = server->log();
  EXPECT_TRUE(WellAnswered(log, kSize)) << Describe(log);
  EXPECT_LE(BytesSent(log), kSize + kSize / 2) << Describe(log);
  RecordProperty("bytes_sent_per_file_byte", std::to_string(static_cast<double>(BytesSent(log)) / kSize));
}

TEST_F(WebServerTest, ARedirectToTheFileIsFollowedByEveryConnection) {
  constexpr std::uint64_t kSize = 16 << 20;
  WriteGenerated(documents_ / "file.bin", kSize);
  forEachServer([&](WebServer& server, const std::string& name) {
    EngineDriver driver(Options(4));
    const std::filesystem::path target = downloads_ / (name + ".bin");
    const DownloadStatus end = driver.waitForEnd(driver.download(server.url("/moved"), target));
    ASSERT_EQ(end.state, DownloadState::Finished) << end.result->detail;
    EXPECT_TRUE(testing::HoldsGeneratedBytes(target, kSize));
    const auto log = server.log();
    EXPECT_TRUE(WellAnswered(log, kSize)) << Describe(log);
  });
}

// The first request asks for the file's first 4 MiB: a smaller file comes whole in its
// answer, cut at the file's end by the server; an empty file has no first byte, and is
// asked for again without a range.
TEST_F(WebServerTest, ASmallFileComesInTheFirstAnswerAndAnEmptyOneIsAskedForWhole) {
  constexpr std::uint64_t kSmall = 300000;
  WriteGenerated(documents_ / "small.bin", kSmall);
  WriteGenerated(documents_ / "empty.bin", 0);
  forEachServer([&](WebServer& server, const std::string& name) {
    EngineDriver driver(Options(4));
    const std::filesystem::path small = downloads_ / (name + "-small.bin");
    const std::filesystem::path empty = downloads_ / (name + "-empty.bin");
    EXPECT_EQ(driver.waitForEnd(driver.download(server.url("/small.bin"), small)).state, DownloadState::Finished);
    EXPECT_EQ(driver.waitForEnd(driver.download(server.url("/empty.bin"), empty)).state, DownloadState::Finished);
    EXPECT_TRUE(testing::HoldsGeneratedBytes(small, kSmall));
    ASSERT_TRUE(std::filesystem::exists(empty));
    EXPECT_EQ(std::filesystem::file_size(empty), 0u);
    const auto answered = server.log();
    std::vector<LoggedRequest> smallAsks, emptyAsks;
    for (const LoggedRequest& request : answered) {
      if (request.path == "/small.bin") smallAsks.push_back(request);
      if (request.path == "/empty.bin") emptyAsks.push_back(request);
    }
    const std::string log = Describe(answered);
    ASSERT_EQ(smallAsks.size(), 1u) << log;
    EXPECT_EQ(smallAsks[0].range, "bytes=0-4194303") << log;
    EXPECT_EQ(smallAsks[0].status, 206) << log;
    ASSERT_FALSE(emptyAsks.empty()) << log;
    EXPECT_LE(emptyAsks.size(), 2u) << log;
    EXPECT_EQ(emptyAsks.back().status, 200) << log;
  });
}

enum class Change { Replaced, Shrunk, Deleted };

struct ChangeCase {
  const char* name;
  Change change;
  DownloadState end;
};

class ChangedBetweenRunsTest : public WebServerTest, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(ChangedBetweenRunsTest, ResumesOnlyTheSameFile) {
  constexpr std::uint64_t kSize = 16 << 20;
  const std::filesystem::path file = documents_ / "file.bin";
  WriteGenerated(file, kSize);
  // Without ETags the version is its Last-Modified, which a shrunk file keeps here.
  // Slow enough to be paused half-way: each request of the run gets a second's worth at once.
  const auto server = serve(WebServerKind::Nginx, "limit_rate 1m; etag off;");
  ASSERT_TRUE(server->running()) << server->startError();
  EngineDriver driver(Options(4));
  const DownloadId id = driver.download(server->url("/file.bin"), target_);
  ASSERT_TRUE(driver.waitFor(id, [](const DownloadStatus& status) { return status.done >= 6u << 20; }));
  driver.engine().pause(id);
  ASSERT_TRUE(driver.waitFor(id, [](const DownloadStatus& status) { return status.state == DownloadState::Paused; }));
  const auto modified = std::filesystem::last_write_time(file);
  std::uint64_t now = kSize;
  switch (GetParam().change) {
    case Change::Replaced:
      WriteGenerated(file, kSize, 1);
      std::filesystem::last_write_time(file, modified + 10min);
      break;
    case Change::Shrunk:
      // Shorter than what is held, with the same Last-Modified.
      now = 4 << 20;
      WriteGenerated(file, now, 1);
      std::filesystem::last_write_time(file, modified);
      break;
    case Change::Deleted:
      std::filesystem::remove(file);
      break;
  }
  const std::size_t before = driver.pushes(id).size();
  driver.engine().resume(id);
  std::size_t index = 0;
  const auto ended = driver.waitFor(id, [&](const DownloadStatus& status) {
    return index++ >= before && testing::IsEnd(status.state);
  });
  ASSERT_TRUE(ended);
  const DownloadStatus end = *ended;
  ASSERT_EQ(end.state, GetParam().end) << (end.result ? end.result->detail : "");
  if (end.state == DownloadState::Finished) {
    std::ifstream saved(target_, std::ios::binary);
    std::ostringstream bytes;
    bytes << saved.rdbuf();
    EXPECT_TRUE(bytes.str() == testing::GeneratedContent(now, 1)) << "the new file, byte for byte";
    if (GetParam().change == Change::Shrunk) {
      // nginx answers a range past the new end with 416 "bytes */4194304"; the other ranges
      // name the same version and come from the new file.
      ASSERT_TRUE(end.restarted) << Describe(server->log());
      EXPECT_EQ(end.restarted->code, DownloadCode::LengthChanged);
    }
  } else {
    EXPECT_EQ(end.result->code, DownloadCode::HttpStatus);
    EXPECT_EQ(end.result->detail, "404");
    EXPECT_TRUE(std::filesystem::exists(PartialPathFor(target_))) << "what is held stays for a later try";
  }
}

INSTANTIATE_TEST_SUITE_P(Changes, ChangedBetweenRunsTest,
                         ::testing::Values(ChangeCase{"Replaced", Change::Replaced, DownloadState::Finished},
                                           ChangeCase{"Shrunk", Change::Shrunk, DownloadState::Finished},
                                           ChangeCase{"Deleted", Change::Deleted, DownloadState::Failed}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vantrel
