// The real window, offscreen: the longest stall of its event loop during a search whose
// page is 50 MB and during one that lists 10,000 rows, against one frame; and the listing
// of 10,000 rows against the listing of 100, per row.

#include <benchmark/benchmark.h>

#include <QApplication>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/app/stall_probe.h"
#include "bench/app/window_search.h"
#include "bench/report/figure_line.h"
#include "bench/report/median_reporter.h"
#include "bench/scrape/generated_page.h"
#include "sites/sample_sites.h"
#include "tests/support/raw_http_server.h"

namespace vantrel::bench {
namespace {

constexpr double kFrameMs = 16;
constexpr int kRepetitions = 5;
constexpr int kStallRuns = 5;
constexpr std::size_t kBigPageBytes = 50 * 1024 * 1024;

double Milliseconds(Clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

QString BulkQuery(int rows) {
  return QStringLiteral("bulk&n=%1").arg(rows);
}

// The time from the first row appended to the handler's return: the rows of the search.
void ListingPass(benchmark::State& state, SampleSites* sites, int rows) {
  testing::WindowDriver driver(sites->engineBase(), sites->sharingBase());
  for (auto _ : state) {
    const SearchMoments moments = SearchThroughWindow(driver, BulkQuery(rows));
    if (moments.rows != rows) {
      state.SkipWithError("the search did not list the expected rows");
      break;
    }
    // The whole click: the rows are built before they join the list, so the moment the
    // first one shows says nothing about the cost of listing.
    state.SetIterationTime(std::chrono::duration<double>(moments.returned - moments.clicked).count());
  }
  state.counters["rows"] = rows;
}

// A result page of about 20 hits in the engine's markup, then comment text up to `bytes`.
std::string BigEnginePage(std::size_t bytes) {
  std::string page = GeneratedEnginePage(8 * 1024);
  const std::string filler = "<!-- 网盘文件 分享 shared files, 欢迎下载 welcome -->\r\n";
  while (page.size() + filler.size() <= bytes) page += filler;
  return page;
}

struct StallRun {
  double insideMs;  // the longest stall from the click to the handler's return: every step
                    // (fetch, scrape, rows) lets the loop run in between
  double endMs;     // the stall that ends when the handler returns
  double searchMs;
  int rows;
  double longestMs() const { return std::max(insideMs, endMs); }
};

StallRun MeasureStalls(testing::WindowDriver& driver, const QString& keyword) {
  StallProbe probe;
  probe.start();
  const SearchMoments moments = SearchThroughWindow(driver, keyword);
  probe.stop();
  return {probe.longestStall(moments.clicked, moments.returned).count(),
          probe.firstStallAfter(moments.returned).count(), Milliseconds(moments.returned - moments.clicked),
          moments.rows};
}

// The run with the median longest stall.
StallRun MedianRun(std::vector<StallRun> runs, const char* what) {
  for (const StallRun& run : runs) {
    std::printf("stall %s: %d rows, search %.0f ms, longest stall inside the click %.1f ms, "
                "at its end %.1f ms\n", what, run.rows, run.searchMs, run.insideMs, run.endMs);
  }
  std::sort(runs.begin(), runs.end(),
            [](const StallRun& a, const StallRun& b) { return a.longestMs() < b.longestMs(); });
  return runs[runs.size() / 2];
}

void ReportStalls(SampleSites& sites) {
  std::vector<StallRun> big, bulk;
  {
    testing::ScriptedResponse response;
    response.headers = {"Content-Type: text/html; charset=utf-8"};
    response.body = BigEnginePage(kBigPageBytes);
    testing::RawHttpServer server(response);
    testing::WindowDriver driver(server.Url(), sites.sharingBase());
    for (int run = 0; run < kStallRuns; ++run) big.push_back(MeasureStalls(driver, QStringLiteral("big")));
  }
  {
    testing::WindowDriver driver(sites.engineBase(), sites.sharingBase());
    for (int run = 0; run < kStallRuns; ++run) bulk.push_back(MeasureStalls(driver, BulkQuery(10000)));
  }
  const StallRun bigMedian = MedianRun(big, "50 MB page");
  const StallRun bulkMedian = MedianRun(bulk, "10,000 rows");
  PrintFigureLine("4. longest stall while a 50 MB page loads and is listed", bigMedian.longestMs(), "ms",
                  "one frame", kFrameMs);
  PrintFigureLine("4. longest stall while 10,000 rows are fetched and listed", bulkMedian.longestMs(), "ms",
                  "one frame", kFrameMs);
}

}  // namespace
}  // namespace vantrel::bench

int main(int argc, char** argv) {
  using namespace vantrel;
  using namespace vantrel::bench;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  QApplication application(argc, argv);
  SampleSites sites;

  for (const int rows : {100, 10000}) {
    benchmark::RegisterBenchmark(("listing/" + std::to_string(rows)).c_str(), ListingPass, &sites, rows)
        ->UseManualTime()->Iterations(1)->Repetitions(kRepetitions)->ReportAggregatesOnly(true)
        ->Unit(benchmark::kMillisecond);
  }
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  int status = 0;
  const auto few = reporter.MedianSeconds("listing/100");
  const auto many = reporter.MedianSeconds("listing/10000");
  if (few && many) {
    char figure[96], reference[96];
    std::snprintf(figure, sizeof figure, "6. search listing 10,000 rows (%.0f ms), per row", *many * 1e3);
    std::snprintf(reference, sizeof reference, "search listing 100 rows (%.1f ms), per row", *few * 1e3);
    PrintFigureLine(figure, *many / 10000 * 1e6, "us", reference, *few / 100 * 1e6);
  } else {
    std::printf("listing: a measurement is missing\n");
    status = 1;
  }

  ReportStalls(sites);
  benchmark::Shutdown();
  return status;
}
