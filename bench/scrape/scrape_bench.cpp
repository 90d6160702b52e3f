// The search's scraping of one engine page (re-encoding, bold marks removed, hit count,
// the five columns) on generated pages of 100 KB, 1 MB and 10 MB, against the same steps
// in Python (re and the gbk codec) and against one memchr pass over the page as the floor.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/search/page_scrape.h"
#include "app/search/page_texts.h"
#include "bench/report/figure_line.h"
#include "bench/report/interleaved_arguments.h"
#include "bench/report/median_reporter.h"
#include "bench/scrape/generated_page.h"
#include "text/code_page.h"
#include "text/extract.h"
#include "text/remove_text.h"

namespace vantrel::bench {
namespace {

constexpr int kRepetitions = 7;
// glibc's ceiling for the size from which it maps allocations of their own.
constexpr int kLargestMmapThreshold = 32 * 1024 * 1024;

struct PageInput {
  std::string label;
  std::size_t bytes;
  std::string page;
  std::filesystem::path file;  // the same page for the Python reference
};

// The page text is made before the clock starts: the window hands the fetched body to the
// scrape without a copy, and the script's cut at the first NUL copies nothing either.
void ScrapePass(benchmark::State& state, const std::string* page) {
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    Text text = TextFromBytes(*page);
    const Clock::time_point started = Clock::now();
    {
      EngineResults scraped = ScrapeEnginePage(std::move(text));
      benchmark::DoNotOptimize(scraped.links.data());
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page->size()));
}

// A byte that the pages never hold, so memchr reads all of them.
void MemchrPass(benchmark::State& state, const std::string* page) {
  for (auto _ : state) benchmark::DoNotOptimize(std::memchr(page->data(), '\x01', page->size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page->size()));
}

// The steps of the scrape one at a time, each on the text the step before it left, to show
// where the time goes (printed, not in the table).
void StepPasses(const std::string& label, const std::string* page) {
  const Text text = TextFromBytes(*page);
  const std::string utf8 = text;
  const Text gbk = Utf8ToAnsi(text);
  const Text bare = RemoveText(RemoveText(gbk, texts::kBoldOpen), texts::kBoldClose);
  const auto add = [&label](const char* step, auto pass, std::size_t bytes) {
    benchmark::RegisterBenchmark(("step/" + label + "/" + step).c_str(), [pass, bytes](benchmark::State& state) {
      for (auto _ : state) pass();
      state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    })->Repetitions(3)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
  };
  add("TextFromBytes", [page] { benchmark::DoNotOptimize(TextFromBytes(*page)); }, page->size());
  add("Utf8ToAnsi", [utf8] { benchmark::DoNotOptimize(Utf8ToAnsi(utf8)); }, utf8.size());
  add("RemoveText_both", [gbk] {
    benchmark::DoNotOptimize(RemoveText(RemoveText(gbk, texts::kBoldOpen), texts::kBoldClose));
  }, gbk.size());
  add("ExtractFirst_hits", [bare] {
    benchmark::DoNotOptimize(ExtractFirst(bare, texts::kHitsStart, texts::kHitsEnd));
  }, bare.size());
  add("ExtractAll_five", [bare] {
    const std::pair<const char*, const char*> columns[] = {
        {texts::kLinkStart, texts::kLinkEnd}, {texts::kNameStart, texts::kNameEnd},
        {texts::kSizeStart, texts::kSizeEnd}, {texts::kFormatStart, texts::kFormatEnd},
        {texts::kTimeStart, texts::kTimeEnd}};
    for (const auto& [start, end] : columns) {
      TextArray result;
      ExtractAll(bare, start, end, result);
      benchmark::DoNotOptimize(result.data());
    }
  }, bare.size());
}

// What the script reports for one page.
struct ReferenceRun {
  double seconds = 0;
  std::string hits;
  std::string columnCounts;
};

std::map<std::string, ReferenceRun> RunReference(const std::vector<PageInput>& inputs) {
  std::string command = "python3 '" VANTREL_SCRAPE_REFERENCE "' " + std::to_string(kRepetitions);
  for (const PageInput& input : inputs) command += " '" + input.file.string() + "'";
  std::map<std::string, ReferenceRun> runs;
  FILE* output = popen(command.c_str(), "r");
  if (!output) return runs;
  char line[4096];
  while (std::fgets(line, sizeof line, output)) {
    std::istringstream fields(line);
    std::string path, seconds;
    ReferenceRun run;
    std::getline(fields, path, '\t');
    std::getline(fields, seconds, '\t');
    std::getline(fields, run.hits, '\t');
    std::getline(fields, run.columnCounts, '\n');
    run.seconds = std::stod(seconds);
    runs[path] = run;
  }
  pclose(output);
  return runs;
}

std::string ColumnCounts(const EngineResults& scraped) {
  return std::to_string(scraped.links.size()) + " " + std::to_string(scraped.names.size()) + " " +
         std::to_string(scraped.sizes.size()) + " " + std::to_string(scraped.formats.size()) + " " +
         std::to_string(scraped.times.size());
}

// Both sides must have found the same: otherwise the times compare different work.
bool SameWork(const PageInput& input, const ReferenceRun& reference) {
  const EngineResults scraped = ScrapeEnginePage(TextFromBytes(input.page));
  const std::string counts = ColumnCounts(scraped);
  if (scraped.hits == reference.hits && counts == reference.columnCounts) return true;
  std::printf("scrape %s: the program found hits \"%s\", columns %s; the script \"%s\", %s\n",
              input.label.c_str(), scraped.hits.c_str(), counts.c_str(), reference.hits.c_str(),
              reference.columnCounts.c_str());
  return false;
}

}  // namespace
}  // namespace vantrel::bench

