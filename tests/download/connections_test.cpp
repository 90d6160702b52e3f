// How the engine shares its one thread and the servers' connections: threads that do not
// grow with downloads, listeners that may call back, the queue, a file over several
// connections and its resumption piece by piece.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <tlhelp32.h>
#endif

#include "download/download_engine.h"
#include "download/resume_record.h"
#include "tests/download/engine_driver.h"
#include "tests/download/file_server.h"
#include "tests/download/fixture_server.h"
#include "tests/download/test_files.h"
#include "tests/support/raw_http_server.h"
#include "tests/support/scratch_folder.h"

namespace vantrel {
namespace {

using testing::ReadFile;

using namespace std::chrono_literals;
using testing::EngineDriver;
using testing::FileResponse;
using testing::GeneratedContent;
using testing::ScriptedFileServer;
using testing::ScriptedResponse;
using testing::ServedFile;

// Counts the threads of this process, so a test can compare the count before and after the engine
// takes on more work. On Windows it walks a system-wide snapshot and keeps the threads whose owner
// is this process; elsewhere it counts the entries of /proc/self/task, one per thread.
std::size_t ThreadsOfThisProcess() {
  std::size_t count = 0;
#ifdef _WIN32
  // A snapshot lists the threads of every process.
  const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  THREADENTRY32 thread{};
  // The Toolhelp API requires dwSize to be set before Thread32First is called, or the walk returns
  // no threads.
  thread.dwSize = sizeof thread;
  for (BOOL more = ::Thread32First(snapshot, &thread); more; more = ::Thread32Next(snapshot, &thread)) {
    if (thread.th32OwnerProcessID == ::GetCurrentProcessId()) ++count;
  }
  ::CloseHandle(snapshot);
#else
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
#endif
  return count;
}

// A file host that holds each connection to about `bytesPerSecond`, as file-sharing
// sites do.
ScriptedResponse Capped(const std::string& request, const ServedFile& file, std::size_t bytesPerSecond) {
  // Twenty chunks a second, each a twentieth of the cap, give about `bytesPerSecond` per
  // connection before send time. For example, 2 << 20 gives chunks of 104857 bytes every 50 ms.
  ScriptedResponse response = FileResponse(request, file);
  response.chunkSize = bytesPerSecond / 20;
  response.delayBetweenChunks = 50ms;
  return response;
}

// The file's first request, which asks from its first byte without a validator.
bool FirstRequest(const std::string& request) {
  // A request with no Range header counts as starting at byte 0. Later requests carry If-Range, so
  // only the opening request passes this test.
  return testing::RangeStart(request).value_or(0) == 0 && !testing::HeaderValue(request, "If-Range");
}

// A 10 ms first retry wait keeps retried tests quick. The 5 s stall timeout is the time allowed
// for a connection that stops sending, longer than any delay these servers script.
TransferOptions Options(int connections) {
  TransferOptions options;
  options.retry.firstWait = 10ms;
  options.stallTimeout = 5s;
  options.connectionsPerFile = connections;
  return options;
}

class ConnectionsTest : public ::testing::Test {
 protected:
  testing::ScratchFolder folder_{"vantrel-connections"};
  std::filesystem::path target_ = folder_ / "file.bin";
};

// The thread count is taken once the first download moves bytes, so threads started only for
// transfers are already counted. Nineteen more downloads must then add none. With downloadsAtOnce
// at 20, none of them should stay Queued.
TEST_F(ConnectionsTest, TwentyDownloadsRunOnTheThreadsOfOne) {
  testing::FixtureServer server;
  TransferOptions options = Options(1);
  options.downloadsAtOnce = 20;
  EngineDriver driver(options);
  const auto transferring = [](const DownloadStatus& status) { return status.done > 0; };
  const DownloadId first = driver.download(server.url("/hold/1000000"), folder_ / "0");
  ASSERT_TRUE(driver.waitFor(first, transferring));
  const std::size_t withOne = ThreadsOfThisProcess();
  std::vector<DownloadId> more;
  for (int i = 1; i < 20; ++i) more.push_back(driver.download(server.url("/hold/1000000"), folder_ / std::to_string(i)));
  for (const DownloadId id : more) {
    // Leaving Queued means the download has started, so its threads, if it had any of its own,
    // would exist by the time of the second count.
    ASSERT_TRUE(driver.waitFor(id, [](const DownloadStatus& s) { return s.state != DownloadState::Queued; }));
  }
  EXPECT_EQ(ThreadsOfThisProcess(), withOne);
  server.release();
  for (const DownloadId id : more) EXPECT_EQ(driver.waitForEnd(id).state, DownloadState::Finished);
  EXPECT_EQ(driver.waitForEnd(first).state, DownloadState::Finished);
}

TEST_F(ConnectionsTest, AListenerMayReadTheStatusAndResumeFromInsideAPush) {
  testing::FixtureServer server;
  std::promise<DownloadStatus> finished;
  std::atomic<bool> resumed = false;
  // The listener captures `driver` by reference to reach the engine, so the pointer is declared
  // before the driver that holds the listener is made.
  std::unique_ptr<EngineDriver> driver;
  TransferOptions options = Options(1);
  // With no retries the cut download fails at once, and the only way on is the resume the listener
  // calls from inside the push.
  options.retry.maxRetries = 0;
  driver = std::make_unique<EngineDriver>(options, [&](DownloadId id, const DownloadStatus& status) {
    // Both calls come back on the engine's own thread.
    const DownloadStatus read = driver->engine().status(id);
    // exchange returns the old flag, so only the first Failed push resumes; a second failure would
    // then end the test by timeout instead of looping.
    if (status.state == DownloadState::Failed && !resumed.exchange(true)) driver->engine().resume(id);
    if (status.state == DownloadState::Finished) finished.set_value(read);
  });
  driver->download(server.url("/cut/3000000"), target_);
  auto future = finished.get_future();
  // A wait that runs out means a call made from the listener blocked the engine's thread.
  ASSERT_EQ(future.wait_for(30s), std::future_status::ready) << "the engine is stuck";
  EXPECT_EQ(future.get().state, DownloadState::Finished);
  EXPECT_TRUE(resumed);
  EXPECT_TRUE(testing::HoldsGeneratedBytes(target_, 3000000));
}

TEST_F(ConnectionsTest, AtMostTheAllowedDownloadsTransferAndTheRestWaitInOrder) {
  testing::FixtureServer server;
  TransferOptions options = Options(1);
  options.downloadsAtOnce = 2;
  EngineDriver driver(options);
  std::vector<DownloadId> ids;
  for (int i = 0; i < 4; ++i) ids.push_back(driver.download(server.url("/hold/1000000"), folder_ / std::to_string(i)));
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(driver.waitFor(ids[i], [](const DownloadStatus& s) { return s.done > 0; }));
  }
  // The pause gives the queue time to start a third download wrongly before the two waiting ones
  // are checked.
  std::this_thread::sleep_for(200ms);
  for (int i = 2; i < 4; ++i) EXPECT_EQ(driver.engine().status(ids[i]).state, DownloadState::Queued) << i;
  // A paused download gives its place to the first one waiting.
  driver.engine().pause(ids[0]);
  ASSERT_TRUE(driver.waitFor(ids[2], [](const DownloadStatus& s) { return s.done > 0; }));
  EXPECT_EQ(driver.engine().status(ids[3]).state, DownloadState::Queued);
  server.release();
  // ids[0] is left out because it stays paused and never ends.
  for (const DownloadId id : {ids[1], ids[2], ids[3]}) EXPECT_EQ(driver.waitForEnd(id).state, DownloadState::Finished);
}

TEST_F(ConnectionsTest, AFileComesOverSeveralConnectionsEachCheckedAndWrittenAtItsPlace) {
  const ServedFile file{GeneratedContent(8 << 20)};
  // An 8 MiB file capped at 2 MiB/s per connection takes long enough that the engine opens all
  // four connections.
  ScriptedFileServer server([&](int, const std::string& request) { return Capped(request, file, 2 << 20); });
  EngineDriver driver(Options(4));
  const DownloadId id = driver.download(server.url(), target_);
  const DownloadStatus end = driver.waitForEnd(id);
  ASSERT_EQ(end.state, DownloadState::Finished) << end.result->detail;
  EXPECT_TRUE(ReadFile(target_) == file.content) << "byte-identical";
  // Only the finished file is left: no partial file or record beside it.
  EXPECT_EQ(folder_.entries(), "file.bin");
  int most = 0;
  for (const DownloadStatus& status : driver.pushes(id)) most = std::max(most, status.connections);
  EXPECT_EQ(most, 4);
  const auto requests = server.requests();
  ASSERT_GE(requests.size(), 4u);
  // Request 0 is the opening one. Every later one must carry If-Range with the validator and ask a
  // stretch inside the file.
  for (std::size_t i = 1; i < requests.size(); ++i) {
    EXPECT_EQ(testing::HeaderValue(requests[i], "If-Range"), "\"v1\"") << i;
    EXPECT_TRUE(testing::AskedStretch(requests[i], file.content.size())) << i;
  }
  // The pieces come out about even (twice as many as connections), so that no connection
  // is left with a large part of the file while the others have finished theirs.
  for (std::size_t i = 1; i < 4; ++i) {
    const auto asked = testing::AskedStretch(requests[i], file.content.size());
    ASSERT_TRUE(asked) << i;
    // For 8 MiB the bounds are 838860 and 1398101 bytes. Eight even pieces of 1048576 fall between
    // them, while four pieces or one left over would not.
    EXPECT_GT(asked->end - asked->first, file.content.size() / 10) << i;
    EXPECT_LT(asked->end - asked->first, file.content.size() / 6) << i;
  }
}

// `name` is printed by PrintTo and also names each instance, through the generator's last
// argument.
struct RefusalCase {
  const char* name;
  // How the server answers a range request.
  std::function<ScriptedResponse(const std::string& request, const ServedFile& file)> rangeAnswer;
  DownloadState end;
  friend void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }
};

