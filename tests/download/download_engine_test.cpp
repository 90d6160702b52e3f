/*
 * Exercises the download engine against scripted and fixture HTTP servers, checking what reaches
 * disk, which requests go out and how each download ends. DownloadEngineTest drives one engine
 * through EngineDriver into a scratch folder. There a download writes a partial file beside its
 * target and a resume record beside that, and only a saved download renames the partial file into
 * place. Parameterised suites feed it records left by earlier runs, first answers that cannot
 * start the file, HTTP statuses and lying servers. Other tests kill a spawned child mid-transfer,
 * remove or replace the partial file, or count the engine threads' wakes in /proc.
 */
#include "download/download_engine.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "download/resume_record.h"
#include "tests/download/engine_driver.h"
#include "tests/download/file_server.h"
#include "tests/download/spawned_download.h"
#include "tests/download/fixture_server.h"
#include "tests/download/test_files.h"
#include "tests/support/raw_http_server.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/spawned_test.h"
#include "tests/support/under_wine.h"
#include "tests/support/wait_for.h"

namespace vantrel {
namespace {

using testing::ReadFile;

using namespace std::chrono_literals;
using testing::FileResponse;
using testing::EngineDriver;
using testing::GeneratedContent;
using testing::RangeStart;
using testing::RawHttpServer;
using testing::ScriptedResponse;
using testing::ScriptedFileServer;
using testing::ServedFile;
using testing::SpawnDownload;
using testing::WaitFor;
using testing::kNoLimit;

// 2 MiB, i.e. 2,097,152 bytes; a third of it is 699,050 bytes and a quarter 524,288, the sizes the
// resume cases use.
constexpr std::uint64_t kSize = 2 << 20;
// Why a removed partial file goes unnoticed under Wine.
constexpr char kWineKeepsTheName[] = "Wine keeps a removed file's name until its last handle closes";

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  // Replaces any file at path; the temporary stream is flushed and closed at the end of the
  // statement, so the bytes are on disk for the next line.
  std::ofstream(path, std::ios::binary) << bytes;
}

// One connection per file unless a test asks for more: these tests count requests.
TransferOptions Impatient() {
  // A stall ends a try after 2 s without bytes, and the first retry waits only 10 ms, so retrying
  // tests finish quickly.
  TransferOptions options;
  options.stallTimeout = 2s;
  options.retry.firstWait = 10ms;
  options.connectionsPerFile = 1;
  return options;
}

class DownloadEngineTest : public ::testing::Test {
 public:
  // Runs one download of url to target_ until it ends and keeps its last status in last_ for
  // checks on resumedFrom, breaks or total; a status without a result yields SetupFailed with the
  // detail "no result", so assertions still have a code to compare.
  DownloadResult download(const std::string& url) {
    last_ = driver_.waitForEnd(driver_.download(url, target_));
    return last_.result.value_or(DownloadResult{DownloadCode::SetupFailed, "no result"});
  }
  // The paths come from the engine's own naming functions; for file.bin they are file.bin.part and
  // file.bin.part.resume, as the refused-download test's listing shows.
  std::filesystem::path partial() const { return PartialPathFor(target_); }
  std::filesystem::path record() const { return ResumeRecordPath(partial()); }
  // What a run that broke off after `confirmed` bytes of `content` left behind, plus some
  // bytes that were written but never confirmed.
  void leaveBehind(const std::string& content, std::uint64_t confirmed, const std::string& etag) const {
    // The 16-byte tail lies past the confirmed count, so a correct resumption must not keep it as
    // part of the file.
    WriteFile(partial(), content.substr(0, confirmed) + "unconfirmed tail");
    // The recorded address differs from the server's, yet the SameFile case still resumes, so that
    // address does not decide whether to continue.
    ASSERT_TRUE(WriteResumeRecord(record(), {"http://elsewhere/file.bin", etag, "", content.size(), confirmed}));
  }
  // entries() lists the folder's names joined by '|', empty when nothing is left.
  testing::ScratchFolder folder_{"vantrel-job"};
  std::filesystem::path target_ = folder_ / "file.bin";
  EngineDriver driver_{Impatient()};
  DownloadStatus last_;
};

TEST_F(DownloadEngineTest, AKilledDownloadIsResumedByANewJobFromTheRecordedCount) {
  const ServedFile file{GeneratedContent(6 << 20)};
  ScriptedFileServer server([&](int, const std::string& request) {
    ScriptedResponse response = FileResponse(request, file);
    // Slow enough to be killed half-way, after the first timed checkpoint: the whole file
    // takes twice the checkpoint interval.
    response.delayBetweenChunks = std::chrono::duration_cast<std::chrono::milliseconds>(
        2 * TransferOptions{}.checkpointInterval * response.chunkSize / file.content.size());
    return response;
  });
  // The download runs in a child process so it can be killed with no chance to clean up.
  const pid_t child = SpawnDownload(server.url(), target_);
  ASSERT_GT(child, 0);
  std::optional<ResumeRecord> recorded;
  // Polls the record until it confirms at least 1 MiB of the 6 MiB, i.e. until a checkpoint has
  // been written.
  const bool halfway = WaitFor([&] {
    recorded = ReadResumeRecord(record());
    return recorded && recorded->confirmed >= (1u << 20);
  });
  // The child is killed before the wait's outcome is asserted, so it never outlives a failed
  // assertion.
  testing::KillChild(child);
  ASSERT_TRUE(halfway);
  // Read again after the kill: a checkpoint may have landed between the last poll and the kill.
  recorded = ReadResumeRecord(record());
  ASSERT_TRUE(recorded);
  ASSERT_LT(recorded->confirmed, file.content.size());
  EXPECT_GE(std::filesystem::file_size(partial()), recorded->confirmed) << "flushed before recorded";

  const DownloadResult result = download(server.url());
  ASSERT_TRUE(result.saved()) << result.detail;
  EXPECT_EQ(last_.resumedFrom, recorded->confirmed);
  EXPECT_TRUE(ReadFile(target_) == file.content) << "byte-identical";
  EXPECT_EQ(folder_.entries(), "file.bin") << "partial file and record gone";
  const auto requests = server.requests();
  // Two requests: the killed child's, and the resumption's, which starts at the recorded count and
  // sends If-Range with the served ETag so a changed file would come whole.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(RangeStart(requests[1]), recorded->confirmed);
  EXPECT_EQ(testing::HeaderValue(requests[1], "If-Range"), "\"v1\"");
}

// Each case leaves one state behind: leave writes the partial file and record, the server then
// serves content seeded by serverVersion under serverEtag, and asksForRange tells whether the
// single request must start past byte zero.
struct ResumeCase {
  const char* name;
  std::function<void(DownloadEngineTest&, const std::string& oldContent)> leave;
  const char* serverEtag;
  char serverVersion;
  bool asksForRange;

