// Power cuts at every point of a real download. A download runs in a child process with
// fs_recorder preloaded, against a loopback server that breaks the connection a few times;
// then every state its folder may hold after a power cut at every point of the run (see
// crash_states.h) is checked, and a new download resumes from each one against a healthy
// server. What must hold in every state:
//   - a record under its name is whole, and the bytes it counts are in the partial file,
//     of the version it names (no zeros, no stale bytes, none missing);
//   - a file under the final name is the whole file;
//   - the resumed download saves the file byte for byte (having continued or started over).
// VANTREL_CRASH_BREAKS sets how often the recorded run breaks (2 by default); the
// script scripts/crash_states.sh runs more.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "download/download_engine.h"
#include "tests/download/engine_driver.h"
#include "download/resume_record.h"
#include "tests/crash/crash_states.h"
#include "tests/download/file_server.h"
#include "tests/download/test_files.h"
#include "tests/support/raw_http_server.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/spawned_test.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using testing::DiskState;
using testing::FileResponse;
using testing::GeneratedContent;
using testing::PreloadVariables;
using testing::RawHttpServer;
using testing::ReadFile;
using testing::ScriptedResponse;
using testing::ServedFile;
using testing::RunThisTest;

constexpr char kChildUrl[] = "VANTREL_CRASH_CHILD_URL";
constexpr char kChildTarget[] = "VANTREL_CRASH_CHILD_TARGET";
constexpr char kName[] = "file.bin";
// More than the partial file's write buffer, so that a try writes more than once
// between two syncs.
constexpr std::size_t kBytesPerTry = (5 << 20) / 4;

// The download the recorder watches, in a process of its own; started by the tests below.
TEST(CrashStateChild, DISABLED_Download) {
  const char* url = std::getenv(kChildUrl);
  const char* target = std::getenv(kChildTarget);
  if (!url || !target) GTEST_SKIP() << "run by the crash-state tests";
  TransferOptions options;
  options.retry.firstWait = 1ms;
  options.retry.maxRetries = 100;
  // Checkpoints within each try too: their syncs run beside the writes that go on.
  options.checkpointBytes = kBytesPerTry / 3;
  testing::EngineDriver driver(options);
  const DownloadStatus end = driver.waitForEnd(driver.download(url, target));
  ::_exit(static_cast<int>(end.result->code));
}

int Breaks() {
  const char* breaks = std::getenv("VANTREL_CRASH_BREAKS");
  return breaks ? std::atoi(breaks) : 2;
}

// Runs the download in a child with the recorder preloaded; returns its result code.
int RecordDownload(const std::string& url, const std::filesystem::path& target, const std::filesystem::path& log) {
  std::vector<std::string> variables = PreloadVariables(VANTREL_FS_RECORDER);
  variables.insert(variables.end(),
                   {std::string(kChildUrl) + "=" + url, std::string(kChildTarget) + "=" + target.string(),
                    "VANTREL_FS_RECORD_FOLDER=" + target.parent_path().string(), "VANTREL_FS_RECORD_LOG=" + log.string()});
  return RunThisTest("CrashStateChild.DISABLED_Download", variables);
}

struct Scenario {
  const char* name;
  // The version the server holds; etags "v0" and "v1" name versions 0 and 0x5A.
  char served;
  // What the folder holds when the recorded run begins: a partial file of this version
  // with this many bytes counted by a record (and some bytes it does not count); none
  // when absent.
  std::optional<char> held;
  std::uint64_t counted = 0;

  friend void PrintTo(const Scenario& s, std::ostream* out) { *out << s.name; }
};

std::string Etag(char version) {
  return version == 0 ? "\"v0\"" : "\"v1\"";
}

// What the checks found, by kind, with the first state of each kind.
class Findings {
 public:
  void add(const std::string& kind, std::size_t point, const std::vector<testing::DiskCall>& calls) {
    auto [found, added] = kinds_.try_emplace(kind, 0, "");
    if (added) {
      found->second.second = point < calls.size() ? "before call " + std::to_string(point) + " (" +
                                                        testing::Describe(calls[point]) + ")"
                                                  : "after the last call";
    }
    ++found->second.first;
  }
  bool empty() const { return kinds_.empty(); }
  std::string report() const {
    std::string text;
    for (const auto& [kind, seen] : kinds_) {
      text += "  " + std::to_string(seen.first) + " states: " + kind + "; first " + seen.second + "\n";
    }
    return text;
  }

 private:
  std::map<std::string, std::pair<int, std::string>> kinds_;
};

// Where the bytes differ from the expected ones, in words; empty when they do not.
std::string Difference(std::string_view bytes, std::string_view expected, std::string_view other) {
  if (bytes.size() < expected.size()) return "bytes missing";
  if (bytes.size() > expected.size()) return "bytes too many";
  if (bytes == expected) return "";
  // The first byte that differs, found a block at a time (tests are built unoptimised).
  constexpr std::size_t kBlock = 4096;
  std::size_t at = 0;
  while (bytes.substr(at, kBlock) == expected.substr(at, kBlock)) at += kBlock;
  while (bytes[at] == expected[at]) ++at;
  if (bytes[at] == '\0' && (at + 1 == bytes.size() || bytes[at + 1] == '\0')) return "zeros";
  if (at < other.size() && bytes[at] == other[at]) return "another version's bytes";
  return "other bytes";
}

class CrashStateTest : public ::testing::TestWithParam<Scenario> {
 protected:
  std::filesystem::path target() const { return folder_ / kName; }
  std::filesystem::path partial() const { return PartialPathFor(target()); }
  std::filesystem::path record() const { return ResumeRecordPath(partial()); }

