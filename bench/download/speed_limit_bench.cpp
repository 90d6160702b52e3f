// The speed limit against the limit itself: a 20 s download held to a limit over one
// connection and over four, from the sample sites in a process of their own; the rate
// over each second of it against the limit, and the burst once the limit is lifted.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/download/sites_process.h"
#include "bench/report/figure_line.h"
#include "download/download_engine.h"
#include "net/curl_setup.h"

namespace vantrel::bench {
namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr std::uint64_t kMiB = 1 << 20;
constexpr BytesPerSecond kLimit = 4 * kMiB;
constexpr int kLimitedSeconds = 20;
constexpr int kLiftedSeconds = 3;

// Every push of the download's bytes, with the time it came.
class Trace {
 public:
  void add(std::uint64_t done) {
    std::lock_guard lock(mutex_);
    points_.push_back({Clock::now(), done});
  }
  // The bytes at `at`, read between the pushes around it.
  double bytesAt(Clock::time_point at) const {
    std::lock_guard lock(mutex_);
    if (points_.empty() || at <= points_.front().at) return 0;
    for (std::size_t i = 1; i < points_.size(); ++i) {
      if (points_[i].at < at) continue;
      const auto& a = points_[i - 1];
      const auto& b = points_[i];
      const double part = std::chrono::duration<double>(at - a.at) / std::chrono::duration<double>(b.at - a.at);
      return static_cast<double>(a.done) + part * static_cast<double>(b.done - a.done);
    }
    return static_cast<double>(points_.back().done);
  }

 private:
  struct Point {
    Clock::time_point at;
    std::uint64_t done;
  };
  mutable std::mutex mutex_;
  std::vector<Point> points_;
};

struct Run {
  std::vector<double> limitedSeconds;  // bytes per second, each whole second under the limit
  double firstLiftedSecond = 0;
  double lastLiftedSecond = 0;
  double toTwiceTheLimit = -1;  // seconds from the lift until the rate passed twice the limit
};

Run Measure(const SitesProcess& sites, const fs::path& folder, int connections) {
  TransferOptions options;
  options.connectionsPerFile = connections;
  options.connectionsPerHost = std::max(options.connectionsPerHost, connections);
  Trace trace;
  DownloadId watched = 0;
  DownloadEngine engine(options, [&](DownloadId id, const DownloadStatus& status) {
    if (id == watched && status.state == DownloadState::Transferring) trace.add(status.done);
  });
  engine.setGlobalSpeedLimit(kLimit);
  const fs::path target = folder / ("limited-" + std::to_string(connections) + ".bin");
  watched = engine.download(Text(sites.fileUrl("big1g", "big-1g.bin")), target);
  // The first second holds the connections' handshakes and the splitting of the file.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const Clock::time_point from = Clock::now();
  // A second more than is measured: the pushes around the lift are not read as limited.
  std::this_thread::sleep_for(std::chrono::seconds(kLimitedSeconds + 1));
  const Clock::time_point lifted = Clock::now();
  engine.setGlobalSpeedLimit(0);
  std::this_thread::sleep_for(std::chrono::seconds(kLiftedSeconds));
  engine.cancel(watched);

  Run run;
  for (int second = 0; second < kLimitedSeconds; ++second) {
    const auto start = from + std::chrono::seconds(second);
    run.limitedSeconds.push_back(trace.bytesAt(start + std::chrono::seconds(1)) - trace.bytesAt(start));
  }
  run.firstLiftedSecond = trace.bytesAt(lifted + std::chrono::seconds(1)) - trace.bytesAt(lifted);
  run.lastLiftedSecond = trace.bytesAt(lifted + std::chrono::seconds(kLiftedSeconds)) -
                         trace.bytesAt(lifted + std::chrono::seconds(kLiftedSeconds - 1));
  for (auto step = std::chrono::milliseconds(100); step <= std::chrono::seconds(kLiftedSeconds);
       step += std::chrono::milliseconds(100)) {
    const double rate = (trace.bytesAt(lifted + step) - trace.bytesAt(lifted + step - std::chrono::milliseconds(100))) * 10;
    if (rate > 2.0 * static_cast<double>(kLimit)) {
      run.toTwiceTheLimit = std::chrono::duration<double>(step).count();
      break;
    }
  }
  return run;
}

bool Report(const Run& run, int connections) {
  const std::string over = std::to_string(connections) + (connections == 1 ? " connection" : " connections");
  const double limit = static_cast<double>(kLimit) / 1024;
  const auto [lowest, highest] = std::minmax_element(run.limitedSeconds.begin(), run.limitedSeconds.end());
  std::printf("speed limit %s, KiB per second:", over.c_str());
  for (double bytes : run.limitedSeconds) std::printf(" %.0f", bytes / 1024);
  std::printf("\n");
  PrintFigureLine("6a. limit 4 MiB/s, " + over + ", slowest second", *lowest / 1024, "KiB/s", "the limit", limit);
  PrintFigureLine("6b. limit 4 MiB/s, " + over + ", fastest second", *highest / 1024, "KiB/s", "the limit", limit);
  PrintFigureLine("6c. limit lifted, " + over + ", first second", run.firstLiftedSecond / 1024, "KiB/s", "the limit", limit);
  PrintFigureLine("6d. limit lifted, " + over + ", third second", run.lastLiftedSecond / 1024, "KiB/s", "the limit", limit);
  std::printf("figure\t6e. limit lifted, %s: past twice the limit after\t%.1f s\t-\t-\t-\n", over.c_str(), run.toTwiceTheLimit);
  const bool within = *lowest >= 0.95 * static_cast<double>(kLimit) && *highest <= 1.05 * static_cast<double>(kLimit);
  if (!within) std::printf("speed limit: a second over %s was outside 5 %% of the limit\n", over.c_str());
  return within;
}

}  // namespace
}  // namespace vantrel::bench

int main() {
  using namespace vantrel;
  using namespace vantrel::bench;
  const CurlGlobal curl;
  const SitesProcess sites;
  const fs::path folder = fs::temp_directory_path() / ("vantrel-speed-limit-bench-" + std::to_string(getpid()));
  fs::create_directories(folder);
  int status = 0;
  for (const int connections : {1, 4}) {
    if (!Report(Measure(sites, folder, connections), connections)) status = 1;
  }
  fs::remove_all(folder);
  return status;
}