  // Names the case in gtest's output instead of printing its members' bytes.
  friend void PrintTo(const ResumeCase& c, std::ostream* out) { *out << c.name; }
};

class ResumeFromRecordTest : public DownloadEngineTest, public ::testing::WithParamInterface<ResumeCase> {};

TEST_P(ResumeFromRecordTest, ContinuesOnlyTheSameVersionOfTheFile) {
  const ResumeCase& c = GetParam();
  const std::string oldContent = GeneratedContent(kSize);
  c.leave(*this, oldContent);
  const ServedFile file{GeneratedContent(kSize, c.serverVersion), c.serverEtag};
  ScriptedFileServer server([&](int, const std::string& request) { return FileResponse(request, file); });

  const DownloadResult result = download(server.url());
  ASSERT_TRUE(result.saved()) << result.detail;
  // Whether the engine resumed or started over, the result must equal exactly what the server
  // serves now.
  EXPECT_TRUE(ReadFile(target_) == file.content) << "never two versions spliced";
  EXPECT_EQ(folder_.entries(), "file.bin");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  // value_or(0): a request without a range counts as one from byte zero.
  EXPECT_EQ(RangeStart(requests[0]).value_or(0) > 0, c.asksForRange);
}

INSTANTIATE_TEST_SUITE_P(
    Records, ResumeFromRecordTest,
    ::testing::Values(
        ResumeCase{"SameFile", [](DownloadEngineTest& t, const std::string& old) { t.leaveBehind(old, kSize / 3, "\"v1\""); },
                   "\"v1\"", 0, true},
        // The server honours If-Range: the changed file comes whole.
        ResumeCase{"ChangedEtag", [](DownloadEngineTest& t, const std::string& old) { t.leaveBehind(old, kSize / 3, "\"v1\""); },
                   "\"v2\"", 0x5A, true},
        ResumeCase{"DamagedRecord",
                   [](DownloadEngineTest& t, const std::string& old) {
                     // The record is then cut to its first 30 bytes, so it cannot be read whole
                     // and the download must start from byte zero.
                     t.leaveBehind(old, kSize / 3, "\"v1\"");
                     WriteFile(t.record(), ReadFile(t.record()).substr(0, 30));
                   },
                   "\"v1\"", 0, false},
        ResumeCase{"FutureRecord",
                   [](DownloadEngineTest& t, const std::string& old) {
                     t.leaveBehind(old, kSize / 3, "\"v1\"");
                     std::string text = ReadFile(t.record());
                     // Turns the first " 2" that ends a line of the record into " 7"; the engine
                     // must then not resume from this record.
                     WriteFile(t.record(), text.replace(text.find(" 2\n"), 3, " 7\n"));
                   },
                   "\"v1\"", 0, false},
        ResumeCase{"RecordBeyondTheFile",
                   [](DownloadEngineTest& t, const std::string& old) {
                     t.leaveBehind(old, kSize / 3, "\"v1\"");
                     // Shrinks the partial file to 524,288 bytes, below the 699,050 the record
                     // confirms, so the record promises bytes that are not there.
                     std::filesystem::resize_file(t.partial(), kSize / 4);
                   },
                   "\"v1\"", 0, false},
        ResumeCase{"NoValidator", [](DownloadEngineTest& t, const std::string& old) { t.leaveBehind(old, kSize / 3, ""); },
                   "\"v1\"", 0, false}),
    [](const auto& info) { return info.param.name; });

// The first request asks for the file's first bytes as a closed range. An answer that
// cannot be taken as their start is not kept, and the file is asked for whole: a range
// past the end left as asked (as cpp-httplib 0.11 answers), a piece without a validator to
// ask for the rest of the same version with, or an empty file's 416.
struct FirstAnswerCase {
  // The file size, the content the answer is built from, and the scripted answer to the first,
  // ranged request.
  const char* name;
  std::uint64_t size;
  std::function<ScriptedResponse(const std::string& content)> answer;

