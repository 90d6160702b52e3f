// The download engine against the command-line tools, from the sample sites running in a
// process of their own:
// - a server that holds each connection to about 1 MiB/s: a 16 MiB file over 4 connections
//   against 1 connection, and against aria2c with 4 connections on the same server;
// - the 1 GB file over one connection against the curl tool: wall time and CPU seconds, and
//   against the curl tool followed by an fsync of its file, as safe as the engine's;
// - 20 downloads of 50 MiB at once: threads against one download, peak memory, every file whole;
// - Debian's nginx on 127.0.0.1 with a configuration of the bench's own: with limit_rate 1m
//   per connection, 32 MiB over 4 and over 8 connections against aria2c with as many; without
//   a limit, 256 MiB over 4 connections: the bytes nginx says it sent against the file, and
//   the time against the curl tool followed by an fsync of its file.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/download/sites_process.h"
#include "bench/report/figure_line.h"
#include "bench/report/interleaved_arguments.h"
#include "bench/report/median_reporter.h"
#include "download/download_engine.h"
#include "net/curl_setup.h"
#include "sites/sample_files.h"
#include "tests/web_servers/web_server.h"

// Passed to posix_spawnp, so each tool runs with the bench's own environment.
extern char** environ;

namespace vantrel::bench {
namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Repetitions of each 1 GB pass; the capped and nginx passes use 3 instead.
constexpr int kRepetitions = 7;
// One mebibyte, 1,048,576 bytes: the chunk size of every file write and check below, and the unit
// of the figures.
constexpr std::uint64_t kMiB = 1 << 20;

// What each download pass is given by pointer: the sites process that serves the files, and the
// scratch folder that each target is written into.
struct Setting {
  const SitesProcess* sites;
  fs::path folder;
};

// Finished, Failed and Cancelled end a download; any other state keeps waitAll waiting.
bool IsEnd(DownloadState state) {
  return state == DownloadState::Finished || state == DownloadState::Failed || state == DownloadState::Cancelled;
}

// An engine whose downloads the bench waits for.
class WaitedEngine {
 public:
  // The engine calls back with each status change, so the latest state of each id is stored under
  // the mutex and every waiter is woken to recheck.
  explicit WaitedEngine(TransferOptions options)
      : engine_(options, [this](DownloadId id, const DownloadStatus& status) {
          std::lock_guard lock(mutex_);
          states_[id] = status.state;
          changed_.notify_all();
        }) {}

  DownloadId start(const std::string& url, const fs::path& target) { return engine_.download(Text(url), target); }

