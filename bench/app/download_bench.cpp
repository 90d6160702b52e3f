// The download view saving the 1 GB sample file against the curl command-line tool saving
// it into the same folder, from the same loopback server in the same run; then how much of
// what a stopped download had confirmed its resumption fetches again.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QTemporaryDir>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/downloads/download_view.h"
#include "bench/report/figure_line.h"
#include "bench/report/interleaved_arguments.h"
#include "bench/report/median_reporter.h"
#include "download/download_engine.h"
#include "download/resume_record.h"
#include "net/curl_setup.h"
#include "sites/sample_sites.h"

extern char** environ;

namespace vantrel::bench {
namespace {

using Clock = std::chrono::steady_clock;

// On a two-core machine single 1 GB runs of the view swing between about 0.6 and 1.5 s
// (the curl tool's stay near 1 s): the median needs several.
constexpr int kRepetitions = 7;
constexpr char kFileId[] = "big1g";

struct Download {
  std::string url;
  std::uint64_t size;
  std::filesystem::path folder;
};

bool SavedWhole(const std::filesystem::path& file, std::uint64_t size) {
  std::error_code error;
  const bool whole = std::filesystem::file_size(file, error) == size && !error;
  std::filesystem::remove(file, error);
  return whole;
}

void ViewPass(benchmark::State& state, const Download* download) {
  const std::filesystem::path target = download->folder / "view-big-1g.bin";
  for (auto _ : state) {
    DownloadView view;
    const QTemporaryDir listFolder;  // a list of its own: the same target each pass
    view.setDataFolder(listFolder.path());
    view.setSaveDialog([&target](const QString&) { return QString::fromStdString(target.string()); });
    QEventLoop loop;
    bool succeeded = false;
    QObject::connect(&view, &DownloadView::downloadFinished, [&](const QString&, bool ok) {
      succeeded = ok;
      loop.quit();
    });
    const Clock::time_point started = Clock::now();
    view.navigate(download->url);
    loop.exec();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
    if (!succeeded || !SavedWhole(target, download->size)) state.SkipWithError("the view did not save the file");
  }
}

void CurlToolPass(benchmark::State& state, const Download* download) {
  const std::string target = (download->folder / "curl-big-1g.bin").string();
  char* arguments[] = {const_cast<char*>("curl"), const_cast<char*>("-s"), const_cast<char*>("-o"),
                       const_cast<char*>(target.c_str()), const_cast<char*>(download->url.c_str()), nullptr};
  for (auto _ : state) {
    const Clock::time_point started = Clock::now();
    pid_t child = 0;
    int status = 0;
    const bool ran = posix_spawnp(&child, "curl", nullptr, nullptr, arguments, environ) == 0 &&
                     waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
    if (!ran || !SavedWhole(target, download->size)) state.SkipWithError("curl did not save the file");
  }
}

// Stops a download of the file half-way, resumes it with a new engine and returns the
// bytes the second run asked for again out of those the first had confirmed (its range
// start below the recorded count), with that count; absent when a step fails. One
// connection, so that the resumption is one range.
std::optional<std::pair<std::uint64_t, std::uint64_t>> RefetchedOnResume(const Download& download,
                                                                         const SampleSites& sites) {
  const std::filesystem::path target = download.folder / "resume-big-1g.bin";
  TransferOptions options;
  options.connectionsPerFile = 1;
  const auto ended = [](const DownloadStatus& status) {
    return status.state == DownloadState::Finished || status.state == DownloadState::Failed ||
           status.state == DownloadState::Paused || status.state == DownloadState::Cancelled;
  };
  {
    DownloadEngine first(options, {});
    const DownloadId id = first.download(download.url, target);
    while (!ended(first.status(id)) && first.status(id).done < download.size / 2) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    first.stopAll();
  }
  const auto record = ReadResumeRecord(ResumeRecordPath(PartialPathFor(target)));
  DownloadEngine second(options, {});
  const DownloadId id = second.download(download.url, target);
  while (!ended(second.status(id))) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const auto result = second.status(id).result;
  const std::string range = sites.requests().back().range;
  if (!record || !result || !result->saved() || !SavedWhole(target, download.size) || !range.starts_with("bytes=")) {
    return std::nullopt;
  }
  const std::uint64_t start = std::stoull(range.substr(6));
  return std::pair{record->confirmed - std::min(start, record->confirmed), record->confirmed};
}

}  // namespace
}  // namespace vantrel::bench

int main(int argc, char** argv) {
  using namespace vantrel;
  using namespace vantrel::bench;
  const CurlGlobal curl;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  InterleavedArguments arguments(argc, argv);
  if (!arguments.Initialize()) return 1;
  QApplication application(arguments.count(), arguments.values());

  SampleSites sites;
  Download download{sites.sharingBase() + "/dl/" + kFileId + "/big-1g.bin", *SampleSites::fileSize(kFileId),
                    std::filesystem::temp_directory_path() / ("vantrel-download-" + std::to_string(getpid()))};
  std::filesystem::create_directories(download.folder);
  using Pass = void (*)(benchmark::State&, const Download*);
  for (const auto& [name, pass] : {std::pair<const char*, Pass>{"download_view", ViewPass},
                                   std::pair<const char*, Pass>{"curl_tool", CurlToolPass}}) {
    benchmark::RegisterBenchmark(name, pass, &download)->UseManualTime()->Iterations(1)
        ->Repetitions(kRepetitions)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
  }
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto refetched = RefetchedOnResume(download, sites);
  std::filesystem::remove_all(download.folder);

  const auto view = reporter.MedianSeconds("download_view");
  const auto tool = reporter.MedianSeconds("curl_tool");
  benchmark::Shutdown();
  if (!view || !tool) {
    std::printf("download: a measurement is missing\n");
    return 1;
  }
  PrintFigureLine("3. download view saves the 1 GB file", *view * 1e3, "ms", "curl tool -o same folder", *tool * 1e3);
  if (!refetched) {
    std::printf("download: the resumed download did not complete\n");
    return 1;
  }
  PrintFigureLine("3b. resumed 1 GB download refetches, of confirmed bytes",
                  100.0 * static_cast<double>(refetched->first) / static_cast<double>(refetched->second), "%",
                  "goal", 1.0);
  return 0;
}