class ExtraConnectionTest : public ConnectionsTest, public ::testing::WithParamInterface<RefusalCase> {};

// The opening request asks for the whole file, so when every extra connection is refused the first
// one still brings all the bytes. An answer whose Content-Range names bytes other than those asked
// must fail the download with WrongRange and leave no target file.
TEST_P(ExtraConnectionTest, IsClosedWhenRefusedAndEndsTheDownloadWhenItLies) {
  const ServedFile file{GeneratedContent(6 << 20)};
  ScriptedFileServer server([&](int, const std::string& request) {
    if (!FirstRequest(request)) return GetParam().rangeAnswer(request, file);
    return Capped(request, file, 4 << 20);
  });
  // The first request asks for all of the file: what the refused ones leave comes over it.
  TransferOptions options = Options(4);
  // firstAskBytes set to the full size is what lets one connection finish the file alone.
  options.firstAskBytes = file.content.size();
  EngineDriver driver(options);
  const DownloadStatus end = driver.waitForEnd(driver.download(server.url(), target_));
  EXPECT_EQ(end.state, GetParam().end) << end.result->detail;
  if (end.state == DownloadState::Finished) {
    EXPECT_TRUE(ReadFile(target_) == file.content);
  } else {
    EXPECT_EQ(end.result->code, DownloadCode::WrongRange);
    EXPECT_FALSE(std::filesystem::exists(target_));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, ExtraConnectionTest,
    ::testing::Values(
        RefusalCase{"RangesIgnored",
                    [](const std::string&, const ServedFile& file) {
                      // Built from a request with no Range header, so whatever range was asked,
                      // the server answers as it would a plain GET.
                      ScriptedResponse whole = FileResponse("GET / HTTP/1.1\r\n\r\n", file);
                      return whole;
                    },
                    DownloadState::Finished},
        RefusalCase{"Busy",
                    [](const std::string&, const ServedFile&) {
                      ScriptedResponse busy;
                      busy.status = "HTTP/1.1 503 Service Unavailable";
                      return busy;
                    },
                    DownloadState::Finished},
        RefusalCase{"TooManyRequests",
                    [](const std::string&, const ServedFile&) {
                      ScriptedResponse busy;
                      busy.status = "HTTP/1.1 429 Too Many Requests";
                      return busy;
                    },
                    DownloadState::Finished},
        RefusalCase{"ARangeOfOtherBytes",
                    [](const std::string& request, const ServedFile& file) {
                      ScriptedResponse wrong = FileResponse(request, file);
                      // This overwrites the last header with a Content-Range of bytes 0-99 and the
                      // body with those 100 bytes. The answer is well formed but holds bytes that
                      // were not asked for.
                      wrong.headers.back() = "Content-Range: bytes 0-99/" + std::to_string(file.content.size());
                      wrong.body = file.content.substr(0, 100);
                      return wrong;
                    },
                    DownloadState::Failed}),
    [](const auto& info) { return info.param.name; });

// Two downloads of four connections each share one host capped at five. The listener keeps each
// download's latest count and records the largest sum. The sum must reach at least four and never
// pass five.
TEST_F(ConnectionsTest, NoHostGetsMoreConnectionsThanAllowedAcrossDownloads) {
  const ServedFile file{GeneratedContent(8 << 20)};
  ScriptedFileServer server([&](int, const std::string& request) { return Capped(request, file, 2 << 20); });
  TransferOptions options = Options(4);
  options.connectionsPerHost = 5;
  int most = 0;
  // The mutex guards `open` and `most`, which the listener writes and the test reads after both
  // downloads end.
  std::mutex mutex;
  std::map<DownloadId, int> open;
  EngineDriver driver(options, [&](DownloadId id, const DownloadStatus& status) {
    std::lock_guard lock(mutex);
    open[id] = status.connections;
    int sum = 0;
    for (const auto& [download, connections] : open) sum += connections;
    most = std::max(most, sum);
  });
  const DownloadId a = driver.download(server.url(), folder_ / "a");
  // The query string makes a second download with its own URL on the same host.
  const DownloadId b = driver.download(server.url() + "?b", folder_ / "b");
  EXPECT_EQ(driver.waitForEnd(a).state, DownloadState::Finished);
  EXPECT_EQ(driver.waitForEnd(b).state, DownloadState::Finished);
  EXPECT_LE(most, 5);
  EXPECT_GE(most, 4);
  EXPECT_TRUE(ReadFile(folder_ / "b") == file.content);
}

// Every range asked is closed and lies inside the file: "bytes=a-b", a <= b < size.
::testing::AssertionResult RangesWellFormed(const std::vector<std::string>& requests, std::uint64_t size) {
  for (const std::string& request : requests) {
    const auto range = testing::HeaderValue(request, "Range");
    if (!range) continue;
    const auto dash = range->find('-');
    if (!range->starts_with("bytes=") || dash == std::string::npos || dash + 1 == range->size() ||
        std::stoull(range->substr(6, dash - 6)) > std::stoull(range->substr(dash + 1)) ||
        std::stoull(range->substr(dash + 1)) >= size) {
      return ::testing::AssertionFailure() << "Range: " << *range << " of " << size;
    }
  }
  return ::testing::AssertionSuccess();
}

TEST_F(ConnectionsTest, PiecesWhoseAnswersComeLateNeverMakeTheFirstConnectionAskAWrappedRange) {
  // The first connection, asked for all of the file, runs past the start of the later
  // pieces while their answers are still on the way.
  const ServedFile file{GeneratedContent(8 << 20)};
  // At 8 MiB/s the first connection moves about 4.8 MiB during the 600 ms the other answers are
  // held back, past where the later pieces begin. Any range asked after that must still be closed,
  // ordered and inside the file.
  ScriptedFileServer server([&](int, const std::string& request) {
    if (FirstRequest(request)) return Capped(request, file, 8 << 20);
    ScriptedResponse late = FileResponse(request, file);
    late.delayBeforeBody = 600ms;
    return late;
  });
  TransferOptions options = Options(4);
  options.firstAskBytes = file.content.size();
  EngineDriver driver(options);
  const DownloadStatus end = driver.waitForEnd(driver.download(server.url(), target_));
  ASSERT_EQ(end.state, DownloadState::Finished) << end.result->detail;
  EXPECT_TRUE(ReadFile(target_) == file.content);
  EXPECT_TRUE(RangesWellFormed(server.requests(), file.content.size()));
}

TEST_F(ConnectionsTest, TheTailOfASlowConnectionIsTakenUpByTheFreeOnes) {
  const ServedFile file{GeneratedContent(8 << 20)};
  ScriptedFileServer server([&](int, const std::string& request) {
    // The first connection crawls; the others are fast.
    return Capped(request, file, FirstRequest(request) ? 512 << 10 : 8 << 20);
  });
  EngineDriver driver(Options(4));
  const DownloadStatus end = driver.waitForEnd(driver.download(server.url(), target_));
  ASSERT_EQ(end.state, DownloadState::Finished) << end.result->detail;
  EXPECT_TRUE(ReadFile(target_) == file.content);
  const auto requests = server.requests();
  EXPECT_TRUE(RangesWellFormed(requests, file.content.size()));
  // What the slow connection has left is split below a megabyte, or raced, instead of
  // running alone to the end.
  std::uint64_t smallest = file.content.size();
  for (const std::string& request : requests) {
    if (const auto asked = testing::AskedStretch(request, file.content.size())) {
      smallest = std::min(smallest, asked->end - asked->first);
    }
  }
  // Below 524288 bytes: some stretch was asked that is smaller than the slow connection would move
  // in a second.
  EXPECT_LT(smallest, 512u << 10);
}

struct ShorterFileCase {
  const char* name;
  // nullopt writes a record that does not know the file's length.
  std::optional<std::uint64_t> recordedLength;
  // Bytes written to the partial file and recorded as confirmed.
  std::uint64_t held;
  friend void PrintTo(const ShorterFileCase& c, std::ostream* out) { *out << c.name; }
};

class ShorterFileTest : public ConnectionsTest, public ::testing::WithParamInterface<ShorterFileCase> {};

// The server now holds a 4 MiB file under the held file's validator. Ranges that start at or past
// its end get 416 with the new total; others are served. The engine must throw the held bytes
// away, fetch the new file, and report LengthChanged with the new size, 4194304, as its detail.
TEST_P(ShorterFileTest, AFileThatShrankOnTheServerStartsOverAndSaysWhy) {
  // Held: part of a file that the server has since replaced by a 4 MiB one with the same
  // validator, which answers every range past its end with 416 "bytes */4194304" and the
  // others with its own total.
  const ServedFile file{GeneratedContent(4 << 20, 1)};
  ScriptedFileServer server([&](int, const std::string& request) {
    const auto start = testing::RangeStart(request);
    // No Range header, or a start inside the file, gets an ordinary answer whose total is the new
    // size.
    if (!start || *start < file.content.size()) return FileResponse(request, file);
    ScriptedResponse unsatisfiable;
    unsatisfiable.status = "HTTP/1.1 416 Range Not Satisfiable";
    unsatisfiable.headers = {"Content-Range: bytes */" + std::to_string(file.content.size()), "ETag: " + file.etag};
    return unsatisfiable;
  });
  const std::filesystem::path partial = PartialPathFor(target_);
  std::ofstream(partial, std::ios::binary) << GeneratedContent(GetParam().held);
  // The record names the server's own URL and the served validator, so nothing but the length
  // tells the engine the file changed.
  ResumeRecord record{server.url(), file.etag, "", GetParam().recordedLength, GetParam().held};
  ASSERT_TRUE(WriteResumeRecord(ResumeRecordPath(partial), record));
  EngineDriver driver(Options(4));
  const DownloadStatus end = driver.waitForEnd(driver.download(server.url(), target_));
  ASSERT_EQ(end.state, DownloadState::Finished) << end.result->detail;
  EXPECT_TRUE(ReadFile(target_) == file.content) << "byte-identical to the new file";
  ASSERT_TRUE(end.restarted);
  EXPECT_EQ(end.restarted->code, DownloadCode::LengthChanged);
  EXPECT_EQ(end.restarted->detail, std::to_string(file.content.size()));
  // The partial file and its record are gone after the restart and finish.
  EXPECT_EQ(folder_.entries(), "file.bin");
}

// The first two cases hold 6 MiB, beyond the new end, so resuming meets the 416, with the recorded
// length known and then unknown. The third holds 2 MiB, inside the new file, so the ranges are
// served but with a total of 4 MiB against the recorded 8 MiB.
INSTANTIATE_TEST_SUITE_P(Lengths, ShorterFileTest,
                         ::testing::Values(ShorterFileCase{"RecordedLength", 8u << 20, 6u << 20},
                                           ShorterFileCase{"UnknownLength", std::nullopt, 6u << 20},
                                           ShorterFileCase{"RangesOfAnotherTotal", 8u << 20, 2u << 20}),
                         [](const auto& info) { return info.param.name; });

// At 1 MiB/s per connection a 16 MiB file keeps the first download busy. Per the comment below,
// its four connections fill the host, so the second download starts on one. Once the first is
// paused, the second must reach four within 10 s. The first is left paused and the second is
// cancelled to end the test.
TEST_F(ConnectionsTest, ADownloadTakesUpTheConnectionsAnotherOneOfItsHostLeaves) {
  const ServedFile file{GeneratedContent(16 << 20)};
  ScriptedFileServer server([&](int, const std::string& request) { return Capped(request, file, 1 << 20); });
  EngineDriver driver(Options(4));
  const DownloadId first = driver.download(server.url(), folder_ / "first");
  ASSERT_TRUE(driver.waitFor(first, [](const DownloadStatus& status) { return status.connections == 4; }));
  // The host is full: the second download gets the one connection every download has.
  const DownloadId second = driver.download(server.url() + "?second", folder_ / "second");
  ASSERT_TRUE(driver.waitFor(second, [](const DownloadStatus& status) { return status.done > 0; }));
  driver.engine().pause(first);
  EXPECT_TRUE(driver.waitFor(second, [](const DownloadStatus& status) { return status.connections == 4; }, 10s))
      << "the paused download's connections are taken up";
  driver.engine().cancel(second);
  EXPECT_EQ(driver.waitForEnd(second).state, DownloadState::Cancelled);
}

TEST_F(ConnectionsTest, ARecordOfTheFirstFormatStillResumes) {
  const ServedFile file{GeneratedContent(2 << 20)};
  ScriptedFileServer server([&](int, const std::string& request) { return FileResponse(request, file); });
  // The partial path is spelt out with ".part" here instead of PartialPathFor, so the name on disk
  // is fixed by the test itself.
  const std::filesystem::path partial = target_.string() + ".part";
  std::ofstream(partial, std::ios::binary) << file.content.substr(0, 700000);
  // A record in the first text format, naming a different URL; the engine still resumes from its
  // 700000 confirmed bytes.
  std::ofstream(ResumeRecordPath(partial), std::ios::binary)
      << "vantrel-resume 1\nurl http://old/\netag \"v1\"\nlast-modified \nlength " << file.content.size()
      << "\nconfirmed 700000\nend\n";
  EngineDriver driver(Options(1));
  const DownloadStatus end = driver.waitForEnd(driver.download(server.url(), target_));
  ASSERT_EQ(end.state, DownloadState::Finished) << end.result->detail;
  EXPECT_EQ(end.resumedFrom, 700000u);
  EXPECT_TRUE(ReadFile(target_) == file.content);
  // One connection and a valid record give exactly one request, starting at the confirmed length.
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(testing::RangeStart(server.requests()[0]), 700000u);
}

}  // namespace
}  // namespace vantrel