  friend void PrintTo(const FirstAnswerCase& c, std::ostream* out) { *out << c.name; }
};

class FirstAnswerTest : public DownloadEngineTest, public ::testing::WithParamInterface<FirstAnswerCase> {};

TEST_P(FirstAnswerTest, ThatCannotStartTheFileAsksForItWhole) {
  const FirstAnswerCase& c = GetParam();
  const std::string content = GeneratedContent(c.size);
  ScriptedFileServer server([&](int, const std::string& request) {
    // Only ranged requests get the scripted answer; the whole-file request that must follow gets
    // the plain file.
    return RangeStart(request) ? c.answer(content) : FileResponse(request, {content});
  });
  const DownloadResult result = download(server.url());
  ASSERT_TRUE(result.saved()) << result.detail;
  EXPECT_TRUE(ReadFile(target_) == content);
  const auto requests = server.requests();
  // Exactly two requests: a range from byte zero, then one without any range.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(RangeStart(requests[0]), 0u);
  EXPECT_FALSE(RangeStart(requests[1]));
}

INSTANTIATE_TEST_SUITE_P(
    FirstAnswers, FirstAnswerTest,
    ::testing::Values(
        FirstAnswerCase{"RangePastTheEnd", 300000,
                        [](const std::string& content) {
                          ScriptedResponse response;
                          response.status = "HTTP/1.1 206 Partial Content";
                          // The range claims 4,194,304 bytes of a file said to be 300,000 bytes
                          // long, and the body is the whole 300,000 bytes.
                          response.headers = {"ETag: \"v1\"", "Content-Range: bytes 0-4194303/300000"};
                          response.body = content;
                          return response;
                        }},
        FirstAnswerCase{"NoValidator", kSize + (5 << 20),
                        [](const std::string& content) {
                          ScriptedResponse response;
                          response.status = "HTTP/1.1 206 Partial Content";
                          // No ETag: these first 4 MiB of a 7 MiB file could not be joined to a
                          // later range of the same version, so they are not kept.
                          response.headers = {"Content-Range: bytes 0-4194303/" + std::to_string(content.size())};
                          response.body = content.substr(0, 4 << 20);
                          return response;
                        }},
        FirstAnswerCase{"EmptyFile", 0,
                        [](const std::string&) {
                          ScriptedResponse response;
                          response.status = "HTTP/1.1 416 Range Not Satisfiable";
                          response.headers = {"Content-Range: bytes */0"};
                          return response;
                        }}),
    [](const auto& info) { return info.param.name; });

TEST_F(DownloadEngineTest, AServerThatResetsThreeTimesStillGivesTheWholeFileWithoutAClick) {
  const ServedFile file{GeneratedContent(kSize)};
  ScriptedFileServer server([&](int attempt, const std::string& request) {
    ScriptedResponse response = FileResponse(request, file);
    // Attempts 0, 1 and 2 break the connection after 300,000 bytes; the fourth answer is whole.
    if (attempt < 3) response.resetAfter = 300000;
    return response;
  });
  const DownloadResult result = download(server.url());
  ASSERT_TRUE(result.saved()) << result.detail;
  EXPECT_TRUE(ReadFile(target_) == file.content);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(RangeStart(requests[0]), 0u);
  for (std::size_t i = 1; i < requests.size(); ++i) {
    ASSERT_TRUE(RangeStart(requests[i])) << i;
    // Each later request starts past the one before; for i == 1 the bound is 0, where the first
    // request started.
    EXPECT_GT(*RangeStart(requests[i]), i == 1 ? 0 : *RangeStart(requests[i - 1])) << "goes on from the confirmed bytes";
  }
}

// A file replaced on every try: each try starts over and breaks off with fewer bytes held
// than the try before, yet each one brings bytes. The line works, so the download never
// runs out of tries.
TEST_F(DownloadEngineTest, TriesThatBringBytesCountAfreshAlsoWhenEachStartsOverWithLess) {
  constexpr int kShortTries = 7;  // more than the retries
  std::vector<ServedFile> versions;
  // Eight versions, v0 to v7, each with bytes of its own under its own ETag.
  for (int version = 0; version <= kShortTries; ++version) {
    versions.push_back({GeneratedContent(kSize, static_cast<char>(version + 1)), "\"v" + std::to_string(version) + "\""});
  }
  ScriptedFileServer server([&](int attempt, const std::string& request) {
    // If-Range names the version before: the answer is the whole new one.
    const auto version = static_cast<std::size_t>(std::min(attempt, kShortTries));
    ScriptedResponse response = FileResponse(request, versions[version]);
    // Each short try breaks off 100,000 bytes earlier than the one before: attempt 0 after
    // 1,048,576 bytes, attempt 6 after 448,576; attempt 7 sends all of v7.
    if (attempt < kShortTries) response.resetAfter = kSize / 2 - static_cast<std::size_t>(attempt) * 100000;
    return response;
  });
  const DownloadResult result = download(server.url());
  ASSERT_TRUE(result.saved()) << result.detail;
  EXPECT_TRUE(ReadFile(target_) == versions.back().content);
  // Eight requests and seven breaks: every short try counted as a break, yet the download did not
  // run out of tries because each one brought bytes.
  EXPECT_EQ(server.requests().size(), static_cast<std::size_t>(kShortTries + 1));
  EXPECT_EQ(last_.breaks, kShortTries);
}

// The moments between the last byte and the rename: the file is whole, and asking for
// the bytes from its end would only be refused.
TEST_F(DownloadEngineTest, APartialFileThatHoldsTheWholeFileIsRenamedWithoutARequest) {
  const ServedFile file{GeneratedContent(kSize)};
  WriteFile(partial(), file.content);
  // The record confirms all kSize of kSize bytes.
  ASSERT_TRUE(WriteResumeRecord(record(), {"http://elsewhere/file.bin", file.etag, "", kSize, kSize}));
  ScriptedFileServer server([&](int, const std::string& request) { return FileResponse(request, file); });
  const DownloadResult result = download(server.url());
  ASSERT_TRUE(result.saved()) << result.detail;
  EXPECT_TRUE(ReadFile(target_) == file.content);
  EXPECT_EQ(folder_.entries(), "file.bin");
  // Not a single request: a range from the end would only be refused.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(DownloadEngineTest, AChunkedBodyCutAfterItsLastByteEndsWithTheFileWhenTheRestIsRefusedAsPastTheEnd) {
  const std::string content = GeneratedContent(100000);
  ScriptedFileServer server([&](int attempt, const std::string&) {
    ScriptedResponse response;
    response.contentLength = false;
    if (attempt == 0) {
      // Every byte in one chunk, then the connection closes without the last chunk.
      char size[16];
      // The chunk's size line is the byte count in hex, as chunked encoding requires: 100,000 is
      // 186a0.
      std::snprintf(size, sizeof size, "%zx", content.size());
      response.headers = {"ETag: \"v1\"", "Transfer-Encoding: chunked"};
      // The terminating zero-size chunk is never sent, so the body does not end properly.
      response.body = std::string(size) + "\r\n" + content + "\r\n";
    } else {
      // Later tries are refused as past the end, with the file's length in Content-Range.
      response.status = "HTTP/1.1 416 Range Not Satisfiable";
      response.headers = {"ETag: \"v1\"", "Content-Range: bytes */" + std::to_string(content.size()),
                          "Content-Length: 0"};
    }
    return response;
  });
  const DownloadResult result = download(server.url());
  ASSERT_TRUE(result.saved()) << result.detail;
  EXPECT_TRUE(ReadFile(target_) == content);
  EXPECT_EQ(folder_.entries(), "file.bin");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The second request asks from byte 100,000, the end of what was received.
  EXPECT_EQ(RangeStart(requests[1]), content.size());
}

struct StatusCase {
  const char* name;
  std::vector<std::string> statuses;  // the answers before the file; the last one repeats
  std::vector<std::string> extraHeaders;
  DownloadCode code;
  std::size_t requests;
  std::chrono::milliseconds leastGap;  // between the first two requests

