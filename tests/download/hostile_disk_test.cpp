// Downloads into a folder that works against them: it fills up, turns read-only, holds
// links where the partial file or the record should be, or another instance of the
// program downloads the same file into it. Each case checks the result and what is left
// on disk. The folder that fills up and the read-only one are mounts (tmpfs, a read-only
// bind) in a mount namespace of the test's own; where mounting is not permitted the cases
// are skipped with the reason. (A removed folder is in download_engine_test.cpp.)

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sched.h>
#include <sys/mount.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <vector>

#include "download/download_engine.h"
#include "tests/download/engine_driver.h"
#include "download/resume_record.h"
#include "tests/download/file_server.h"
#include "tests/download/fixture_server.h"
#include "tests/download/spawned_download.h"
#include "tests/download/test_files.h"
#include "tests/support/raw_http_server.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/spawned_test.h"

namespace vantrel {
namespace {

using testing::ReadFile;

using namespace std::chrono_literals;
using testing::FileResponse;
using testing::GeneratedContent;
using testing::RangeStart;
using testing::RawHttpServer;
using testing::ScriptedFileServer;
using testing::ScriptedResponse;
using testing::ServedFile;

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Absent when this process has a mount namespace of its own to mount in (made once; its
// mounts never reach the rest of the machine); otherwise why not.
std::optional<std::string> OwnMountNamespace() {
  static const std::optional<std::string> refused = []() -> std::optional<std::string> {
#ifdef _WIN32
    return std::string("Windows has no mount namespaces, tmpfs or read-only bind mounts");
#else
    if (::unshare(CLONE_NEWNS) != 0) return std::string("no mount namespace of its own: ") + std::strerror(errno);
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return std::string("mounts cannot be made private: ") + std::strerror(errno);
    }
    return std::nullopt;
#endif
  }();
  return refused;
}

// A mount on `folder` for as long as the object lives.
class Mount {
 public:
  // A tmpfs of `bytes`.
  static Mount Tmpfs(const std::filesystem::path& folder, std::uint64_t bytes) {
#ifdef _WIN32
    static_cast<void>(bytes);
    errno = ENOSYS;
    return Mount(folder, false);
#else
    const std::string options = "size=" + std::to_string(bytes);
    return Mount(folder, ::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0);
#endif
  }
  // The folder, read-only, over itself.
  static Mount ReadOnly(const std::filesystem::path& folder) {
#ifdef _WIN32
    errno = ENOSYS;
    return Mount(folder, false);
#else
    if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0) return Mount(folder, false);
    Mount mount(folder, true);
    mount.ok_ = ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
    return mount;
#endif
  }
  Mount(Mount&& other) noexcept : folder_(other.folder_), mounted_(other.mounted_), ok_(other.ok_), error_(other.error_) {
    other.mounted_ = false;
  }
  ~Mount() {
#ifndef _WIN32
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
#endif
  }

  bool ok() const { return ok_; }
  std::string error() const { return std::strerror(error_); }

 private:
  Mount(std::filesystem::path folder, bool done) : folder_(std::move(folder)), mounted_(done), ok_(done), error_(done ? 0 : errno) {}

  std::filesystem::path folder_;
  bool mounted_;
  bool ok_;
  int error_;
};

class HostileDiskTest : public ::testing::Test {
 public:
  std::filesystem::path partial() const { return PartialPathFor(target_); }
  std::filesystem::path record() const { return ResumeRecordPath(partial()); }

 protected:
  static TransferOptions options() {
    TransferOptions options;
    options.stallTimeout = 2s;
    options.retry.firstWait = 10ms;
    return options;
  }
  // Made on first use: its thread must see the folder as the test has mounted it.
  testing::EngineDriver& driver() {
    if (!driver_) driver_ = std::make_unique<testing::EngineDriver>(options());
    return *driver_;
  }
  DownloadResult download(const std::string& url) {
    return driver().waitForEnd(driver().download(url, target_)).result.value_or(DownloadResult{DownloadCode::SetupFailed, ""});
  }

