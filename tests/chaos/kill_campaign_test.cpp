// The kill campaign: a download in a process of its own is killed (SIGKILL) at random
// moments, inside its checkpoints and around its final rename, and resumed by a new
// process, up to three times a round. Every resumed download must end byte-identical,
// and ask again for at most 1 % of the bytes its record had confirmed. Half of the rounds
// fetch the file over four connections, so that kills find records with stretches
// confirmed beyond the start.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "tests/chaos/campaign_settings.h"
#include "tests/chaos/chaos_download.h"
#include "tests/chaos/chaos_server.h"
#include "tests/chaos/fault_schedule.h"
#include "tests/chaos/folder_watch.h"
#include "tests/chaos/held_bytes_check.h"
#include "tests/download/file_server.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/spawned_test.h"

namespace vantrel::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr char kUrlVariable[] = "VANTREL_KILL_URL";
constexpr char kTargetVariable[] = "VANTREL_KILL_TARGET";
constexpr char kConnectionsVariable[] = "VANTREL_KILL_CONNECTIONS";

// The download of the spawned process: the disabled test below, told what to fetch through
// the environment.
TEST(KillCampaignChild, DISABLED_Download) {
  const char* url = std::getenv(kUrlVariable);
  const char* target = std::getenv(kTargetVariable);
  if (!url || !target) GTEST_SKIP() << "run by the kill campaign";
  const char* connections = std::getenv(kConnectionsVariable);
  ChaosOptions options;
  options.transfer.stallTimeout = 2s;
  options.transfer.retry.firstWait = 10ms;
  // The files are two to four megabytes: split them.
  options.transfer.smallestSplitFile = 1 << 20;
  ::_exit(static_cast<int>(ChaosDownload(url, target, options, connections ? std::stoi(connections) : 1).result.code));
}