int main(int argc, char** argv) {
  using namespace vantrel::bench;
  // Every page size on the same footing: freed memory stays with the allocator between
  // repetitions, as glibc already keeps it for the smaller pages by itself. Otherwise only the
  // 100 MB page's results go back to the system after each repetition, and their pages are
  // faulted in afresh, which the growth table would show as the scrape's own cost.
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_MMAP_THRESHOLD, kLargestMmapThreshold);
  InterleavedArguments arguments(argc, argv);
  if (!arguments.Initialize()) return 1;

  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("vantrel-scrape-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  std::vector<PageInput> inputs = {{"100KB", 100 * 1024, {}, {}},
                                   {"1MB", 1024 * 1024, {}, {}},
                                   {"10MB", 10 * 1024 * 1024, {}, {}}};
  // The growth table's largest page: timed here, not given to the script.
  const std::string hugePage = GeneratedEnginePage(100 * 1024 * 1024);
  benchmark::RegisterBenchmark("scrape/100MB", ScrapePass, &hugePage)
      ->UseManualTime()->Repetitions(3)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
  for (PageInput& input : inputs) {
    input.page = GeneratedEnginePage(input.bytes);
    input.file = folder / (input.label + ".html");
    std::ofstream(input.file, std::ios::binary) << input.page;
    benchmark::RegisterBenchmark(("scrape/" + input.label).c_str(), ScrapePass, &input.page)
        ->UseManualTime()->Repetitions(kRepetitions)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("memchr/" + input.label).c_str(), MemchrPass, &input.page)
        ->Repetitions(kRepetitions)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
  }

  StepPasses(inputs.back().label, &inputs.back().page);

  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto references = RunReference(inputs);
  std::filesystem::remove_all(folder);

  int status = 0;
  for (const PageInput& input : inputs) {
    const auto scrape = reporter.MedianSeconds("scrape/" + input.label);
    const auto floor = reporter.MedianSeconds("memchr/" + input.label);
    const auto reference = references.find(input.file.string());
    if (!scrape || !floor || reference == references.end() || !SameWork(input, reference->second)) {
      std::printf("scrape %s: a measurement is missing or differs\n", input.label.c_str());
      status = 1;
      continue;
    }
    const std::string figure = "1. scrape " + input.label + " page (" + std::to_string(input.page.size()) + " B)";
    PrintFigureLine(figure, *scrape * 1e3, "ms", "Python re + gbk", reference->second.seconds * 1e3);
    PrintFigureLine(figure, *scrape * 1e3, "ms", "memchr pass", *floor * 1e3);
  }
  // Time per MB at each size: flat when the cost grows linearly with the page.
  for (const auto& [label, bytes] : {std::pair<std::string, std::size_t>{"100KB", inputs[0].page.size()},
                                     {"1MB", inputs[1].page.size()},
                                     {"10MB", inputs[2].page.size()},
                                     {"100MB", hugePage.size()}}) {
    if (const auto seconds = reporter.MedianSeconds("scrape/" + label)) {
      const double megabytes = static_cast<double>(bytes) / (1024 * 1024);
      std::printf("growth\tscrape %s page\t%.4g ms\t%.4g ms per MB\n", label.c_str(), *seconds * 1e3,
                  *seconds * 1e3 / megabytes);
    }
  }
  benchmark::Shutdown();
  return status;
}