  friend void PrintTo(const StatusCase& c, std::ostream* out) { *out << c.name; }
};

class RetryStatusTest : public DownloadEngineTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(RetryStatusTest, RetriesOnlyWhatAnotherTryCanMend) {
  const StatusCase& c = GetParam();
  const ServedFile file{GeneratedContent(1000)};
  ScriptedFileServer server([&](int attempt, const std::string& request) {
    // Attempts past the list, or whose entry is empty, get the file itself; a list of seven busy
    // answers therefore outlasts the six tries and ends in ServerBusy.
    if (static_cast<std::size_t>(attempt) >= c.statuses.size() || c.statuses[attempt].empty()) {
      return FileResponse(request, file);
    }
    ScriptedResponse response;
    response.status = c.statuses[attempt];
    response.headers = c.extraHeaders;
    response.body = "<html>not now</html>";
    return response;
  });
  const DownloadResult result = download(server.url());
  EXPECT_EQ(result.code, c.code) << result.detail;
  EXPECT_EQ(server.requests().size(), c.requests);
  if (c.requests > 1) {
    // time(i) is when the i-th request arrived; leastGap bounds the wait between the first two,
    // 1,900 ms for a Retry-After of 2 s, leaving some slack.
    EXPECT_GE(server.time(1) - server.time(0), c.leastGap);
  }
  // A failed download that received nothing must leave no partial file or record behind.
  EXPECT_EQ(folder_.entries(), result.saved() ? "file.bin" : "") << "a failure with nothing received leaves nothing";
}

const std::string kBusy = "HTTP/1.1 503 Service Unavailable";
// 404 and 403 end after one request; a Retry-After of 86400 is not waited out, yet the download
// still saves after two requests.
INSTANTIATE_TEST_SUITE_P(
    Statuses, RetryStatusTest,
    ::testing::Values(
        StatusCase{"NotFoundIsNotRetried", {"HTTP/1.1 404 Not Found"}, {}, DownloadCode::HttpStatus, 1, 0ms},
        StatusCase{"ForbiddenIsNotRetried", {"HTTP/1.1 403 Forbidden"}, {}, DownloadCode::HttpStatus, 1, 0ms},
        StatusCase{"BusyServerIsTriedSixTimes", {kBusy, kBusy, kBusy, kBusy, kBusy, kBusy, kBusy}, {},
                   DownloadCode::ServerBusy, 6, 0ms},
        StatusCase{"TooManyRequestsThenTheFile", {"HTTP/1.1 429 Too Many Requests", ""}, {}, DownloadCode::Saved, 2, 0ms},
        StatusCase{"RetryAfterIsHonoured", {kBusy, ""}, {"Retry-After: 2"}, DownloadCode::Saved, 2, 1900ms},
        StatusCase{"AnUnreasonableRetryAfterIsNot", {kBusy, ""}, {"Retry-After: 86400"}, DownloadCode::Saved, 2, 0ms},
        // A line that answers with something else than HTTP is a broken line, not a refused address.
        StatusCase{"BytesThatAreNotHttpAreRetried", {"SSH-2.0-OpenSSH_9.2", ""}, {}, DownloadCode::Saved, 2, 0ms}),
    [](const auto& info) { return info.param.name; });

struct LieCase {
  const char* name;
  bool leaveRecord;  // the first third of the file is held and recorded
  // Builds the lying answer from the request and the file's true content.
  std::function<ScriptedResponse(const std::string& request, const std::string& content)> answer;
  DownloadCode code;
  std::size_t requests;