  // The record, where there is one, counts only bytes the partial file holds, of `content`.
  ::testing::AssertionResult recordTellsTheTruth(const std::string& content) const {
    if (!std::filesystem::exists(record())) return ::testing::AssertionSuccess();
    const auto counted = ReadResumeRecord(record());
    if (!counted) return ::testing::AssertionFailure() << "the record is not whole";
    const std::string held = ReadFile(partial());
    if (held.size() < counted->confirmed || held.compare(0, counted->confirmed, content, 0, counted->confirmed) != 0) {
      return ::testing::AssertionFailure() << "the record counts " << counted->confirmed << " bytes; the partial file holds "
                                           << held.size() << ", not all of them the file's";
    }
    return ::testing::AssertionSuccess();
  }

  testing::ScratchFolder folder_{"vantrel-hostile"};
  testing::ScratchFolder elsewhere_{"vantrel-hostile-elsewhere"};
  std::filesystem::path target_ = folder_ / "file.bin";
  std::unique_ptr<testing::EngineDriver> driver_;
};

TEST_F(HostileDiskTest, AFolderThatFillsUpEndsTheDownloadAndTheRecordCountsOnlyWhatIsHeld) {
  if (const auto refused = OwnMountNamespace()) GTEST_SKIP() << *refused;
  const Mount small = Mount::Tmpfs(folder_.path(), 3 << 20);
  if (!small.ok()) GTEST_SKIP() << "no tmpfs can be mounted: " << small.error();
  // No length announced, so nothing warns before the folder is full.
  const std::string content = GeneratedContent(8 << 20);
  ScriptedResponse response;
  response.headers = {"ETag: \"v1\""};
  response.contentLength = false;
  response.body = content;
  RawHttpServer server(response);

  const DownloadResult result = download(server.Url() + "/file.bin");
  EXPECT_EQ(result.code, DownloadCode::DiskFull) << result.detail;
  EXPECT_EQ(result.systemError, ENOSPC);
  EXPECT_FALSE(std::filesystem::exists(target_));
  EXPECT_GT(std::filesystem::file_size(partial()), 0u) << "what was written stays";
  EXPECT_TRUE(recordTellsTheTruth(content));
  EXPECT_FALSE(std::filesystem::exists(record().string() + ".new")) << "a record that found no room leaves nothing";
}

// With several connections the room for the whole file is reserved before the first byte
// is written where the file system allows it, so a folder that another program fills
// meanwhile costs the download nothing; where it cannot be reserved, the download ends
// with the full disk's reason and its record counts only bytes it holds.
TEST_F(HostileDiskTest, AFolderFilledWhileSeveralConnectionsWriteLosesNothingTheRecordCounts) {
  if (const auto refused = OwnMountNamespace()) GTEST_SKIP() << *refused;
  const Mount small = Mount::Tmpfs(folder_.path(), 12 << 20);
  if (!small.ok()) GTEST_SKIP() << "no tmpfs can be mounted: " << small.error();
  const ServedFile file{GeneratedContent(8 << 20)};
  ScriptedFileServer server([&](int, const std::string& request) {
    ScriptedResponse response = FileResponse(request, file);
    response.chunkSize = 64 << 10;
    response.delayBetweenChunks = 20ms;
    return response;
  });
  TransferOptions several = options();
  several.connectionsPerFile = 4;
  testing::EngineDriver driver(several);
  const DownloadId id = driver.download(server.url(), target_);
  ASSERT_TRUE(driver.waitFor(id, [](const DownloadStatus& status) { return status.connections >= 2; }))
      << "the file never came over several connections";

  // Another program takes every byte that is left.
  std::ofstream filler(folder_ / "filler.bin", std::ios::binary);
  const std::string block(64 << 10, 'x');
  while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
  }
  filler.close();
  ASSERT_LT(std::filesystem::file_size(folder_ / "filler.bin"), 12u << 20) << "the folder never filled";

  const DownloadStatus end = driver.waitForEnd(id);
  EXPECT_FALSE(std::filesystem::exists(record().string() + ".new"));
  if (end.state == DownloadState::Finished) {
    EXPECT_TRUE(ReadFile(target_) == file.content) << "byte-identical";
    return;
  }
  ASSERT_TRUE(end.result);
  EXPECT_EQ(end.result->code, DownloadCode::DiskFull) << end.result->detail;
  EXPECT_EQ(end.result->systemError, ENOSPC);
  EXPECT_FALSE(std::filesystem::exists(target_));
  EXPECT_TRUE(recordTellsTheTruth(file.content));
}