// A download in a process started afresh from this program (a fork would copy the locks
// of the parent's threads mid-use).
class Child {
 public:
  Child(const std::string& url, const std::filesystem::path& target, int connections) {
    // Quiet: the child's test report would only repeat itself in the campaign's output.
    pid_ = SpawnThisTest("KillCampaignChild.DISABLED_Download",
                         {std::string(kUrlVariable) + "=" + url, std::string(kTargetVariable) + "=" + target.string(),
                          std::string(kConnectionsVariable) + "=" + std::to_string(connections)},
                         true);
  }
  ~Child() {
    if (pid_ > 0 && !ended()) {
      kill();
      ::waitpid(pid_, &status_, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  bool ended() {
    if (!ended_ && ::waitpid(pid_, &status_, WNOHANG) == pid_) ended_ = true;
    return ended_;
  }
  void kill() { ::kill(pid_, SIGKILL); }
  // Waits for the end; a child still running after `timeout` is killed and counts as hung.
  bool waitEnd(std::chrono::milliseconds timeout) {
    const auto until = Clock::now() + timeout;
    while (!ended()) {
      if (Clock::now() > until) {
        kill();
        ::waitpid(pid_, &status_, 0);
        ended_ = true;
        return false;
      }
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }
  bool killed() const { return WIFSIGNALED(status_) && WTERMSIG(status_) == SIGKILL; }
  int exitCode() const { return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1; }

 private:
  pid_t pid_ = -1;
  int status_ = 0;
  bool ended_ = false;
};

enum class KillPoint { AtRandom, InCheckpoint, NearTheEnd, AfterRename, StartingOver };

const char* NameOf(KillPoint point) {
  switch (point) {
    case KillPoint::AtRandom: return "at random";
    case KillPoint::InCheckpoint: return "in a checkpoint";
    case KillPoint::NearTheEnd: return "near the end";
    case KillPoint::AfterRename: return "after the rename";
    case KillPoint::StartingOver: return "starting over";
  }
  return "?";
}

// Waits for the moment `point` stands for and kills the child there; false when the child
// ended first. Moments are read off the folder: the record's files being written (every
// file that is neither the partial file nor the target), the partial file reaching its
// last bytes, the target taking its name.
bool KillAt(KillPoint point, Child& child, FolderWatch& watch, std::mt19937_64& random,
            const std::filesystem::path& target, std::uint64_t size) {
  const std::string partialName = ReadHeld(target).partial.filename().string();
  const std::string targetName = target.filename().string();
  const auto latest = Clock::now() + 30s;
  const auto randomMoment = Clock::now() + std::chrono::microseconds(random() % 1'500'000);
  int events = point == KillPoint::StartingOver ? 1 : 1 + static_cast<int>(random() % 10);
  const std::uint64_t slack = random() % (256 << 10);
  const auto delay = std::chrono::microseconds(random() % 2000);
  while (!child.ended()) {
    if (Clock::now() > latest) break;
    if (point == KillPoint::AtRandom) {
      if (Clock::now() >= randomMoment) break;
      std::this_thread::sleep_for(200us);
      continue;
    }
    const auto event = watch.next(2ms);
    if (!event || event->name.empty()) continue;
    if ((point == KillPoint::InCheckpoint || point == KillPoint::StartingOver) && event->name != partialName &&
        event->name != targetName && --events == 0) {
      break;
    }
    if (point == KillPoint::NearTheEnd && event->name == partialName && (event->mask & IN_MODIFY)) {
      std::error_code error;
      const auto held = std::filesystem::file_size(target.parent_path() / partialName, error);
      if (!error && held + slack >= size) {
        std::this_thread::sleep_for(delay);
        break;
      }
    }
    if (point == KillPoint::AfterRename && event->name == targetName && (event->mask & IN_MOVED_TO)) break;
  }
  if (child.ended()) return false;
  child.kill();
  child.waitEnd(10s);
  return child.killed();
}

struct RoundCounts {
  std::map<int, int> roundsOver;  // rounds by the connections of their downloads
  int split = 0;  // rounds whose file came in pieces (a piece of it was asked for)
  int kills = 0;
  std::map<KillPoint, int> killsAt;
  int endedBeforeTheKill = 0;
  int caughtWriting = 0;  // kills that left a half-replaced file (a record's fresh copy) behind
  int resumed = 0;
  int identical = 0;
  int wholeAfterAKill = 0;   // the kill came after the rename
  int recordLeftBeside = 0;  // ... and before the record was removed
  std::uint64_t confirmedAtKills = 0;
  std::uint64_t refetched = 0;
  double worstRefetch = 0;  // of the bytes confirmed at a kill, the share asked for again
  std::vector<std::string> problems;

  void add(const RoundCounts& other) {
    for (const auto& [connections, count] : other.roundsOver) roundsOver[connections] += count;
    split += other.split;
    kills += other.kills;
    for (const auto& [point, count] : other.killsAt) killsAt[point] += count;
    endedBeforeTheKill += other.endedBeforeTheKill;
    caughtWriting += other.caughtWriting;
    resumed += other.resumed;
    identical += other.identical;
    wholeAfterAKill += other.wholeAfterAKill;
    recordLeftBeside += other.recordLeftBeside;
    confirmedAtKills += other.confirmedAtKills;
    refetched += other.refetched;
    worstRefetch = std::max(worstRefetch, other.worstRefetch);
    problems.insert(problems.end(), other.problems.begin(), other.problems.end());
  }
};

// File bytes the answers from `first` on carried again inside the ranges `held` confirmed
// (of the same version: bytes of a replaced file are new bytes).
std::uint64_t SentAgain(const std::vector<Served>& log, std::size_t first, const HeldBytes& held,
                        std::optional<int> heldVersion) {
  std::uint64_t again = 0;
  for (std::size_t i = first; i < log.size(); ++i) {
    if (log[i].version != heldVersion) continue;
    const std::uint64_t begin = log[i].bodyStart;
    const std::uint64_t end = begin + log[i].fileBytesSent;
    for (const auto& [heldFirst, heldEnd] : held.confirmed) {
      const std::uint64_t from = std::max(begin, heldFirst);
      const std::uint64_t to = std::min(end, heldEnd);
      if (from < to) again += to - from;
    }
  }
  return again;
}

RoundCounts RunRound(std::uint64_t seed) {
  RoundCounts counts;
  const auto problem = [&](const std::string& text) {
    counts.problems.push_back("round " + std::to_string(seed) + ": " + text);
  };
  std::mt19937_64 random(MixSeed(seed ^ 0x6B696C6CULL));
  ScratchFolder folder("vantrel-kill");
  const std::filesystem::path target = folder / "file.bin";
  const std::uint64_t size = (2 << 20) + random() % (2 << 20);
  const int connections = seed % 2 == 0 ? 4 : 1;
  ++counts.roundsOver[connections];
  ChaosServerOptions slow;
  slow.pieceSize = 32 << 10;
  slow.pause = 10ms;
  // In some rounds the file is replaced on the server while the download is down: the
  // resumed download then starts over, and is killed as it does.
  const bool replaced = random() % 4 == 0;
  // A few resets early on: each broken try ends in a checkpoint, so that kills find
  // records that confirm bytes, and resumed downloads can show what they ask for again.
  std::vector<Plan> plans(static_cast<std::size_t>(random() % 4));
  for (Plan& plan : plans) plan = Plan{Fault::Reset, 0.2 + 0.6 * static_cast<double>(random() % 1000) / 1000};
  ChaosServer server({GeneratedContent(size), GeneratedContent(size - size / 8, 0x35)},
                     [plans](int index) { return index < static_cast<int>(plans.size()) ? plans[index] : Plan{}; },
                     slow);
  FolderWatch watch(folder.path());
  const int kills = replaced ? 2 + static_cast<int>(random() % 2) : 1 + static_cast<int>(random() % 3);
  std::optional<HeldBytes> atKill;  // what the record confirmed when the last child was killed
  bool done = false;
  for (int run = 0; run <= kills && !done; ++run) {
    const std::size_t firstAnswer = server.log().size();
    watch.drain();
    Child child(server.url(), target, connections);
    if (!child.started()) {
      problem("cannot start a download process");
      break;
    }
    if (atKill) ++counts.resumed;
    bool killed = false;
    KillPoint point = KillPoint::AtRandom;
    if (run < kills) {
      // The first file operation of a download that starts over is its record's.
      point = replaced && run == 1 ? KillPoint::StartingOver : static_cast<KillPoint>(random() % 4);
      killed = KillAt(point, child, watch, random, target, size);
      if (killed) {
        ++counts.kills;
        ++counts.killsAt[point];
      } else {
        ++counts.endedBeforeTheKill;
      }
    }
    if (!killed && !child.waitEnd(120s)) problem("a download still ran after two minutes");
    if (atKill) {
      const std::uint64_t confirmed = ConfirmedCount(*atKill);
      const std::uint64_t again = SentAgain(server.log(), firstAnswer, *atKill, server.versionOf(atKill->etag));
      counts.refetched += again;
      if (confirmed > 0) counts.worstRefetch = std::max(counts.worstRefetch, static_cast<double>(again) / confirmed);
      if (again * 100 > confirmed) {
        problem("asked again for " + std::to_string(again) + " of " + std::to_string(confirmed) + " confirmed bytes");
      }
    }
    if (!killed) {
      if (child.exitCode() != static_cast<int>(DownloadCode::Saved)) {
        problem("the download ended with code " + std::to_string(child.exitCode()));
      }
      done = true;
    } else if (std::filesystem::exists(target)) {
      // Killed after the rename: the file is whole, there is nothing to resume.
      ++counts.wholeAfterAKill;
      if (ReadHeld(target).recorded) ++counts.recordLeftBeside;
      done = true;
    } else {
      const HeldBytes held = ReadHeld(target);
      for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
        if (entry.path() != held.partial && entry.path() != held.record) {
          ++counts.caughtWriting;  // the kill came while a file was being replaced
          break;
        }
      }
      if (auto wrong = HeldDisagreement(target, server)) {
        problem("after a kill " + std::string(NameOf(point)) + ": " + *wrong);
      }
      atKill = held;
      counts.confirmedAtKills += ConfirmedCount(*atKill);
      if (replaced && run == 0) server.replaceFile();
    }
  }
  const std::vector<Served> log = server.log();
  // A piece asked with the version's validator: the first request's range has none.
  if (std::any_of(log.begin(), log.end(),
                  [](const Served& served) { return served.rangeEnd.has_value() && !served.ifRange.empty(); })) {
    ++counts.split;
  }
  if (!WholeVersion(target, server)) {
    problem("the file under the final name is not the server's");
  } else {
    ++counts.identical;
  }
  return counts;
}

TEST(KillCampaign, EveryResumedDownloadEndsWholeAndAsksAgainForAlmostNothing) {
  const std::uint64_t first = SettingOr("VANTREL_KILL_FIRST_SEED", 1);
  const std::uint64_t rounds = SettingOr("VANTREL_KILL_ROUNDS", 10);
  const std::uint64_t parallel = std::max<std::uint64_t>(1, SettingOr("VANTREL_KILL_PARALLEL", 2));
  std::atomic<std::uint64_t> nextRound{first};
  std::mutex mutex;
  RoundCounts total;
  std::vector<std::thread> workers;
  for (std::uint64_t worker = 0; worker < parallel; ++worker) {
    workers.emplace_back([&] {
      for (std::uint64_t round = nextRound++; round < first + rounds; round = nextRound++) {
        const RoundCounts counts = RunRound(round);
        std::lock_guard lock(mutex);
        total.add(counts);
      }
    });
  }
  for (std::thread& worker : workers) worker.join();

  std::string over;
  for (const auto& [connections, count] : total.roundsOver) {
    over += (over.empty() ? "" : ", ") + std::to_string(count) + " over " + std::to_string(connections);
  }
  std::string points;
  for (const auto& [point, count] : total.killsAt) {
    points += std::string(", ") + NameOf(point) + " " + std::to_string(count);
  }
  std::printf("kills: rounds %llu-%llu (%s connections; fetched in pieces %d): kills %d%s; ended before the kill %d; caught replacing a file %d; resumed %d; "
              "byte-identical %d of %llu; whole under its name after a kill %d (record left beside it %d); asked again "
              "%llu of %llu confirmed bytes, worst %.3f %%\n",
              static_cast<unsigned long long>(first), static_cast<unsigned long long>(first + rounds - 1), over.c_str(),
              total.split, total.kills,
              points.c_str(), total.endedBeforeTheKill, total.caughtWriting, total.resumed, total.identical,
              static_cast<unsigned long long>(rounds), total.wholeAfterAKill, total.recordLeftBeside,
              static_cast<unsigned long long>(total.refetched), static_cast<unsigned long long>(total.confirmedAtKills),
              100 * total.worstRefetch);
  std::fflush(stdout);
  for (const std::string& problem : total.problems) ADD_FAILURE() << problem;
  EXPECT_EQ(total.identical, static_cast<int>(rounds));
  EXPECT_GT(total.resumed, 0) << "no download was ever resumed";
  if (total.roundsOver[4] >= 3) {
    EXPECT_GT(total.split, 0) << "no file was ever fetched in pieces";
  }
}

}  // namespace
}  // namespace vantrel::testing