  friend void PrintTo(const LieCase& c, std::ostream* out) { *out << c.name; }
};

class LyingServerTest : public DownloadEngineTest, public ::testing::WithParamInterface<LieCase> {};

TEST_P(LyingServerTest, IsNoticedAndNothingIsRenamedIntoPlace) {
  const LieCase& c = GetParam();
  const std::string content = GeneratedContent(kSize);
  if (c.leaveRecord) leaveBehind(content, kSize / 3, "\"v1\"");
  ScriptedFileServer server([&](int attempt, const std::string& request) {
    // With a record, only the first answer lies and later tries get the real file, so a single
    // request shows the lie ended the download at once; without a record every answer lies.
    return attempt == 0 || !c.leaveRecord ? c.answer(request, content) : FileResponse(request, {content});
  });
  const DownloadResult result = download(server.url());
  EXPECT_EQ(result.code, c.code) << result.detail;
  EXPECT_EQ(server.requests().size(), c.requests);
  EXPECT_FALSE(std::filesystem::exists(target_)) << "no wrong file under the final name";
}

// A 206 answer tagged "v1" whose body is body from byte first onward; length goes into the
// response's contentLength flag.
ScriptedResponse Partial(std::uint64_t first, const std::string& body, const std::string& contentRange, bool length = true) {
  ScriptedResponse response;
  response.status = "HTTP/1.1 206 Partial Content";
  response.headers = {"ETag: \"v1\"", "Content-Range: " + contentRange};
  response.body = body.substr(first);
  response.contentLength = length;
  return response;
}

INSTANTIATE_TEST_SUITE_P(
    Lies, LyingServerTest,
    ::testing::Values(
        LieCase{"RangeFromTheWrongPlace", true,
                [](const std::string&, const std::string& content) {
                  // The engine asks from byte 699,050, but the answer claims and sends bytes from
                  // 0.
                  return Partial(0, content, "bytes 0-" + std::to_string(kSize - 1) + "/" + std::to_string(kSize));
                },
                DownloadCode::WrongRange, 1},
        LieCase{"MoreBytesThanAnnounced", true,
                [](const std::string&, const std::string& content) {
                  // The body runs 5,000 bytes past the span that Content-Range announces.
                  return Partial(kSize / 3, content + std::string(5000, 'x'),
                                 "bytes " + std::to_string(kSize / 3) + "-" + std::to_string(kSize - 1) + "/" + std::to_string(kSize), false);
                },
                DownloadCode::LengthMismatch, 1},
        LieCase{"FewerBytesThanAnnouncedEveryTime", false,
                [](const std::string&, const std::string& content) {
                  // This short answer repeats on every try, so the download gives up with
                  // ShortBody after six requests.
                  ScriptedResponse response;
                  // The Content-Length header is set by hand to all 2 MiB and the automatic one
                  // turned off, while only the first half is sent.
                  response.headers = {"Content-Length: " + std::to_string(kSize)};
                  response.contentLength = false;
                  response.body = content.substr(0, kSize / 2);
                  return response;
                },
                DownloadCode::ShortBody, 6},
        LieCase{"EtagChangedMidway", true,
                [](const std::string&, const std::string& content) {
                  ScriptedResponse response = Partial(kSize / 3, content, "bytes " + std::to_string(kSize / 3) + "-" + std::to_string(kSize - 1) + "/" + std::to_string(kSize));
                  // The same range, but under an ETag other than the record's "v1": the two
                  // versions must not be spliced.
                  response.headers[0] = "ETag: \"v2\"";
                  return response;
                },
                DownloadCode::FileChanged, 1}),
    [](const auto& info) { return info.param.name; });

TEST_F(DownloadEngineTest, AFullDiskEndsTheJobAndKeepsWhatWasConfirmed) {
  const ServedFile file{GeneratedContent(4 << 20)};
  ScriptedFileServer server([&](int, const std::string& request) { return FileResponse(request, file); });
  // 1 MiB of room for a 4 MiB file.
  constexpr std::uint64_t kRoom = 1 << 20;
  // The child runs with kRoom as its file size limit, which makes writes past it fail as a full
  // disk would; its exit status is the download's code.
  const pid_t child = SpawnDownload(server.url(), target_, kRoom);
  ASSERT_GT(child, 0);
  const int status = testing::WaitForChild(child);
  ASSERT_NE(status, -1);
  if (status == kNoLimit) GTEST_SKIP() << "the file size limit that plays a full disk cannot be set here";
  EXPECT_EQ(status, static_cast<int>(DownloadCode::DiskFull));
  EXPECT_EQ(server.requests().size(), 1u) << "a full disk is not retried";
  EXPECT_FALSE(std::filesystem::exists(target_));
  const auto recorded = ReadResumeRecord(record());
  ASSERT_TRUE(recorded);
  // The record confirms exactly the bytes that fit, and the partial file holds exactly those.
  EXPECT_EQ(recorded->confirmed, kRoom);
  EXPECT_TRUE(ReadFile(partial()) == file.content.substr(0, kRoom));
}

TEST_F(DownloadEngineTest, TooLittleFreeSpaceEndsTheJobBeforeAnyByteIsWritten) {
  ScriptedFileServer server([&](int, const std::string&) {
    ScriptedResponse response;
    // The 1-byte body is never reached: the announced length alone must end the job.
    response.headers = {"Content-Length: 1000000000000000000"};  // an exabyte
    response.contentLength = false;
    response.body = "x";
    return response;
  });
  const DownloadResult result = download(server.url());
  EXPECT_EQ(result.code, DownloadCode::NotEnoughSpace);
  // The detail begins with the needed byte count and a space.
  EXPECT_TRUE(result.detail.starts_with("1000000000000000000 ")) << result.detail;
  EXPECT_EQ(last_.total, 1000000000000000000) << "the failed row still shows the file's size";
  EXPECT_EQ(folder_.entries(), "");
}

TEST_F(DownloadEngineTest, ARemovedFolderEndsTheDownloadWithTheSystemsReasonAndThePath) {
  // A held line that comes back after the removal, and a slow one that never stops.
  testing::FixtureServer held;
  const ServedFile file{GeneratedContent(4 << 20)};
  ScriptedFileServer slow([&](int, const std::string& request) {
    ScriptedResponse response = FileResponse(request, file);
    // 16 KiB every 20 ms, about 800 KiB/s, so the 4 MiB file is still flowing when the folder
    // goes.
    response.chunkSize = 16 * 1024;
    response.delayBetweenChunks = 20ms;
    return response;
  });
  for (const bool slowLine : {false, true}) {
    // Recreated on every round, since the round before removed it.
    std::filesystem::create_directories(folder_.path());
    const DownloadId id = driver_.download(slowLine ? slow.url() : held.url("/hold/4000000"), target_);
    ASSERT_TRUE(driver_.waitFor(id, [](const DownloadStatus& status) { return status.done >= 1000000; })) << slowLine;
    std::error_code refused;
    // The error_code form turns a refused removal into a skip instead of an exception.
    std::filesystem::remove_all(folder_.path(), refused);
    // Released on both rounds; on the held line its next bytes then meet the missing folder.
    held.release();
    if (refused) GTEST_SKIP() << "the folder cannot be removed while the partial file is open: " << refused.message();
    const DownloadStatus end = driver_.waitForEnd(id);
    ASSERT_TRUE(end.result);
    EXPECT_EQ(end.result->code, DownloadCode::WriteFailed) << slowLine << ": " << end.result->detail;
    // The system's reason is kept: ENOENT, since the folder no longer exists.
    EXPECT_EQ(end.result->systemError, ENOENT) << slowLine;
    EXPECT_TRUE(end.result->detail.starts_with(folder_.path().string())) << end.result->detail;
    EXPECT_FALSE(std::filesystem::exists(target_));
  }
}

TEST_F(DownloadEngineTest, ARecordThatCannotBeWrittenEndsTheDownloadBeforeItsBytesCount) {
  // A folder where the record belongs: the first record cannot be put in place.
  std::filesystem::create_directory(record());
  const ServedFile file{GeneratedContent(kSize)};
  ScriptedFileServer server([&](int, const std::string& request) { return FileResponse(request, file); });
  const DownloadResult result = download(server.url());
  EXPECT_EQ(result.code, DownloadCode::WriteFailed) << result.detail;
  // Some system error is reported along with the failure.
  EXPECT_NE(result.systemError, 0);
  EXPECT_FALSE(std::filesystem::exists(target_));
  EXPECT_EQ(server.requests().size(), 1u) << "a disk fault is not retried";
}

TEST_F(DownloadEngineTest, PauseKeepsTheConfirmedBytesAndCancelRemovesThem) {
  testing::FixtureServer server;
  const DownloadId id = driver_.download(server.url("/hold/4000000"), target_);
  // Waits for 2,000,000 of the 4,000,000 bytes, the count the download sits at while the /hold
  // route keeps the rest back.
  ASSERT_TRUE(driver_.waitFor(id, [](const DownloadStatus& status) { return status.done == 2000000; }));
  driver_.engine().pause(id);
  const DownloadStatus paused = driver_.waitForEnd(id);
  EXPECT_EQ(paused.state, DownloadState::Paused);
  // A pause ends the run with the Stopped code while the row keeps its Paused state.
  EXPECT_EQ(paused.result->code, DownloadCode::Stopped);
  // The paused row still shows how far along the file is.
  EXPECT_EQ(paused.done, 2000000u);
  EXPECT_EQ(paused.total, 4000000);
  const auto recorded = ReadResumeRecord(record());
  ASSERT_TRUE(recorded);
  EXPECT_EQ(recorded->confirmed, 2000000u);
  EXPECT_EQ(std::filesystem::file_size(partial()), 2000000u);
  EXPECT_EQ(recorded->totalLength, 4000000u);
  // Cancelling the paused download removes its partial file and record.
  driver_.engine().cancel(id);
  EXPECT_TRUE(driver_.waitFor(id, [](const DownloadStatus& status) { return status.state == DownloadState::Cancelled; }));
  EXPECT_EQ(folder_.entries(), "");
}

TEST_F(DownloadEngineTest, AnotherDownloadOfTheSameFileIsRefusedWhileOneRunsAndOwnsNothing) {
  testing::FixtureServer server;
  const DownloadId first = driver_.download(server.url("/hold/4000000"), target_);
  ASSERT_TRUE(driver_.waitFor(first, [](const DownloadStatus& status) { return status.done == 2000000; }));
  driver_.engine().pause(first);
  ASSERT_EQ(driver_.waitForEnd(first).state, DownloadState::Paused);
  const auto recorded = ReadResumeRecord(record());
  ASSERT_TRUE(recorded);
  driver_.engine().resume(first);
  ASSERT_TRUE(driver_.waitFor(first, [](const DownloadStatus& status) { return status.state == DownloadState::Transferring; }));
  // A second download to the same target while the first is transferring is refused with
  // AlreadyRunning.
  const DownloadId refused = driver_.download(server.url("/hold/4000000"), target_);
  EXPECT_EQ(driver_.waitForEnd(refused).result->code, DownloadCode::AlreadyRunning);
  // What its window's buttons do; none of it touches the first download's files.
  driver_.engine().pause(refused);
  driver_.engine().cancel(refused);
  ASSERT_TRUE(driver_.waitFor(refused, [](const DownloadStatus& status) { return status.state == DownloadState::Cancelled; }));
  // The refused download's pause and cancel leave the first download's partial file and record
  // untouched.
  EXPECT_EQ(folder_.entries(), "file.bin.part|file.bin.part.resume");
  // The record is unchanged from the copy read while the first download was paused.
  EXPECT_EQ(ReadResumeRecord(record()), recorded);
  server.release();
  EXPECT_TRUE(driver_.waitFor(first, [](const DownloadStatus& status) { return status.state == DownloadState::Finished; }));
  EXPECT_TRUE(testing::HoldsGeneratedBytes(target_, 4000000));
  EXPECT_EQ(folder_.entries(), "file.bin");
}

TEST_F(DownloadEngineTest, APartialFileDeletedMidwayEndsTheDownloadAtOnceAndTheNextRunStartsOver) {
  if (testing::UnderWine()) GTEST_SKIP() << kWineKeepsTheName;
  testing::FixtureServer server;
  const DownloadId id = driver_.download(server.url("/hold/4000000"), target_);
  ASSERT_TRUE(driver_.waitFor(id, [](const DownloadStatus& status) { return status.done == 2000000; }));
  // Removed while the server is quiet, so no write can reveal the loss: the engine must notice by
  // itself.
  std::filesystem::remove(partial());
  // The server sends nothing more until released: the engine notices by itself.
  const auto ended = driver_.waitFor(id, [](const DownloadStatus& status) { return testing::IsEnd(status.state); }, 10s);
  server.release();
  ASSERT_TRUE(ended);
  const DownloadResult result = *ended->result;
  EXPECT_EQ(result.code, DownloadCode::PartialFileDeleted) << result.detail;
  // The detail is the missing partial file's path.
  EXPECT_EQ(result.detail, partial().string());
  EXPECT_EQ(folder_.entries(), "") << "no record of bytes that are gone";

  // pushes(id) holds every status received for this id; its size marks where the resumption's
  // statuses begin.
  const std::size_t before = driver_.pushes(id).size();
  driver_.engine().resume(id);
  std::size_t seen = 0;  // each push is looked at once, in order
  // The predicate sees each push once, in order, so seen skips those from the first run and only a
  // later end counts.
  const auto again = driver_.waitFor(id, [&](const DownloadStatus& status) {
    return ++seen > before && testing::IsEnd(status.state);
  });
  ASSERT_TRUE(again && again->result && again->result->saved());
  // With the partial file gone, the resumption starts from byte zero.
  EXPECT_EQ(again->resumedFrom, 0u);
  EXPECT_TRUE(testing::HoldsGeneratedBytes(target_, 4000000));
  EXPECT_EQ(folder_.entries(), "file.bin");
}

TEST_F(DownloadEngineTest, APartialFileDeletedWhileBytesFlowIsNotWrittenOn) {
  if (testing::UnderWine()) GTEST_SKIP() << kWineKeepsTheName;
  const ServedFile file{GeneratedContent(8 << 20)};
  ScriptedFileServer server([&](int, const std::string& request) {
    ScriptedResponse response = FileResponse(request, file);
    // A 10 ms pause per chunk keeps the 8 MiB flowing long after the removal.
    response.delayBetweenChunks = 10ms;
    return response;
  });
  const DownloadId id = driver_.download(server.url(), target_);
  ASSERT_TRUE(driver_.waitFor(id, [](const DownloadStatus& status) { return status.done >= (2u << 20); }));
  std::filesystem::remove(partial());
  const DownloadStatus end = driver_.waitForEnd(id);
  const DownloadResult result = *end.result;
  EXPECT_EQ(result.code, DownloadCode::PartialFileDeleted) << result.detail;
  // Ended before the whole file was received, not by writing on into the deleted file.
  EXPECT_LT(end.done, file.content.size());
  EXPECT_EQ(folder_.entries(), "");
}

// Options under which nothing but the partial file's folder can end a quiet download: no
// checkpoint, stall or retry comes due while a test waits.
TransferOptions Patient() {
  // Built on Impatient, so downloads still use one connection per file.
  TransferOptions options = Impatient();
  options.stallTimeout = 10min;
  options.checkpointInterval = 10min;
  options.retry.firstWait = 10min;
  return options;
}

// The /hold route leaves the download transferring at 2,000,000 bytes; /cut leaves it waiting to
// retry at that count.
struct GoneCase {
  const char* name;
  const char* route;         // of a FixtureServer: the server goes quiet halfway
  DownloadState waitingIn;   // the state the download sits in when the file goes
  std::function<void(const std::filesystem::path& partial)> remove;
  DownloadCode end;
  // Why Wine cannot show the case, where it cannot.
  const char* notUnderWine = nullptr;

