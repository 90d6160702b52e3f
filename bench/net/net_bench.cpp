// FetchPage against a plain libcurl transfer into memory in this process and against the
// curl command-line tool, all reading the same body from the same loopback server in the
// same run, for a 1 MB and a 50 MB body.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/report/figure_line.h"
#include "bench/report/interleaved_arguments.h"
#include "bench/report/median_reporter.h"
#include "net/curl_handles.h"
#include "net/curl_http_layer.h"
#include "net/fetch_page.h"
#include "tests/support/raw_http_server.h"

extern char** environ;

namespace vantrel {
namespace {

struct Body {
  std::string label;
  std::size_t size;
  std::unique_ptr<testing::RawHttpServer> server;  // answers every request with the body
  std::string url;
};

void BM_FetchPage(benchmark::State& state, const Body* body) {
  CurlHttpLayer layer;
  Bytes responseBody;
  for (auto _ : state) {
    const Bytes page = FetchPage(layer, body->url, responseBody);
    if (page.size() != body->size) state.SkipWithError("short body");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body->size));
}

std::size_t AppendToBody(char* data, std::size_t, std::size_t size, void* received) {
  static_cast<std::string*>(received)->append(data, size);
  return size;
}

// The least a program can do to have the body in memory: one easy transfer, its bytes
// appended to a string as libcurl hands them over.
void BM_LibcurlInProcess(benchmark::State& state, const Body* body) {
  for (auto _ : state) {
    std::string received;
    const CurlEasy easy(curl_easy_init());
    curl_easy_setopt(easy.get(), CURLOPT_URL, body->url.c_str());
    curl_easy_setopt(easy.get(), CURLOPT_PROXY, "");
    curl_easy_setopt(easy.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, &AppendToBody);
    curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &received);
    if (curl_easy_perform(easy.get()) != CURLE_OK || received.size() != body->size) {
      state.SkipWithError("libcurl transfer failed");
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body->size));
}

double Seconds(const timeval& time) {
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

void BM_CurlTool(benchmark::State& state, const Body* body) {
  char* arguments[] = {const_cast<char*>("curl"), const_cast<char*>("-s"), const_cast<char*>("-o"),
                       const_cast<char*>("/dev/null"), const_cast<char*>(body->url.c_str()), nullptr};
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
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body->size));
  // The CPU column counts this process only; the tool's own CPU time shows here.
  state.counters["tool_cpu_ms"] = benchmark::Counter(childCpuSeconds * 1000, benchmark::Counter::kAvgIterations);
}

// The machine is shared: repetitions run interleaved and the ratio compares medians.
constexpr int kRepetitions = 7;

void Register(const std::string& name, void (*pass)(benchmark::State&, const Body*), const Body& body) {
  benchmark::RegisterBenchmark((name + "/" + body.label).c_str(), pass, &body)
      ->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(0.5)
      ->Repetitions(kRepetitions)->ReportAggregatesOnly(true);
}

}  // namespace
}  // namespace vantrel

int main(int argc, char** argv) {
  using namespace vantrel;
  bench::InterleavedArguments arguments(argc, argv);
  if (!arguments.Initialize()) return 1;

  std::vector<Body> bodies;
  bodies.push_back({"1MB", 1024 * 1024, nullptr, {}});
  bodies.push_back({"50MB", 50 * 1024 * 1024, nullptr, {}});
  for (Body& body : bodies) {
    testing::ScriptedResponse response;
    response.body.assign(body.size, 'b');
    body.server = std::make_unique<testing::RawHttpServer>(response);
    body.url = body.server->Url() + "/body";
    Register("FetchPage", BM_FetchPage, body);
    Register("libcurl", BM_LibcurlInProcess, body);
    Register("curl_tool", BM_CurlTool, body);
  }

  bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  int status = 0;
  for (const Body& body : bodies) {
    const auto fetch = reporter.MedianSeconds("FetchPage/" + body.label);
    const auto inProcess = reporter.MedianSeconds("libcurl/" + body.label);
    const auto tool = reporter.MedianSeconds("curl_tool/" + body.label);
    if (!fetch || !inProcess || !tool) {
      std::printf("fetch %s: a measurement is missing\n", body.label.c_str());
      status = 1;
      continue;
    }
    bench::PrintFigureLine("2. FetchPage " + body.label + " body", *fetch * 1e3, "ms",
                           "libcurl easy transfer into memory", *inProcess * 1e3);
    bench::PrintFigureLine("2. FetchPage " + body.label + " body", *fetch * 1e3, "ms",
                           "curl tool -o /dev/null", *tool * 1e3);
  }
  bodies.clear();
  benchmark::Shutdown();
  return status;
}