struct ReadOnlyCase {
  const char* name;
  bool earlierRun;  // a partial file and its record wait in the folder
  bool whileRunning;  // the folder turns read-only half-way, not before the start
  DownloadCode code;

  friend void PrintTo(const ReadOnlyCase& c, std::ostream* out) { *out << c.name; }
};

class ReadOnlyFolderTest : public HostileDiskTest, public ::testing::WithParamInterface<ReadOnlyCase> {};

TEST_P(ReadOnlyFolderTest, EndsTheDownloadWithTheReasonAndChangesNothing) {
  const ReadOnlyCase& c = GetParam();
  if (const auto refused = OwnMountNamespace()) GTEST_SKIP() << *refused;
  testing::FixtureServer server;
  const std::string content = GeneratedContent(4000000);
  if (c.earlierRun) {
    WriteFile(partial(), content.substr(0, 1000000));
    ASSERT_TRUE(WriteResumeRecord(record(), {server.url("/hold/4000000"), "\"fixture-4000000\"", "", 4000000, 1000000}));
  }
  const std::string partialBefore = ReadFile(partial());
  const std::string recordBefore = ReadFile(record());
  std::optional<Mount> readOnly;
  if (!c.whileRunning) {
    readOnly.emplace(Mount::ReadOnly(folder_.path()));
    if (!readOnly->ok()) GTEST_SKIP() << "the folder cannot be made read-only: " << readOnly->error();
  }
  const DownloadId id = driver().download(server.url("/hold/4000000"), target_);
  if (c.whileRunning) {
    ASSERT_TRUE(driver().waitFor(id, [](const DownloadStatus& status) { return status.done == 2000000; }));
    readOnly.emplace(Mount::ReadOnly(folder_.path()));
    if (!readOnly->ok()) GTEST_SKIP() << "the folder cannot be made read-only: " << readOnly->error();
  }
  server.release();
  const DownloadResult result = *driver().waitForEnd(id).result;
  EXPECT_EQ(result.code, c.code) << result.detail;
  EXPECT_EQ(result.systemError, EROFS);
  EXPECT_FALSE(std::filesystem::exists(target_));
  EXPECT_TRUE(recordTellsTheTruth(content));
  if (!c.whileRunning) {
    EXPECT_TRUE(ReadFile(partial()) == partialBefore) << "the partial file is as it was";
    EXPECT_EQ(ReadFile(record()), recordBefore) << "the record is as it was";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Folders, ReadOnlyFolderTest,
    ::testing::Values(ReadOnlyCase{"BeforeTheStart", false, false, DownloadCode::WriteFailed},
                      ReadOnlyCase{"WithAnEarlierRunsPartialFile", true, false, DownloadCode::WriteFailed},
                      ReadOnlyCase{"HalfWay", false, true, DownloadCode::WriteFailed}),
    [](const auto& info) { return info.param.name; });

// Skips the test where no symbolic link can be made (Windows without the privilege, Wine).
void SymbolicLink(const std::filesystem::path& to, const std::filesystem::path& link) {
  std::error_code error;
  std::filesystem::create_symlink(to, link, error);
  if (error) GTEST_SKIP() << "no symbolic link can be made here: " << error.message();
}

struct LinkCase {
  const char* name;
  // Puts a link in the folder to `outside`, which holds what it should keep.
  std::function<void(HostileDiskTest& test, const std::filesystem::path& outside, const std::string& content)> plant;
  DownloadCode code;
  int systemError;

  friend void PrintTo(const LinkCase& c, std::ostream* out) { *out << c.name; }
};

class LinkInTheFolderTest : public HostileDiskTest, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(LinkInTheFolderTest, IsNeverFollowed) {
  const LinkCase& c = GetParam();
  const ServedFile file{GeneratedContent(2 << 20)};
  RawHttpServer server([&](const std::string& request) { return FileResponse(request, file); });
  const std::filesystem::path outside = elsewhere_ / "precious";
  c.plant(*this, outside, file.content);
  if (::testing::Test::IsSkipped()) return;
  const std::string outsideBefore = ReadFile(outside);

  const DownloadResult result = download(server.Url() + "/file.bin");
  EXPECT_EQ(result.code, c.code) << result.detail;
  EXPECT_EQ(result.systemError, c.systemError);
  EXPECT_TRUE(ReadFile(outside) == outsideBefore) << "the file outside the folder is untouched";
  if (result.saved()) {
    EXPECT_TRUE(ReadFile(target_) == file.content);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(RangeStart(requests[0]), 0u) << "a linked record is no record: the download starts over";
  } else {
    EXPECT_FALSE(std::filesystem::exists(target_));
    EXPECT_TRUE(server.Requests().empty()) << "nothing is asked for what cannot be written";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Links, LinkInTheFolderTest,
    ::testing::Values(
        LinkCase{"PartialFileSymbolicLink",
                 [](HostileDiskTest& t, const std::filesystem::path& outside, const std::string&) {
                   WriteFile(outside, "a file the download must not write");
                   SymbolicLink(outside, t.partial());
                 },
                 DownloadCode::WriteFailed, ELOOP},
        LinkCase{"PartialFileHardLink",
                 [](HostileDiskTest& t, const std::filesystem::path& outside, const std::string&) {
                   WriteFile(outside, "a file the download must not write");
                   std::filesystem::create_hard_link(outside, t.partial());
                 },
                 DownloadCode::WriteFailed, EMLINK},
        // A record that would have the download continue a partial file it does not
        // describe: the first half of another version.
        LinkCase{"RecordSymbolicLink",
                 [](HostileDiskTest& t, const std::filesystem::path& outside, const std::string& content) {
                   WriteFile(t.partial(), GeneratedContent(content.size() / 2, 0x5A));
                   ASSERT_TRUE(WriteResumeRecord(outside, {"http://h/file.bin", "\"v1\"", "", content.size(), content.size() / 2}));
                   SymbolicLink(outside, t.record());
                 },
                 DownloadCode::Saved, 0}),
    [](const auto& info) { return info.param.name; });

// The file changed on the server, so the download starts over; but a new record cannot be
// written (a folder stands where its new file goes). Then nothing is cut or written: the
// old record would count bytes that are gone.
TEST_F(HostileDiskTest, WithoutANewRecordThePartialFileIsNotTouched) {
  const ServedFile file{GeneratedContent(2 << 20), "\"v2\""};
  RawHttpServer server([&](const std::string& request) { return FileResponse(request, file); });
  const std::string old = GeneratedContent(1 << 20, 0x5A);
  WriteFile(partial(), old);
  ASSERT_TRUE(WriteResumeRecord(record(), {server.Url() + "/file.bin", "\"v1\"", "", file.content.size(), old.size()}));
  std::filesystem::create_directory(record().string() + ".new");

  const DownloadResult result = download(server.Url() + "/file.bin");
  EXPECT_EQ(result.code, DownloadCode::WriteFailed) << result.detail;
  EXPECT_EQ(result.systemError, EEXIST);
  EXPECT_FALSE(std::filesystem::exists(target_));
  EXPECT_TRUE(ReadFile(partial()) == old) << "the bytes the old record counts are still there";
  EXPECT_EQ(ReadResumeRecord(record())->etag, "\"v1\"");
}

// Two instances of the program start the same download at once: one holds the partial
// file's lock and saves the file, the other is refused and leaves it alone.
TEST_F(HostileDiskTest, TwoInstancesDownloadingOneFileNeitherCorruptsTheOther) {
  const ServedFile file{GeneratedContent(4 << 20)};
  RawHttpServer server([&](const std::string& request) {
    ScriptedResponse response = FileResponse(request, file);
    response.delayBetweenChunks = 50ms;  // long enough for both to start while it runs
    return response;
  });
  const pid_t first = testing::SpawnDownload(server.Url() + "/file.bin", target_);
  const pid_t second = testing::SpawnDownload(server.Url() + "/file.bin", target_);
  ASSERT_GT(first, 0);
  ASSERT_GT(second, 0);
  std::vector<int> codes;
  for (const pid_t child : {first, second}) codes.push_back(testing::WaitForChild(child));
  std::sort(codes.begin(), codes.end());
  EXPECT_EQ(codes, (std::vector<int>{static_cast<int>(DownloadCode::Saved), static_cast<int>(DownloadCode::AlreadyRunning)}));
  EXPECT_TRUE(ReadFile(target_) == file.content) << "byte-identical";
  EXPECT_EQ(folder_.entries(), "file.bin");
}

}  // namespace
}  // namespace vantrel