  friend void PrintTo(const GoneCase& c, std::ostream* out) { *out << c.name; }
};

class PartialFileGoneTest : public ::testing::TestWithParam<GoneCase> {};

TEST_P(PartialFileGoneTest, EndsTheQuietDownloadWithoutWaitingForAnyTimer) {
  const GoneCase& c = GetParam();
  testing::ScratchFolder scratch{"vantrel-gone"};
  // The target sits in a subfolder, so removing or renaming its folder leaves the scratch folder
  // in place.
  const std::filesystem::path folder = scratch / "in";
  std::filesystem::create_directory(folder);
  const std::filesystem::path target = folder / "file.bin";
  testing::FixtureServer server;
  // Under Patient options no timer comes due within the 20 s wait, so the only way to end is
  // noticing the partial file.
  EngineDriver driver(Patient());
  const DownloadId id = driver.download(server.url(c.route), target);
  ASSERT_TRUE(driver.waitFor(id, [&](const DownloadStatus& status) {
    return status.state == c.waitingIn && status.done == 2000000;
  }));
  // A refused change makes the test skip; the server is released first so it is not left holding
  // the connection.
  try {
    c.remove(PartialPathFor(target));
  } catch (const std::filesystem::filesystem_error& refused) {
    server.release();
    GTEST_SKIP() << "Windows keeps an open file's name: it cannot be replaced, nor its folder removed: "
                 << refused.what();
  }
  if (c.notUnderWine && testing::UnderWine()) {
    server.release();
    GTEST_SKIP() << c.notUnderWine;
  }
  const auto ended = driver.waitFor(id, [](const DownloadStatus& status) { return testing::IsEnd(status.state); }, 20s);
  server.release();
  ASSERT_TRUE(ended) << "the download went on";
  // Failed, not paused or cancelled, with the case's own code.
  EXPECT_EQ(ended->state, DownloadState::Failed);
  EXPECT_EQ(ended->result->code, c.end) << ended->result->detail;
}

// Puts another file under the partial file's name: the name still exists but no longer names the
// file the engine holds open.
const auto kRenameOnto = [](const std::filesystem::path& partial) {
  WriteFile(partial.parent_path() / "other", "another file");
  std::filesystem::rename(partial.parent_path() / "other", partial);
};

INSTANTIATE_TEST_SUITE_P(
    Cases, PartialFileGoneTest,
    ::testing::Values(
        GoneCase{"Deleted", "/hold/4000000", DownloadState::Transferring,
                 [](const std::filesystem::path& partial) { std::filesystem::remove(partial); },
                 DownloadCode::PartialFileDeleted, kWineKeepsTheName},
        GoneCase{"ReplacedByARename", "/hold/4000000", DownloadState::Transferring, kRenameOnto,
                 DownloadCode::PartialFileDeleted},
        GoneCase{"RenamedAway", "/hold/4000000", DownloadState::Transferring,
                 [](const std::filesystem::path& partial) {
                   // Moved to the scratch folder's top as "away", out of the folder the partial
                   // file was in.
                   std::filesystem::rename(partial, partial.parent_path().parent_path() / "away");
                 },
                 DownloadCode::PartialFileDeleted},
        GoneCase{"ItsFolderRenamed", "/hold/4000000", DownloadState::Transferring,
                 [](const std::filesystem::path& partial) {
                   // The whole folder is renamed to "moved" beside it, so the path the engine
                   // writes to no longer exists.
                   std::filesystem::rename(partial.parent_path(), partial.parent_path().parent_path() / "moved");
                 },
                 DownloadCode::WriteFailed, "Wine tells a watched folder's own renaming to no one"},
        GoneCase{"ItsFolderRemoved", "/hold/4000000", DownloadState::Transferring,
                 [](const std::filesystem::path& partial) { std::filesystem::remove_all(partial.parent_path()); },
                 DownloadCode::WriteFailed},
        GoneCase{"DeletedWhileWaitingToRetry", "/cut/4000000", DownloadState::WaitingToRetry,
                 [](const std::filesystem::path& partial) { std::filesystem::remove(partial); },
                 DownloadCode::PartialFileDeleted, kWineKeepsTheName},
        GoneCase{"ReplacedWhileWaitingToRetry", "/cut/4000000", DownloadState::WaitingToRetry, kRenameOnto,
                 DownloadCode::PartialFileDeleted}),
    [](const auto& info) { return std::string(info.param.name); });

// The voluntary switches of the threads `tasks` of this process: how often they slept and
// woke again.
std::uint64_t Wakes(const std::vector<std::string>& tasks) {
  // Sums voluntary_ctxt_switches over the tasks' status files; a task that has ended leaves its
  // stream unopened and adds nothing.
  std::uint64_t wakes = 0;
  for (const std::string& task : tasks) {
    std::ifstream status("/proc/self/task/" + task + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("voluntary_ctxt_switches:")) wakes += std::stoull(line.substr(line.find(':') + 1));
    }
  }
  return wakes;
}