  // Waits until every download given has ended; true when all of them saved their file.
  bool waitAll(const std::vector<DownloadId>& ids, const std::function<void()>& whileWaiting = {}) {
    // The lock is held while checking; wait_for releases it so the engine's callback can store
    // states in the meantime.
    std::unique_lock lock(mutex_);
    const auto allEnded = [&] {
      // An id with no status reported yet counts as not ended, so a download that has not begun
      // holds up the wait.
      return std::all_of(ids.begin(), ids.end(), [&](DownloadId id) {
        const auto found = states_.find(id);
        return found != states_.end() && IsEnd(found->second);
      });
    };
    while (!allEnded()) {
      // Wakes on a change or after at most 20 ms, so whileWaiting is still called about every 20
      // ms while nothing changes; an empty id list skips the loop and returns true.
      changed_.wait_for(lock, std::chrono::milliseconds(20));
      if (whileWaiting) {
        // The lock is released around whileWaiting, so a slow sampler does not hold up the
        // engine's callback.
        lock.unlock();
        whileWaiting();
        lock.lock();
      }
    }
    // Every id is in the map here because allEnded held, so operator[] inserts nothing; a Failed
    // or Cancelled download makes the result false.
    return std::all_of(ids.begin(), ids.end(), [&](DownloadId id) { return states_[id] == DownloadState::Finished; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<DownloadId, DownloadState> states_;
  DownloadEngine engine_;  // last: it pushes into the members above until it is gone
};

// The per-host limit is raised to at least the per-file count and never lowered: asking for 8 when
// the default is lower sets both to 8.
TransferOptions WithConnections(int connections) {
  TransferOptions options;
  options.connectionsPerFile = connections;
  options.connectionsPerHost = std::max(options.connectionsPerHost, connections);
  return options;
}

// Whether `file` holds exactly the sample file `id`, byte for byte; it is removed either way.
bool SavedIntact(const fs::path& file, const std::string& id, std::uint64_t size) {
  // The size is checked first: a stat error or a wrong size skips the byte comparison, and the
  // file is still removed.
  std::error_code error;
  bool intact = fs::file_size(file, error) == size && !error;
  if (FILE* saved = intact ? std::fopen(file.c_str(), "rb") : nullptr) {
    std::vector<char> got(kMiB), expected(kMiB);
    for (std::uint64_t offset = 0; intact && offset < size; offset += kMiB) {
      // Chunks are 1 MiB except the last: the 16 MiB file is 16 whole chunks, and 1.5 MiB would
      // end with a 0.5 MiB chunk.
      const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(kMiB, size - offset));
      // The expected bytes are generated from the id and offset, so only two 1 MiB buffers are
      // held, not the file.
      sites::FillFileContent(id, offset, expected.data(), length);
      // A short read or any differing byte makes intact false, which ends the loop at that chunk.
      intact = std::fread(got.data(), 1, length, saved) == length && std::equal(got.begin(), got.begin() + length, expected.begin());
    }
    std::fclose(saved);
  }
  // The error_code overload keeps a failed removal from throwing.
  fs::remove(file, error);
  return intact;
}

// Runs a tool found on PATH and waits for it. The result is true only when the tool spawned and
// exited normally with status 0. The words are taken by value so that their buffers can serve as
// the mutable char* argv.
bool RunTool(std::vector<std::string> words) {
  std::vector<char*> arguments;
  for (std::string& word : words) arguments.push_back(word.data());
  arguments.push_back(nullptr);
  pid_t child = 0;
  int status = 0;
  return posix_spawnp(&child, arguments[0], nullptr, nullptr, arguments.data(), environ) == 0 &&
         waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Adds user and system time; the microsecond sum is divided separately, so a sum above one million
// still converts correctly.
double CpuSeconds(const rusage& usage) {
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// RUSAGE_CHILDREN counts only children already waited for, which RunTool does before it returns,
// so a difference taken around one call gives that tool's CPU time.
double CpuSecondsOf(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return CpuSeconds(usage);
}

// The id and name build the file's URL and select its generated content for the check; the saved
// file must measure kSize.
struct CappedFile {
  static constexpr char kId[] = "capped";
  static constexpr char kName[] = "capped-line.iso";
  static constexpr std::uint64_t kSize = 16 * kMiB;
};

void EnginePass(benchmark::State& state, const Setting* setting, int connections) {
  const fs::path target = setting->folder / ("engine-" + std::to_string(connections) + ".iso");
  const std::string url = setting->sites->fileUrl(CappedFile::kId, CappedFile::kName);
  for (auto _ : state) {
    // A fresh engine is built for each iteration before the clock starts, so no state carries over
    // and construction is not timed.
    WaitedEngine engine(WithConnections(connections));
    const Clock::time_point started = Clock::now();
    const bool saved = engine.waitAll({engine.start(url, target)});
    // The time is set before the file is checked, so reading the file back is never counted.
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
    // Both the engine's Finished state and the byte check must pass; the check also removes the
    // file before the next repetition.
    if (!saved || !SavedIntact(target, CappedFile::kId, CappedFile::kSize)) state.SkipWithError("the engine did not save the file");
  }
}

void Aria2Pass(benchmark::State& state, const Setting* setting) {
  const std::string url = setting->sites->fileUrl(CappedFile::kId, CappedFile::kName);
  for (auto _ : state) {
    // The clock covers spawning and exiting aria2c as well as the transfer.
    const Clock::time_point started = Clock::now();
    // -k1M: aria2 splits only files of twice its piece size (20 MiB by default) at all.
    const bool ran = RunTool({"aria2c", "-q", "-x4", "-s4", "-k1M", "--allow-overwrite=true",
                              "--auto-file-renaming=false", "-d", setting->folder.string(), "-o", "aria2.iso", url});
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
    // A zero exit is not enough: aria2c's file must also match byte for byte, like the engine's.
    if (!ran || !SavedIntact(setting->folder / "aria2.iso", CappedFile::kId, CappedFile::kSize)) state.SkipWithError("aria2c did not save the file");
  }
}

struct BigFile {
  static constexpr char kId[] = "big1g";
  static constexpr char kName[] = "big-1g.bin";
  static constexpr std::uint64_t kSize = 1024 * kMiB;
};

// The CPU seconds of each 1 GB run, by the engine (this process) and by the curl tool.
std::vector<double> engineCpu, toolCpu;

void BigEnginePass(benchmark::State& state, const Setting* setting) {
  const fs::path target = setting->folder / "engine-1g.bin";
  const std::string url = setting->sites->fileUrl(BigFile::kId, BigFile::kName);
  for (auto _ : state) {
    WaitedEngine engine(WithConnections(1));
    // RUSAGE_SELF covers every thread of this process, so both the engine's work and the waiting
    // loop fall into the difference.
    const double cpuBefore = CpuSecondsOf(RUSAGE_SELF);
    const Clock::time_point started = Clock::now();
    const bool saved = engine.waitAll({engine.start(url, target)});
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
    // One value per repetition; main prints their median as 4d.
    engineCpu.push_back(CpuSecondsOf(RUSAGE_SELF) - cpuBefore);
    if (!saved || !SavedIntact(target, BigFile::kId, BigFile::kSize)) state.SkipWithError("the engine did not save the file");
  }
}

void BigCurlPass(benchmark::State& state, const Setting* setting) {
  const fs::path target = setting->folder / "curl-1g.bin";
  const std::string url = setting->sites->fileUrl(BigFile::kId, BigFile::kName);
  for (auto _ : state) {
    // Read just before the spawn, so only the curl run waited for in between adds to the
    // difference.
    const double cpuBefore = CpuSecondsOf(RUSAGE_CHILDREN);
    const Clock::time_point started = Clock::now();
    const bool ran = RunTool({"curl", "-s", "-o", target.string(), url});
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
    toolCpu.push_back(CpuSecondsOf(RUSAGE_CHILDREN) - cpuBefore);
    if (!ran || !SavedIntact(target, BigFile::kId, BigFile::kSize)) state.SkipWithError("curl did not save the file");
  }
}

// The curl tool, then its file brought to the disk: as safe from a power cut as the
// engine's file, which is synced before it takes its name.
void BigCurlSyncedPass(benchmark::State& state, const Setting* setting) {
  const fs::path target = setting->folder / "curl-synced-1g.bin";
  const std::string url = setting->sites->fileUrl(BigFile::kId, BigFile::kName);
  for (auto _ : state) {
    const Clock::time_point started = Clock::now();
    bool ran = RunTool({"curl", "-s", "-o", target.string(), url});
    // Opened after curl has exited; a missing file leaves fd negative, and the pass counts as
    // failed.
    const int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
    // fsync is attempted even when curl failed, and its time falls inside the measured span,
    // unlike in BigCurlPass.
    ran = fd >= 0 && ::fsync(fd) == 0 && ran;
    if (fd >= 0) ::close(fd);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
    if (!ran || !SavedIntact(target, BigFile::kId, BigFile::kSize)) state.SkipWithError("curl did not save the file");
  }
}

// nginx serving generated files from a folder of the bench's own.
struct NginxSetting {
  // Holds the generated documents and a folder of its own for each server; main stops both servers
  // before the crowd downloads run.
  fs::path folder;
  std::unique_ptr<testing::WebServer> limited;    // limit_rate 1m per connection
  std::unique_ptr<testing::WebServer> unlimited;
};

// Both sizes are whole MiB, which WriteGenerated and GeneratedIntact need because they work only
// in full 1 MiB chunks.
constexpr std::uint64_t kLimitedSize = 32 * kMiB;
constexpr std::uint64_t kUnlimitedSize = 256 * kMiB;

char GeneratedByte(std::uint64_t offset) {
  // A byte computed from the offset alone, so the writer and the checker agree without sharing a
  // buffer.
  return static_cast<char>((offset * 2654435761u) >> 13);
}

void WriteGenerated(const fs::path& path, std::uint64_t size) {
  // A failed open leaves file null, which skips the writing loop.
  FILE* file = std::fopen(path.c_str(), "wb");
  std::vector<char> chunk(kMiB);
  for (std::uint64_t offset = 0; file && offset < size; offset += kMiB) {
    for (std::uint64_t i = 0; i < kMiB; ++i) chunk[i] = GeneratedByte(offset + i);
    std::fwrite(chunk.data(), 1, kMiB, file);
  }
  if (file) std::fclose(file);
  // An hour old, as a file on a server is.
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(1));
}

bool GeneratedIntact(const fs::path& file, std::uint64_t size) {
  std::error_code error;
  // As in SavedIntact: a size mismatch or stat error skips reading, and the file is removed in
  // either case.
  bool intact = fs::file_size(file, error) == size && !error;
  if (FILE* saved = intact ? std::fopen(file.c_str(), "rb") : nullptr) {
    std::vector<char> got(kMiB);
    for (std::uint64_t offset = 0; intact && offset < size; offset += kMiB) {
      // Reads full 1 MiB chunks, so it relies on the size being a whole number of MiB.
      intact = std::fread(got.data(), 1, kMiB, saved) == kMiB;
      for (std::uint64_t i = 0; intact && i < kMiB; ++i) intact = got[i] == GeneratedByte(offset + i);
    }
    std::fclose(saved);
  }
  fs::remove(file, error);
  return intact;
}

// Sums the logged bytes of every .bin request over the server's whole log, so one run's share is
// the difference between two calls.
std::uint64_t FileBytesSent(const testing::WebServer& server) {
  std::uint64_t bytes = 0;
  for (const auto& request : server.log()) bytes += request.path.ends_with(".bin") ? request.bytes : 0;
  return bytes;
}

void NginxEnginePass(benchmark::State& state, const NginxSetting* nginx, int connections) {
  // Fetches from the limit_rate server; the 32 MiB result is checked against the generated bytes.
  const fs::path target = nginx->folder / ("engine-" + std::to_string(connections) + ".bin");
  for (auto _ : state) {
    WaitedEngine engine(WithConnections(connections));
    const Clock::time_point started = Clock::now();
    const bool saved = engine.waitAll({engine.start(nginx->limited->url("/limited.bin"), target)});
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
    if (!saved || !GeneratedIntact(target, kLimitedSize)) state.SkipWithError("the engine did not save the file");
  }
}

void NginxAria2Pass(benchmark::State& state, const NginxSetting* nginx, int connections) {
  const std::string split = std::to_string(connections);
  for (auto _ : state) {
    const Clock::time_point started = Clock::now();
    // The connection and split counts match the engine's; -k1M lets aria2c split the 32 MiB file,
    // as in Aria2Pass.
    const bool ran = RunTool({"aria2c", "-q", "-x" + split, "-s" + split, "-k1M", "--allow-overwrite=true",
                              "--auto-file-renaming=false", "-d", nginx->folder.string(), "-o", "aria2.bin",
                              nginx->limited->url("/limited.bin")});
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
    if (!ran || !GeneratedIntact(nginx->folder / "aria2.bin", kLimitedSize)) state.SkipWithError("aria2c did not save the file");
  }
}

// Bytes nginx sent for each unlimited run, per byte of the file.
std::vector<double> sentPerByte;

void NginxUnlimitedPass(benchmark::State& state, const NginxSetting* nginx) {
  const fs::path target = nginx->folder / "engine-256m.bin";
  for (auto _ : state) {
    // Taken before the engine starts, because the log keeps the lines of earlier repetitions.
    const std::uint64_t sentBefore = FileBytesSent(*nginx->unlimited);
    WaitedEngine engine(WithConnections(4));
    const Clock::time_point started = Clock::now();
    const bool saved = engine.waitAll({engine.start(nginx->unlimited->url("/unlimited.bin"), target)});
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
    // nginx writes a request's log line once its answer has ended.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Example: exactly 268,435,456 bytes logged gives 1.0; any byte logged twice pushes the ratio
    // above 1.
    sentPerByte.push_back(static_cast<double>(FileBytesSent(*nginx->unlimited) - sentBefore) / kUnlimitedSize);
    if (!saved || !GeneratedIntact(target, kUnlimitedSize)) state.SkipWithError("the engine did not save the file");
  }
}

void NginxCurlSyncedPass(benchmark::State& state, const NginxSetting* nginx) {
  const fs::path target = nginx->folder / "curl-256m.bin";
  for (auto _ : state) {
    const Clock::time_point started = Clock::now();
    // The same 256 MiB document from the unlimited server, with fsync inside the measured span as
    // in BigCurlSyncedPass.
    bool ran = RunTool({"curl", "-s", "-o", target.string(), nginx->unlimited->url("/unlimited.bin")});
    const int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
    ran = fd >= 0 && ::fsync(fd) == 0 && ran;
    if (fd >= 0) ::close(fd);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
    if (!ran || !GeneratedIntact(target, kUnlimitedSize)) state.SkipWithError("curl did not save the file");
  }
}

// Empty gives 0. Otherwise it returns the middle value after sorting, the upper of the two for an
// even count: 4 values give the third smallest.
double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

int CountThreads() {
  int count = 0;
  // On Linux each entry of /proc/self/task is one thread of this process, so the count includes
  // the bench's own threads as well as the engine's.
  for ([[maybe_unused]] const auto& task : fs::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// Filled by DownloadAtOnce. threads is sampled only about every 20 ms, so a thread that lives
// shorter than that may be missed.
struct Crowd {
  int threads = 0;  // the most seen while the downloads ran
  bool whole = false;
};

// `count` downloads of the 50 MiB file at once, each to a file of its own.
Crowd DownloadAtOnce(const Setting& setting, int count) {
  TransferOptions options;
  // downloadsAtOnce is set to the number of downloads started here.
  options.downloadsAtOnce = count;
  WaitedEngine engine(options);
  std::vector<DownloadId> ids;
  const std::string url = setting.sites->fileUrl("big50m", "big-50m.bin");
  // Every download fetches the same 50 MiB URL into its own file, named by index so the check
  // below finds it.
  for (int i = 0; i < count; ++i) ids.push_back(engine.start(url, setting.folder / ("crowd-" + std::to_string(i) + ".bin")));
  Crowd crowd;
  // The sampler runs between waits, so the maximum covers the whole time the downloads run.
  const bool saved = engine.waitAll(ids, [&crowd] { crowd.threads = std::max(crowd.threads, CountThreads()); });
  crowd.whole = saved;
  // SavedIntact comes first in the &&, so every file is checked and removed even after one has
  // failed.
  for (int i = 0; i < count; ++i) crowd.whole = SavedIntact(setting.folder / ("crowd-" + std::to_string(i) + ".bin"), "big50m", 50 * kMiB) && crowd.whole;
  return crowd;
}

}  // namespace
}  // namespace vantrel::bench

int main(int argc, char** argv) {
  using namespace vantrel;
  using namespace vantrel::bench;
  // Lives for all of main, so it outlasts every engine built by the passes and by the crowd
  // downloads.
  const CurlGlobal curl;
  InterleavedArguments arguments(argc, argv);
  // Arguments that Initialize rejects end the run with status 1 before any server starts.
  if (!arguments.Initialize()) return 1;

  const SitesProcess sites;
  // The process id in the name keeps two simultaneous runs from sharing a folder.
  Setting setting{&sites, fs::temp_directory_path() / ("vantrel-engine-bench-" + std::to_string(getpid()))};
  fs::create_directories(setting.folder);

  // Each of the 3 repetitions is a single iteration whose time the pass sets itself; only the
  // aggregates across the repetitions are reported.
  auto capped = [](auto* registered) {
    registered->UseManualTime()->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
  };
  capped(benchmark::RegisterBenchmark("capped_4_connections", EnginePass, &setting, 4));
  capped(benchmark::RegisterBenchmark("capped_1_connection", EnginePass, &setting, 1));
  capped(benchmark::RegisterBenchmark("capped_aria2c_x4", Aria2Pass, &setting));
  using Pass = void (*)(benchmark::State&, const Setting*);
  for (const auto& [name, pass] : {std::pair<const char*, Pass>{"big_engine", BigEnginePass},
                                   std::pair<const char*, Pass>{"big_curl_tool", BigCurlPass},
                                   std::pair<const char*, Pass>{"big_curl_tool_synced", BigCurlSyncedPass}}) {
    benchmark::RegisterBenchmark(name, pass, &setting)->UseManualTime()->Iterations(1)->Repetitions(kRepetitions)
        ->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
  }
  NginxSetting nginx;
  nginx.folder = setting.folder / "nginx";
  fs::create_directories(nginx.folder / "documents");
  WriteGenerated(nginx.folder / "documents" / "limited.bin", kLimitedSize);
  WriteGenerated(nginx.folder / "documents" / "unlimited.bin", kUnlimitedSize);
  // Both servers share the documents folder; only the limited one gets the extra limit_rate line.
  nginx.limited = std::make_unique<testing::WebServer>(testing::WebServerKind::Nginx, nginx.folder / "documents",
                                                       nginx.folder / "limited", "limit_rate 1m;");
  nginx.unlimited = std::make_unique<testing::WebServer>(testing::WebServerKind::Nginx, nginx.folder / "documents",
                                                         nginx.folder / "unlimited");
  // If either server failed to start, both start errors are printed and no nginx benchmark is
  // registered; the 4g to 4i reports then find their medians missing and set status 1.
  if (!nginx.limited->running() || !nginx.unlimited->running()) {
    std::printf("engine: %s%s\n", nginx.limited->startError().c_str(), nginx.unlimited->startError().c_str());
  } else {
    auto limited = [](auto* registered) {
      registered->UseManualTime()->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
    };
    for (const int connections : {4, 8}) {
      limited(benchmark::RegisterBenchmark(("nginx_limited_engine_" + std::to_string(connections)).c_str(),
                                           NginxEnginePass, &nginx, connections));
      limited(benchmark::RegisterBenchmark(("nginx_limited_aria2c_" + std::to_string(connections)).c_str(),
                                           NginxAria2Pass, &nginx, connections));
    }
    limited(benchmark::RegisterBenchmark("nginx_256m_engine_4", NginxUnlimitedPass, &nginx));
    limited(benchmark::RegisterBenchmark("nginx_256m_curl_tool_synced", NginxCurlSyncedPass, &nginx));
  }
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The servers are stopped before the crowd downloads, which use only the sites process.
  nginx.limited.reset();
  nginx.unlimited.reset();

  const Crowd one = DownloadAtOnce(setting, 1);
  const Crowd twenty = DownloadAtOnce(setting, 20);
  // Read after the crowd downloads, so ru_maxrss covers the whole run, 20 × 50 MiB included.
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // Removed only after every file check has run inside the passes and in DownloadAtOnce.
  fs::remove_all(setting.folder);

  const auto four = reporter.MedianSeconds("capped_4_connections");
  const auto single = reporter.MedianSeconds("capped_1_connection");
  const auto aria2 = reporter.MedianSeconds("capped_aria2c_x4");
  const auto big = reporter.MedianSeconds("big_engine");
  const auto tool = reporter.MedianSeconds("big_curl_tool");
  const auto toolSynced = reporter.MedianSeconds("big_curl_tool_synced");
  // Shutdown comes after every median has been read from the reporter.
  benchmark::Shutdown();
  int status = 0;
  // Each figure needs both of its medians; a missing one prints a note and sets status 1 without
  // stopping the other reports.
  if (four && single) {
    PrintFigureLine("4a. capped server, 16 MiB over 4 connections", *four * 1e3, "ms", "1 connection", *single * 1e3);
  } else {
    std::printf("engine: a capped-server measurement is missing\n");
    status = 1;
  }
  if (four && aria2) {
    PrintFigureLine("4b. capped server, 16 MiB over 4 connections", *four * 1e3, "ms", "aria2c -x4 -s4 -k1M", *aria2 * 1e3);
  } else {
    std::printf("engine: the aria2c measurement is missing (is aria2 installed?)\n");
    status = 1;
  }
  // 4d takes the medians of the two CPU vectors, which hold one value per repetition of their 1 GB
  // passes.
  if (big && tool) {
    PrintFigureLine("4c. engine saves 1 GB over one connection", *big * 1e3, "ms", "curl tool -o same folder", *tool * 1e3);
    PrintFigureLine("4d. engine CPU seconds per GB (user + sys)", Median(engineCpu), "s", "curl tool's", Median(toolCpu));
  }
  if (big && toolSynced) {
    PrintFigureLine("4c'. engine saves 1 GB over one connection", *big * 1e3, "ms", "curl tool, then fsync", *toolSynced * 1e3);
  } else {
    std::printf("engine: a 1 GB measurement is missing\n");
    status = 1;
  }
  for (const int connections : {4, 8}) {
    const std::string n = std::to_string(connections);
    const auto ours = reporter.MedianSeconds("nginx_limited_engine_" + n);
    const auto theirs = reporter.MedianSeconds("nginx_limited_aria2c_" + n);
    if (ours && theirs) {
      PrintFigureLine("4g. nginx limit_rate 1m, 32 MiB over " + n + " connections", *ours * 1e3, "ms",
                      "aria2c -x" + n + " -s" + n + " -k1M", *theirs * 1e3);
    } else {
      std::printf("engine: an nginx limit_rate measurement is missing\n");
      status = 1;
    }
  }
  const auto nginxOurs = reporter.MedianSeconds("nginx_256m_engine_4");
  const auto nginxCurl = reporter.MedianSeconds("nginx_256m_curl_tool_synced");
  if (nginxOurs && nginxCurl && !sentPerByte.empty()) {
    // The median ratio times 256 MiB gives the MiB sent: a ratio of 1.0 prints 256, equal to the
    // reference.
    PrintFigureLine("4h. nginx, 256 MiB over 4 connections: bytes sent", Median(sentPerByte) * kUnlimitedSize / kMiB,
                    "MiB", "the file", static_cast<double>(kUnlimitedSize / kMiB));
    PrintFigureLine("4i. nginx, 256 MiB over 4 connections", *nginxOurs * 1e3, "ms", "curl tool, then fsync",
                    *nginxCurl * 1e3);
  } else {
    std::printf("engine: an unlimited nginx measurement is missing\n");
    status = 1;
  }
  PrintFigureLine("4e. threads while 20 downloads of 50 MiB run", twenty.threads, "", "while one runs", one.threads);
  // On Linux ru_maxrss is in KiB and is the peak of the whole process, not of the crowd alone;
  // this figure has no reference.
  std::printf("figure\t4f. peak memory of the run (20 x 50 MiB at once included)\t%ld KiB\t-\t-\t-\n", usage.ru_maxrss);
  // Status is also 1 when any crowd file was not whole or its download did not end Finished.
  if (!one.whole || !twenty.whole) {
    std::printf("engine: a file of the 20 downloads at once is not whole\n");
    status = 1;
  }
  return status;
}
