// The chaos campaign: one download per seed against a server that draws its faults from
// the seed. Each download must end with one whole version of the file under its name, or
// without a file and with a failure the server forced; while it runs and after the end,
// the partial file and its record must agree. The campaign runs over one connection and
// over four (on files large enough to be split).

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "tests/chaos/campaign_settings.h"
#include "tests/chaos/chaos_download.h"
#include "tests/chaos/chaos_server.h"
#include "tests/chaos/fault_schedule.h"
#include "tests/chaos/held_bytes_check.h"
#include "tests/support/scratch_folder.h"

namespace vantrel::testing {
namespace {

using namespace std::chrono_literals;

constexpr int kMaxRetries = 5;
// Below the retry budget, with room for a stray failure on a loaded machine.
constexpr int kMaxConsecutive = 3;

ChaosOptions CampaignOptions() {
  ChaosOptions options;
  options.transfer.connectTimeout = 700ms;
  options.transfer.stallTimeout = 400ms;
  options.transfer.retry.maxRetries = kMaxRetries;
  options.transfer.retry.firstWait = 1ms;
  // The files of the campaign over several connections are one to six megabytes: split
  // them all (a piece is split only while both halves keep half a megabyte).
  options.transfer.smallestSplitFile = 1 << 20;
  // A host that refused a connection as busy gets more again soon: the campaign's waits
  // are short, like its timeouts.
  options.transfer.hostBackOff = 300ms;
  return options;
}

enum class Ending { Complete, FailedAsDemanded, Corrupt, GaveUp, Hung };

struct SeedRun {
  Ending ending = Ending::Complete;
  std::string story;  // for a run that broke the rules: how it went
  std::vector<Fault> faults;
  bool split = false;  // more than one connection was open at once
};

bool RefusesALie(DownloadCode code) {
  return code == DownloadCode::WrongRange || code == DownloadCode::FileChanged || code == DownloadCode::LengthMismatch;
}

// Whether the server's answers left the download no other end than this failure: a lie
// it refused (or could not see, and so failed later), or more failed tries in a row than
// its retries.
bool Demanded(const DownloadResult& result, const std::vector<Served>& log, int connections) {
  if (log.empty()) return false;
  if (!IsWorthRetrying(result.code)) {
    if (log.back().lied) return RefusesALie(result.code);
    return std::any_of(log.begin(), log.end(), [](const Served& served) { return served.lied; });
  }
  // Over one connection each try is one request: the last 1 + retries failed. Over
  // several, the try that broke first can end with a request that came in before the good
  // answers of the other connections (which counted as one try with it); the retries after
  // it brought nothing, so at least the last `kMaxRetries` requests failed. Either way
  // more failed requests in a row than the schedule allows while it recovers.
  const std::size_t inARow = connections == 1 ? kMaxRetries + 1 : kMaxRetries;
  static_assert(kMaxRetries > kMaxConsecutive);
  if (log.size() < inARow) return false;
  return std::all_of(log.end() - static_cast<std::ptrdiff_t>(inARow), log.end(),
                     [](const Served& served) { return served.failed; });
}

std::string Told(const std::vector<Served>& log) {
  std::string text;
  for (const Served& served : log) {
    text += "\n  " + std::to_string(served.index) + ": " + NameOf(served.plan.fault) + " at " +
            std::to_string(served.plan.at) + ", asked " +
            (served.rangeStart ? "from " + std::to_string(*served.rangeStart) + " if " + served.ifRange : "all") +
            (served.rangeEnd ? " to " + std::to_string(*served.rangeEnd) : "") + ", answered " +
            std::to_string(served.status) + " from v" + std::to_string(served.version) + "@" +
            std::to_string(served.bodyStart) + ", " + std::to_string(served.fileBytesSent) + " bytes sent" +
            (served.failed ? ", failed" : "") + (served.lied ? ", lied" : "");
  }
  return text;
}

SeedRun RunSeed(std::uint64_t seed, int connections) {
  ScratchFolder folder("vantrel-chaos");
  const std::filesystem::path target = folder / "file.bin";
  FaultSchedule schedule(seed, kMaxConsecutive, connections > 1);
  std::mutex mutex;
  std::vector<std::string> problems;
  const ChaosServer* watched = nullptr;
  CheckedBytes checked;  // the server's thread and the engine's both look
  const auto check = [&](const std::string& when) {
    std::lock_guard lock(mutex);
    if (auto wrong = HeldDisagreement(target, *watched, &checked)) problems.push_back(when + ": " + *wrong);
  };
  ChaosServerOptions serverOptions;
  // With one connection nothing is written between tries: the partial file and its record
  // must agree whenever a request comes in. With several, the other connections write
  // meanwhile and a look from the server's thread could read a record and then a file
  // rewritten after it (a start over), so the look is taken on the engine's thread, at
  // each status it pushes: that thread alone cuts the file and starts its record anew,
  // and waits while it is told (the disk thread's records count only bytes synced before).
  // Every range asked is looked at as it comes in, against the record of that moment.
  const auto checkAsk = [&](int index) {
    if (auto wrong = AskDisagreement(target, watched->log().at(static_cast<std::size_t>(index)), *watched)) {
      std::lock_guard lock(mutex);
      problems.push_back(*wrong);
    }
  };
  if (connections == 1) {
    serverOptions.beforeAnswer = [&](int index) {
      check("before request " + std::to_string(index));
      checkAsk(index);
    };
  } else {
    serverOptions.beforeAnswer = checkAsk;
    // Over loopback a whole file would come before a second connection is open: a pace
    // of some 30 MB/s a connection leaves the time to split it.
    serverOptions.pause = 2ms;
  }
  ChaosServer server(schedule.versions(), [&](int index) { return schedule.next(index); }, serverOptions);
  watched = &server;
  ChaosOptions options = CampaignOptions();
  options.onStatus = [&](const DownloadStatus& status) {
    // The record is gone once the file is whole under its name.
    if (status.state != DownloadState::Finished) check("at a status push");
  };
  const ChaosResult run = ChaosDownload(server.url(), target, options, connections);
  const std::vector<Served> log = server.log();
  const DownloadResult& result = run.result;

  SeedRun outcome;
  // The status tells the connections open only at its pushes, a few times a second, and a
  // fast download is over between two. A range with an end and a validator is asked only
  // for a piece of a split file or for a gap before a stretch held beyond the start: both
  // come from a file fetched over several connections (the first request's range has no
  // validator). (Counting the requests the server answers at once would not do: it still
  // answers a try that the client left.)
  outcome.split = run.mostConnections > 1 || std::any_of(log.begin(), log.end(), [](const Served& served) {
                    return served.rangeEnd.has_value() && !served.ifRange.empty();
                  });
  for (const Served& served : log) outcome.faults.push_back(served.plan.fault);
  std::lock_guard lock(mutex);
  if (run.hung) {
    outcome.ending = Ending::Hung;
  } else if (result.saved()) {
    if (!WholeVersion(target, server)) problems.push_back("saved bytes of no version");
    if (folder.entries() != "file.bin") problems.push_back("left behind: " + folder.entries());
  } else {
    if (std::filesystem::exists(target)) problems.push_back("a file under the final name after a failure");
    if (auto wrong = HeldDisagreement(target, server)) problems.push_back("after the end: " + *wrong);
    outcome.ending = Demanded(result, log, connections) ? Ending::FailedAsDemanded : Ending::GaveUp;
  }
  if (!problems.empty()) outcome.ending = Ending::Corrupt;
  if (outcome.ending != Ending::Complete && outcome.ending != Ending::FailedAsDemanded) {
    outcome.story = schedule.describe() + "\nended with code " + std::to_string(static_cast<int>(result.code)) + " (" +
                    result.detail + ")";
    if (run.hung) {
      const DownloadStatus& last = run.last;
      outcome.story += ", hung; last told: state " + std::to_string(static_cast<int>(last.state)) + ", " +
                       std::to_string(last.done) + " of " + std::to_string(last.total) + " bytes, " +
                       std::to_string(last.connections) + " connections, try " + std::to_string(last.retry);
    }
    for (const std::string& problem : problems) outcome.story += "\n" + problem;
    outcome.story += Told(log);
  }
  return outcome;
}

class ChaosCampaign : public ::testing::TestWithParam<int> {};

TEST_P(ChaosCampaign, EachDownloadEndsWithOneWholeVersionOrAFailureTheServerForced) {
  const int connections = GetParam();
  const std::uint64_t first = SettingOr("VANTREL_CHAOS_FIRST_SEED", 1);
  const std::uint64_t seeds = SettingOr("VANTREL_CHAOS_SEEDS", 50);
  const std::uint64_t parallel = std::max<std::uint64_t>(1, SettingOr("VANTREL_CHAOS_PARALLEL", 4));

  std::atomic<std::uint64_t> nextSeed{first};
  std::mutex mutex;
  std::map<Ending, int> counts;
  std::map<Fault, int> served;
  int firstRequestFaults = 0;
  int split = 0;
  std::vector<std::string> stories;
  std::vector<std::thread> workers;
  for (std::uint64_t worker = 0; worker < parallel; ++worker) {
    workers.emplace_back([&] {
      for (std::uint64_t seed = nextSeed++; seed < first + seeds; seed = nextSeed++) {
        const SeedRun run = RunSeed(seed, connections);
        std::lock_guard lock(mutex);
        ++counts[run.ending];
        for (const Fault fault : run.faults) ++served[fault];
        if (!run.faults.empty() && run.faults.front() != Fault::None) ++firstRequestFaults;
        if (run.split) ++split;
        if (!run.story.empty()) stories.push_back(run.story);
      }
    });
  }
  for (std::thread& worker : workers) worker.join();

  std::string faults;
  for (const auto& [fault, count] : served) faults += std::string(" ") + NameOf(fault) + " " + std::to_string(count);
  std::printf("chaos: connections %d, seeds %llu-%llu: complete %d, failed as the schedule demanded %d, corrupt %d, "
              "gave up while the server recovered %d, hung %d; over several connections at once %d\n"
              "chaos: faults served:%s; first requests faulted %d\n",
              connections, static_cast<unsigned long long>(first), static_cast<unsigned long long>(first + seeds - 1),
              counts[Ending::Complete], counts[Ending::FailedAsDemanded], counts[Ending::Corrupt],
              counts[Ending::GaveUp], counts[Ending::Hung], split, faults.c_str(), firstRequestFaults);
  std::fflush(stdout);
  for (const std::string& story : stories) ADD_FAILURE() << story;
  EXPECT_EQ(counts[Ending::Corrupt], 0);
  EXPECT_EQ(counts[Ending::GaveUp], 0);
  EXPECT_EQ(counts[Ending::Hung], 0);
  EXPECT_GE(counts[Ending::Complete], static_cast<int>(seeds / 2)) << "schedules that end most downloads test little";
  if (connections > 1 && seeds >= 10) {
    EXPECT_GT(split, 0) << "no download ever used more than one connection";
  }
}

INSTANTIATE_TEST_SUITE_P(Connections, ChaosCampaign, ::testing::Values(1, 4),
                         [](const auto& info) { return std::to_string(info.param); });

}  // namespace
}  // namespace vantrel::testing