std::vector<std::string> Tasks() {
  std::vector<std::string> tasks;
  // Each entry's name is a thread id of this process.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    tasks.push_back(entry.path().filename().string());
  }
  // Sorted as strings, the order std::set_difference below relies on.
  std::sort(tasks.begin(), tasks.end());
  return tasks;
}

TEST(EngineWakes, AQuietDownloadDoesNotWakeTheLoopToLookForItsPartialFile) {
#ifdef _WIN32
  GTEST_SKIP() << "the threads' wakes are counted in /proc, which Windows has not";
#endif
  testing::ScratchFolder scratch{"vantrel-quiet"};
  testing::FixtureServer server;
  // The server's workers start with its first answer: they must not pass for the engine's.
  ASSERT_TRUE(httplib::Client(server.url("")).Get("/bytes/1"));
  const std::vector<std::string> before = Tasks();
  EngineDriver driver(Patient());
  // The engine's own threads: its loop and its disk thread.
  std::vector<std::string> engine;
  const std::vector<std::string> after = Tasks();
  // Threads present after the driver is made but not before are the engine's.
  std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(engine));
  ASSERT_FALSE(engine.empty());

  const DownloadId id = driver.download(server.url("/hold/4000000"), scratch / "file.bin");
  ASSERT_TRUE(driver.waitFor(id, [](const DownloadStatus& status) { return status.done == 2000000; }));
  std::this_thread::sleep_for(200ms);  // the last bytes' status and connections settle
  // The count covers only the engine's threads over 2 s while the server holds back its bytes.
  const std::uint64_t start = Wakes(engine);
  std::this_thread::sleep_for(2s);
  const std::uint64_t wakes = Wakes(engine) - start;
  server.release();
  // What is due in that time: the speed budget's share-out, once a second. A look at the
  // partial file every 0.1 s would be twenty more.
  EXPECT_LT(wakes, 8u);
}

