// FetchPage against the curl command-line tool, both reading the same 50 MB body from the
// same loopback server in the same run.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "net/curl_http_layer.h"
#include "net/fetch_page.h"
#include "tests/support/raw_http_server.h"

extern char** environ;

namespace vantrel {
namespace {

constexpr std::size_t kBodySize = 50 * 1024 * 1024;
constexpr char kFetchPage[] = "FetchPage";
constexpr char kCurlTool[] = "curl_tool";

std::unique_ptr<testing::RawHttpServer> server;

std::string BodyUrl() {
  return server->Url() + "/body";
}

void BM_FetchPage(benchmark::State& state) {
  CurlHttpLayer layer;
  Bytes responseBody;
  for (auto _ : state) {
    const Bytes body = FetchPage(layer, BodyUrl(), responseBody);
    if (body.size() != kBodySize) state.SkipWithError("short body");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBodySize));
}

double Seconds(const timeval& time) {
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

void BM_CurlTool(benchmark::State& state) {
  const std::string url = BodyUrl();
  char* arguments[] = {const_cast<char*>("curl"), const_cast<char*>("-s"), const_cast<char*>("-o"),
                       const_cast<char*>("/dev/null"), const_cast<char*>(url.c_str()), nullptr};
  double childCpuSeconds = 0;
  for (auto _ : state) {
    pid_t child = 0;
    int status = 0;
    rusage usage{};
    if (posix_spawnp(&child, "curl", nullptr, nullptr, arguments, environ) != 0 ||
        wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("curl failed");
    }
    childCpuSeconds += Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBodySize));
  // The CPU column counts this process only; the tool's own CPU time shows here.
  state.counters["tool_cpu_ms"] = benchmark::Counter(childCpuSeconds * 1000, benchmark::Counter::kAvgIterations);
}

// The machine is shared: repetitions run interleaved and the ratio compares medians.
constexpr int kRepetitions = 7;
BENCHMARK(BM_FetchPage)->Name(kFetchPage)->UseRealTime()->Unit(benchmark::kMillisecond)
    ->MinTime(0.5)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);
BENCHMARK(BM_CurlTool)->Name(kCurlTool)->UseRealTime()->Unit(benchmark::kMillisecond)
    ->MinTime(0.5)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);

// Keeps each benchmark's throughput for the ratio printed at the end.
class ThroughputReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      const auto rate = run.counters.find("bytes_per_second");
      if (!run.error_occurred && run.aggregate_name == "median" && rate != run.counters.end()) {
        throughputs_[run.run_name.function_name] = rate->second.value;
      }
    }
  }

  void PrintRatio() const {
    const auto fetch = throughputs_.find(kFetchPage);
    const auto tool = throughputs_.find(kCurlTool);
    if (fetch == throughputs_.end() || tool == throughputs_.end()) return;
    constexpr double kMiB = 1024.0 * 1024.0;
    std::printf("\nFetchPage %.1f MiB/s, curl tool %.1f MiB/s (medians): FetchPage takes %.2fx the curl tool's time\n",
                fetch->second / kMiB, tool->second / kMiB, tool->second / fetch->second);
  }

 private:
  std::map<std::string, double> throughputs_;
};

}  // namespace
}  // namespace vantrel

int main(int argc, char** argv) {
  std::vector<char*> arguments(argv, argv + argc);
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  arguments.insert(arguments.begin() + 1, interleave);
  int count = static_cast<int>(arguments.size());
  benchmark::Initialize(&count, arguments.data());
  vantrel::testing::ScriptedResponse response;
  response.body.assign(vantrel::kBodySize, 'b');
  vantrel::server = std::make_unique<vantrel::testing::RawHttpServer>(response);
  vantrel::ThroughputReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio();
  vantrel::server.reset();
  benchmark::Shutdown();
  return 0;
}