  testing::ScratchFolder folder_{"vantrel-crash"};
  testing::ScratchFolder logs_{"vantrel-crash-log"};
  testing::ScratchFolder resumes_{"vantrel-crash-resume"};
};

TEST_P(CrashStateTest, EveryStateAfterAPowerCutResumesToTheWholeFile) {
  const Scenario& scenario = GetParam();
  const int breaks = Breaks();
  const std::uint64_t size = kBytesPerTry * static_cast<std::uint64_t>(breaks + 1) - 1234;
  const std::map<std::string, std::string> versions = {{Etag(0), GeneratedContent(size, 0)},
                                                       {Etag(0x5A), GeneratedContent(size, 0x5A)}};
  const ServedFile served{versions.at(Etag(scenario.served)), Etag(scenario.served)};
  const std::string& other = versions.at(Etag(scenario.served == 0 ? 0x5A : 0));

  // The recorded run: the server breaks the connection after kBytesPerTry bytes, `breaks` times.
  std::map<std::string, std::string> initial;
  if (scenario.held) {
    const std::string& held = versions.at(Etag(*scenario.held));
    std::ofstream(partial(), std::ios::binary) << held.substr(0, scenario.counted + 5000);
    ASSERT_TRUE(WriteResumeRecord(record(), {"http://elsewhere/file.bin", Etag(*scenario.held), "", size, scenario.counted}));
    initial = {{partial().filename().string(), ReadFile(partial())}, {record().filename().string(), ReadFile(record())}};
  }
  std::mutex mutex;
  int answered = 0;
  RawHttpServer flaky([&](const std::string& request) {
    ScriptedResponse response = FileResponse(request, served);
    std::lock_guard lock(mutex);
    if (answered++ < breaks) response.resetAfter = kBytesPerTry;
    return response;
  });
  const std::filesystem::path log = logs_ / "calls";
  ASSERT_EQ(RecordDownload(flaky.Url() + "/" + kName, target(), log), static_cast<int>(DownloadCode::Saved));
  ASSERT_TRUE(ReadFile(target()) == served.content) << "the recorded run saves the file";
  const testing::Recording recording = testing::ReadRecording(log, initial);
  ASSERT_FALSE(recording.calls.empty()) << "the recorder saw the run";

  RawHttpServer healthy([&](const std::string& request) { return FileResponse(request, served); });
  Findings findings;
  std::set<std::pair<std::size_t, std::size_t>> resumed;  // hashes of the partial file and the record
  int states = 0;
  const std::string partialName = partial().filename().string();
  const std::string recordName = record().filename().string();
  testing::ForEachCrashState(recording, [&](std::size_t point, const DiskState& state) {
    ++states;
    const auto finding = [&](const std::string& kind) { findings.add(kind, point, recording.calls); };
    const auto held = state.find(partialName);
    const auto recorded = state.find(recordName);
    if (const auto saved = state.find(kName); saved != state.end()) {
      if (const std::string wrong = Difference(saved->second, served.content, other); !wrong.empty()) {
        finding("the final name on a file with " + wrong);
      }
      return;  // nothing to resume
    }
    if (recorded != state.end()) {
      const std::filesystem::path probe = resumes_ / "probe.resume";
      std::ofstream(probe, std::ios::binary) << recorded->second;
      const auto counts = ReadResumeRecord(probe);
      if (!counts) {
        finding("a record that is not whole");
      } else if (counts->confirmed > 0) {
        const std::string_view bytes = held == state.end() ? "" : held->second.substr(0, counts->confirmed);
        const std::string& version = versions.contains(counts->etag) ? versions.at(counts->etag) : other;
        const std::string wrong = Difference(bytes, std::string_view(version).substr(0, counts->confirmed), other);
        if (!wrong.empty()) finding("a record counting bytes the partial file holds as " + wrong);
      }
    }
    const auto hash = [&](DiskState::const_iterator file) {
      return file == state.end() ? 0 : std::hash<std::string_view>{}(file->second) ^ file->second.size();
    };
    const std::pair resume{hash(held), hash(recorded)};
    if (!resumed.insert(resume).second) return;
    for (const auto& entry : std::filesystem::directory_iterator(resumes_.path())) std::filesystem::remove(entry);
    const std::filesystem::path resumeTarget = resumes_ / kName;
    for (const auto& [name, bytes] : state) std::ofstream(resumes_ / name, std::ios::binary) << bytes;
    TransferOptions options;
    options.retry.maxRetries = 0;
    testing::EngineDriver driver(options);
    const DownloadResult result = *driver.waitForEnd(driver.download(healthy.Url() + "/" + kName, resumeTarget)).result;
    if (!result.saved()) {
      finding("a resumed download failing with code " + std::to_string(static_cast<int>(result.code)));
    } else if (const std::string wrong = Difference(ReadFile(resumeTarget), served.content, other); !wrong.empty()) {
      finding("a resumed file with " + wrong);
    }
  });

  std::cout << "[ crash    ] " << scenario.name << ": " << recording.calls.size() << " calls, " << states
            << " states checked, " << resumed.size() << " resumed\n";
  RecordProperty("states", states);
  RecordProperty("resumed", static_cast<int>(resumed.size()));
  EXPECT_TRUE(findings.empty()) << "after a power cut:\n" << findings.report();
}

INSTANTIATE_TEST_SUITE_P(
    Downloads, CrashStateTest,
    ::testing::Values(Scenario{"Fresh", 0x5A, std::nullopt},
                      // A record of the same version: the first try continues it.
                      Scenario{"Resumed", 0x5A, 0x5A, (3 << 20) / 4},
                      // A record of another version: the first try starts the partial file over.
                      Scenario{"ChangedOnTheServer", 0x5A, 0, (3 << 20) / 4}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vantrel