TEST_F(DownloadEngineTest, AKilledDownloadResumesEveryPieceFromItsOwnConfirmedEnd) {
  const ServedFile file{GeneratedContent(8 << 20)};
  ScriptedFileServer server([&](int, const std::string& request) { 
    ScriptedResponse response = FileResponse(request, file);
    // 64 KiB every 200 ms, about 320 KiB/s per connection.
    response.chunkSize = 64 * 1024;
    response.delayBetweenChunks = 200ms;  // slower than a checkpoint's interval needs
    return response; });
  // Killed once its record holds several pieces.
  const pid_t child = SpawnDownload(server.url(), target_, 0, 4);
  ASSERT_GT(child, 0);
  // The wait's outcome is not asserted here; the assertion after the kill checks the record
  // instead.
  WaitFor([&] {
    const std::optional<ResumeRecord> recorded = ReadResumeRecord(record());
    return recorded && !recorded->beyond.empty() && recorded->confirmed > 0;
  }, 30s);
  testing::KillChild(child);
  const std::optional<ResumeRecord> recorded = ReadResumeRecord(record());
  ASSERT_TRUE(recorded && recorded->beyond.size() >= 1) << "no record of several pieces";
  // Requests from this count on belong to the resumption.
  const std::size_t before = server.requests().size();

  TransferOptions options = Impatient();
  options.connectionsPerFile = 4;
  EngineDriver driver(options);
  const DownloadStatus end = driver.waitForEnd(driver.download(server.url(), target_));
  ASSERT_EQ(end.state, DownloadState::Finished) << end.result->detail;
  EXPECT_TRUE(ReadFile(target_) == file.content) << "byte-identical";
  // The held bytes are the confirmed prefix [0, confirmed) plus every recorded piece beyond it;
  // stretches are half-open, so a piece's size is end minus first.
  std::vector<Stretch> held = recorded->beyond;
  held.push_back({0, recorded->confirmed});
  std::uint64_t heldBytes = 0;
  for (const Stretch& stretch : held) heldBytes += stretch.end - stretch.first;
  EXPECT_EQ(end.resumedFrom, heldBytes);
  const auto requests = server.requests();
  for (std::size_t i = before; i < requests.size(); ++i) {
    const auto asked = testing::AskedStretch(requests[i], file.content.size());
    ASSERT_TRUE(asked) << "every request of the resumption is a range";
    for (const Stretch& stretch : held) {
      // No requested range may overlap a held stretch: a range is disjoint when it ends at or
      // before the stretch's first byte or starts at or after its end.
      EXPECT_TRUE(asked->end <= stretch.first || asked->first >= stretch.end)
          << "confirmed bytes asked again: " << asked->first << "-" << asked->end;
    }
  }
}

TEST_F(DownloadEngineTest, TakesOverTheLookupsTransferAndResumesWhenTheServerDroppedIt) {
  // The server drops a connection it cannot send on for 1 s; the decision takes 2.5 s.
  testing::FixtureServer server(1s);
  // 32 MiB, more than the lookup's early bytes.
  constexpr std::uint64_t kBig = 32 << 20;
  const LookupId lookup = driver_.engine().lookUp(server.url("/bytes/" + std::to_string(kBig)));
  ASSERT_TRUE(driver_.waitForAnswer(lookup));
  // Idle for 2.5 s, longer than the server's 1 s, so the server has dropped the lookup's
  // connection by the time the download takes the lookup over.
  std::this_thread::sleep_for(2500ms);
  const DownloadStatus end = driver_.waitForEnd(driver_.engine().download(lookup, target_));
  ASSERT_TRUE(end.result->saved()) << end.result->detail;
  EXPECT_TRUE(testing::HoldsGeneratedBytes(target_, kBig));
  // The lookup's request, then one range for the rest.
  EXPECT_EQ(server.requestCount(), 2) << "the early bytes and then one range";
  EXPECT_TRUE(testing::AnonymousFileSizes().empty());
}

}  // namespace
}  // namespace vantrel
